// Where a token's value lives, given its image and effective TokenWord. Shared by the read and the
// write paths, so both find a value at exactly the same address.
#pragma once

#include <pcdb_format/image_view.h>
#include "platform/build_settings.h"

#include <uefi/base.h>

// The place (image offset) an effective word names: the value itself (KindData), a u32 offset
// (KindString, KindVpd) or a VariableRecord (HII kinds).
inline UINT32 ValuePlace(UINT32 Word) { return RecordOffsetOf(Word); }
// The value of a KindData token.
inline UINT8 *DataValueAt(const ImageView &View, UINT32 Place) { return View.At(Place); }
// The buffer of a KindString token: the StringPool + the u32 at its place.
inline UINT8 *StringValueAt(const ImageView &View, UINT32 Place) { return View.PoolBytes(View.OffsetFieldAt(Place)); }
// The value of a KindVpd token: VpdRegionBase + the u32 at its place, summed in 32 bits (the
// region lies below 4 GiB: the sum wraps before it becomes an address).
inline UINT8 *VpdValueAt(const ImageView &View, UINT32 Place) {
  const UINT32 Address = static_cast<UINT32>(VpdRegionBase + View.OffsetFieldAt(Place));
  return reinterpret_cast<UINT8 *>(static_cast<UINTN>(Address));
}
// The value storage (the default) of an HII-backed token whose VariableRecord lies at
// RecordPlace: the image's DefaultOffset for KindHii, the StringPool + the u32 there for
// KindHiiString.
UINT8 *HiiValueStorage(const ImageView &View, UINT32 Kind, UINT32 RecordPlace);
