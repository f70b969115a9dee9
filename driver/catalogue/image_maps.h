// One image's ExternalMap as the catalogue queries read it, and the lookups of a token space
// inside it. The map's and the GuidArray's entries are read through the image view.
#pragma once

#include <pcdb_format/image_view.h>

#include <uefi/uefi.h>

struct ImageMaps {
  ImageChoice Image;
  ImageView View;
  UINTN EntryCount;
};

ImageMaps MapsOfImage(ImageChoice Image);

// The position of the first GuidArray entry equal to Guid: the space's GUID index. FALSE when
// the array holds no such entry.
BOOLEAN FindSpaceIndex(const ImageMaps &Maps, const EFI_GUID *Guid, UINTN *GuidIndex);
// The first map entry of space GuidIndex with the number ExternalNumber (compared as a full
// UINTN), or EntryCount when there is none.
UINTN FindSpaceEntry(const ImageMaps &Maps, UINTN GuidIndex, UINTN ExternalNumber);
