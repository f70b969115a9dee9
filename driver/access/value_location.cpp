#include "access/value_location.h"

#include "platform/build_settings.h"

UINT8 *DataValueAt(const ImageView &View, UINT32 Place) { return View.At(Place); }

UINT8 *StringValueAt(const ImageView &View, UINT32 Place) { return View.PoolBytes(View.OffsetFieldAt(Place)); }

UINT8 *VpdValueAt(const ImageView &View, UINT32 Place) {
  // The region lies below 4 GiB: the sum wraps in 32 bits before it becomes an address.
  const UINT32 Address = static_cast<UINT32>(VpdRegionBase + View.OffsetFieldAt(Place));
  return reinterpret_cast<UINT8 *>(static_cast<UINTN>(Address));
}

UINT8 *HiiValueStorage(const ImageView &View, UINT32 Kind, UINT32 RecordPlace) {
  const UINT32 Default = View.VariableDefaultAt(RecordPlace);
  if (Kind == KindHiiString) {
    return StringValueAt(View, Default);
  }
  return View.At(Default);
}
