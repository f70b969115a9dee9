#include "platform/service_lock.h"

#include "platform/firmware_context.h"

// LockState exists for the host build's checks (this trap, and the tests and fuzzers that see no
// operation return with the lock held); the firmware image keeps only the saved TPL. Both are
// kept out of line: every service takes the lock, and a call is smaller than two table loads and
// an indirect call copied into each of them.

__attribute__((noinline)) void AcquireServiceLock(ServiceLockRecord *Lock) {
#if defined(PCDB_HOST_BUILD)
  // The lock is not re-entrant and the driver never takes it twice; a second acquire would lose
  // the first holder's saved TPL, so the host build stops at once where that slip happens.
  // Coverage: the trap is a driver fault no test can survive.
  if (Lock->LockState == LockHeld) __builtin_trap();  // GCOVR_EXCL_BR_LINE
  Lock->LockState = LockHeld;
#endif
  Lock->SavedTpl = FirmwareContext.BootServices->RaiseTPL(ServiceLockTpl);
}

__attribute__((noinline)) void ReleaseServiceLock(ServiceLockRecord *Lock) {
  const EFI_TPL SavedTpl = Lock->SavedTpl;
#if defined(PCDB_HOST_BUILD)
  Lock->LockState = LockFree;
#endif
  FirmwareContext.BootServices->RestoreTPL(SavedTpl);
}
