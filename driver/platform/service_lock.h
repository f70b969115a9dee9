// The ServiceLock: a lock by task priority level. Holding it means running at TPL_NOTIFY.
#pragma once

#include <uefi/uefi.h>

constexpr UINT32 LockFree = 1;
constexpr UINT32 LockHeld = 2;

struct ServiceLockRecord {
  EFI_TPL LockTpl;
  EFI_TPL SavedTpl;
  UINT32 LockState;
};

constexpr ServiceLockRecord InitialServiceLock = {TPL_NOTIFY, TPL_APPLICATION, LockFree};

void AcquireServiceLock(ServiceLockRecord *Lock);
void ReleaseServiceLock(ServiceLockRecord *Lock);
