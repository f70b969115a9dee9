#include "platform/guid.h"

#include <pcdb_format/little_endian.h>

namespace {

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
