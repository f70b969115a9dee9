// One image's ExternalMap and GuidArray as the catalogue queries read them, and the lookups of a
// token space inside it.
#pragma once

#include "database/image_format.h"

#include <uefi/uefi.h>

struct ImageMaps {
  BOOLEAN InPei;
  const UINT8 *Map;
  UINTN EntryCount;
};

// The maps of the PEI image when InPei holds, else of the DXE image.
ImageMaps MapsOfImage(BOOLEAN InPei);

inline const UINT8 *MapEntryAt(const ImageMaps &Maps, UINTN Index) {
  return Maps.Map + Index * ExternalMapEntrySize;
}
inline UINT32 EntryExternalNumber(const ImageMaps &Maps, UINTN Index) {
  return LoadU32(MapEntryAt(Maps, Index) + MapExternalNumber);
}
inline UINT16 EntryToken(const ImageMaps &Maps, UINTN Index) { return LoadU16(MapEntryAt(Maps, Index) + MapToken); }

// The position of the first GuidArray entry equal to Guid: the space's GUID index. FALSE when
// the array holds no such entry.
BOOLEAN FindSpaceIndex(const ImageMaps &Maps, const EFI_GUID *Guid, UINTN *GuidIndex);
// The first map entry of space GuidIndex with the number ExternalNumber (compared as a full
// UINTN), or EntryCount when there is none.
UINTN FindSpaceEntry(const ImageMaps &Maps, UINTN GuidIndex, UINTN ExternalNumber);
