#include "platform/guid.h"

#include "platform/little_endian.h"

namespace {

constexpr UINTN GuidBytes = 16;

// A GUID is compared as two 64-bit halves, read without any alignment assumption: GUIDs inside
// images and HOBs may lie at any address.
BOOLEAN SameHalves(const void *a, UINT64 Low, UINT64 High) {
  const UINT8 *Bytes = static_cast<const UINT8 *>(a);
  return LoadU64(Bytes) == Low && LoadU64(Bytes + 8) == High;
}

}  // namespace

BOOLEAN SameGuid(const EFI_GUID *a, const EFI_GUID *b) {
  if (b == nullptr) return SameHalves(a, 0, 0);
  const UINT8 *Other = reinterpret_cast<const UINT8 *>(b);
  return SameHalves(a, LoadU64(Other), LoadU64(Other + 8));
}

const EFI_GUID *FindGuidInArray(const void *Array, UINTN Length, const EFI_GUID *Guid) {
  const UINT8 *Entry = static_cast<const UINT8 *>(Array);
  for (UINTN Count = Length / GuidBytes; Count > 0; --Count, Entry += GuidBytes) {
    const EFI_GUID *Candidate = reinterpret_cast<const EFI_GUID *>(Entry);
    if (SameGuid(Candidate, Guid)) return Candidate;
  }
  return nullptr;
}
