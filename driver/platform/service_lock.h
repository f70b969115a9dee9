// The ServiceLock: a lock by task priority level. Holding it means running at TPL_NOTIFY.
#pragma once

#include "platform/firmware_context.h"

#include <uefi/uefi.h>

constexpr EFI_TPL ServiceLockTpl = TPL_NOTIFY;
constexpr UINT32 LockFree = 0;
constexpr UINT32 LockHeld = 1;

// A free lock is all zero, so the driver's state needs no initialised data in the image.
struct ServiceLockRecord {
  EFI_TPL SavedTpl;  // the TPL to restore; meaningful while held
  UINT32 LockState;
};

constexpr ServiceLockRecord InitialServiceLock = {0, LockFree};

// The lock taken and given back in place, without a call into the driver: for the typed read
// slots' shared path, which on x86-64 hosts must call nothing of the host ABI (access/read_slots.cpp).
// LockState exists for the host build's checks (the trap below, and the tests and fuzzers that see
// no operation return with the lock held); the firmware image keeps only the saved TPL.
inline void AcquireServiceLockInPlace(ServiceLockRecord *Lock) {
#if defined(PCDB_HOST_BUILD)
  // The lock is not re-entrant and the driver never takes it twice; a second acquire would lose
  // the first holder's saved TPL, so the host build stops at once where that slip happens.
  // Coverage: the trap is a driver fault no test can survive.
  if (Lock->LockState == LockHeld) __builtin_trap();  // GCOVR_EXCL_BR_LINE
  Lock->LockState = LockHeld;
#endif
  Lock->SavedTpl = FirmwareContext.BootServices->RaiseTPL(ServiceLockTpl);
}

inline void ReleaseServiceLockInPlace(ServiceLockRecord *Lock) {
  const EFI_TPL SavedTpl = Lock->SavedTpl;
#if defined(PCDB_HOST_BUILD)
  Lock->LockState = LockFree;
#endif
  FirmwareContext.BootServices->RestoreTPL(SavedTpl);
}

// The same, out of line: every other service takes the lock, and a call is smaller than the
// table loads and the indirect call copied into each of them.
void AcquireServiceLock(ServiceLockRecord *Lock);
void ReleaseServiceLock(ServiceLockRecord *Lock);

// The one way the driver's plain functions take the lock: held from construction to the end of
// the scope, whichever return leaves it.
class ScopedServiceLock {
 public:
  explicit ScopedServiceLock(ServiceLockRecord *Lock) : Lock_(Lock) { AcquireServiceLock(Lock_); }
  ~ScopedServiceLock() { ReleaseServiceLock(Lock_); }
  ScopedServiceLock(const ScopedServiceLock &) = delete;
  ScopedServiceLock &operator=(const ScopedServiceLock &) = delete;

 private:
  friend class ScopedServiceUnlock;
  ServiceLockRecord *Lock_;
};

// A stretch inside a ScopedServiceLock that runs without the lock (a callback that may use every
// service): released at construction, taken again at the end of the scope.
class ScopedServiceUnlock {
 public:
  explicit ScopedServiceUnlock(ScopedServiceLock &Held) : Lock_(Held.Lock_) { ReleaseServiceLock(Lock_); }
  ~ScopedServiceUnlock() { AcquireServiceLock(Lock_); }
  ScopedServiceUnlock(const ScopedServiceUnlock &) = delete;
  ScopedServiceUnlock &operator=(const ScopedServiceUnlock &) = delete;

 private:
  ServiceLockRecord *Lock_;
};
