// The ServiceLock: a lock by task priority level. Holding it means running at TPL_NOTIFY.
#pragma once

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
