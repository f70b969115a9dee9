/*
 * Gives the lock's in-place acquire and release one shared, never inlined copy each.
 */
#include "platform/service_lock.h"

__attribute__((noinline)) void AcquireServiceLock(ServiceLockRecord *Lock) { AcquireServiceLockInPlace(Lock); }

__attribute__((noinline)) void ReleaseServiceLock(ServiceLockRecord *Lock) { ReleaseServiceLockInPlace(Lock); }
