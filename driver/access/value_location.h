// Where a token's value lives, given its image and effective TokenWord. Shared by the read and the
// write paths, so both find a value at exactly the same address.
#pragma once

#include <uefi/base.h>

// Image + RecordOffset: the value itself (KindData), a u32 offset (KindString, KindVpd) or a
// VariableRecord (HII kinds).
UINT8 *TokenPlace(UINT8 *Image, UINT32 Word);
// The image's StringPool + Offset.
UINT8 *StringPoolAt(UINT8 *Image, UINT32 Offset);
// The buffer of a KindString token: the StringPool + the u32 at its place.
UINT8 *StringValueAt(UINT8 *Image, const UINT8 *Place);
// The value of a KindVpd token: VpdRegionBase + the u32 at its place, summed in 32 bits.
UINT8 *VpdValueAt(const UINT8 *Place);
// The value storage (the default) of an HII-backed token whose VariableRecord is Record: image +
// DefaultOffset for KindHii, the StringPool + the u32 there for KindHiiString.
UINT8 *HiiValueStorage(UINT8 *Image, UINT32 Kind, const UINT8 *Record);
