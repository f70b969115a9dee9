#include "access/value_location.h"

#include "database/image_format.h"
#include "platform/build_settings.h"

UINT8 *TokenPlace(UINT8 *Image, UINT32 Word) { return Image + RecordOffsetOf(Word); }

UINT8 *StringPoolAt(UINT8 *Image, UINT32 Offset) {
  return Image + static_cast<UINTN>(StringPoolOffsetOf(Image)) + Offset;
}

UINT8 *StringValueAt(UINT8 *Image, const UINT8 *Place) { return StringPoolAt(Image, LoadU32(Place)); }

UINT8 *VpdValueAt(const UINT8 *Place) {
  // The region lies below 4 GiB: the sum wraps in 32 bits before it becomes an address.
  const UINT32 Address = static_cast<UINT32>(VpdRegionBase + LoadU32(Place));
  return reinterpret_cast<UINT8 *>(static_cast<UINTN>(Address));
}

UINT8 *HiiValueStorage(UINT8 *Image, UINT32 Kind, const UINT8 *Record) {
  UINT8 *Default = Image + LoadU32(Record + VariableDefaultOffset);
  if (Kind == KindHiiString) {
    return StringValueAt(Image, Default);
  }
  return Default;
}
