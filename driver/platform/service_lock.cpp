#include "platform/service_lock.h"

#include "platform/firmware_context.h"

void AcquireServiceLock(ServiceLockRecord *Lock) {
#if defined(PCDB_HOST_BUILD)
  // The lock is not re-entrant and the driver never takes it twice; a second acquire would lose
  // the first holder's saved TPL, so the host build stops at once where that slip happens.
  // Coverage: the trap is a driver fault no test can survive.
  if (Lock->LockState == LockHeld) __builtin_trap();  // GCOVR_EXCL_BR_LINE
#endif
  Lock->SavedTpl = FirmwareContext.BootServices->RaiseTPL(ServiceLockTpl);
  Lock->LockState = LockHeld;
}

void ReleaseServiceLock(ServiceLockRecord *Lock) {
  const EFI_TPL SavedTpl = Lock->SavedTpl;
  Lock->LockState = LockFree;
  FirmwareContext.BootServices->RestoreTPL(SavedTpl);
}
