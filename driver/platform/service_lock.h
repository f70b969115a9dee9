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
