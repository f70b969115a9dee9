/*
 * Replaces a platform's pool services with wrappers that keep the red zones of live blocks
 * poisoned. The allocating wrapper records each block's size, which the freeing one needs to find
 * the trailing zone again. The saved service pointers and the map belong to the whole process, so
 * the map has to be emptied before a platform goes away.
 */
#include "pool_guard.h"

#include <cstdint>
#include <map>

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#include <sanitizer/asan_interface.h>
#define PCDB_FUZZ_POISON(address, size) ASAN_POISON_MEMORY_REGION(address, size)
#define PCDB_FUZZ_UNPOISON(address, size) ASAN_UNPOISON_MEMORY_REGION(address, size)
#endif
#endif
#if !defined(PCDB_FUZZ_POISON)
#define PCDB_FUZZ_POISON(address, size) ((void)(address), (void)(size))
#define PCDB_FUZZ_UNPOISON(address, size) ((void)(address), (void)(size))
#endif

namespace pcdbfuzz {
namespace {

// hostfw's documented red zone: 32 bytes before every block and at least 32 after it.
constexpr size_t kRedZone = 32;

EFI_ALLOCATE_POOL originalAllocatePool = nullptr;
EFI_FREE_POOL originalFreePool = nullptr;
std::map<uint8_t *, size_t> guarded;

void Poison(uint8_t *block, size_t size) {
  PCDB_FUZZ_POISON(block - kRedZone, kRedZone);
  // For a 40-byte block at 0x1000 the zones are 0xFE0 to 0xFFF and 0x1028 to 0x1047.
  PCDB_FUZZ_POISON(block + size, kRedZone);
}

void Unpoison(uint8_t *block, size_t size) {
  PCDB_FUZZ_UNPOISON(block - kRedZone, kRedZone);
  PCDB_FUZZ_UNPOISON(block + size, kRedZone);
}

EFI_STATUS EFIAPI GuardedAllocatePool(EFI_MEMORY_TYPE type, UINTN size, void **buffer) {
  const EFI_STATUS status = originalAllocatePool(type, size, buffer);
  if (status == EFI_SUCCESS && buffer != nullptr && *buffer != nullptr) {
    auto *block = static_cast<uint8_t *>(*buffer);
    guarded[block] = size;
    Poison(block, size);
  }
  return status;
}

EFI_STATUS EFIAPI GuardedFreePool(void *buffer) {
  // A pointer not on record is passed on unchanged, so hostfw still sees and judges a double or
  // foreign free.
  auto it = guarded.find(static_cast<uint8_t *>(buffer));
  if (it != guarded.end()) {
    // Must precede the original FreePool, which reads the red zones.
    Unpoison(it->first, it->second);
    guarded.erase(it);
  }
  return originalFreePool(buffer);
}

}  // namespace

void GuardPool(hostfw::Platform &platform) {
  EFI_BOOT_SERVICES *boot = platform.bootServices();
  // Guarding the same platform twice must not save the wrapper as the original, or it would call
  // itself without end.
  if (boot->AllocatePool != &GuardedAllocatePool) originalAllocatePool = boot->AllocatePool;
  if (boot->FreePool != &GuardedFreePool) originalFreePool = boot->FreePool;
  boot->AllocatePool = &GuardedAllocatePool;
  boot->FreePool = &GuardedFreePool;
}

void ReleasePoolGuard() {
  for (const auto &[block, size] : guarded) Unpoison(block, size);
  guarded.clear();
}

}  // namespace pcdbfuzz
