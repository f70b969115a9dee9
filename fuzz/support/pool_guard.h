// Poisons the 32-byte red zones that hostfw's pool puts around every block the driver allocates,
// for the address sanitizer: hostfw finds writes into them only when the block is freed, and
// reads never; poisoned, a read past a driver block (the DXE image among them) stops at once.
#pragma once

#include <hostfw/platform.h>

namespace pcdbfuzz {

// Routes the platform's AllocatePool and FreePool through the guard (before boot).
void GuardPool(hostfw::Platform &platform);
// Unpoisons every guarded block: call before the platform checks or frees its pool.
void ReleasePoolGuard();

}  // namespace pcdbfuzz
