// The token-space walk behind GetNextTokenSpace, over the list of distinct spaces that the first
// walk builds into SpaceScratch.
#pragma once

#include "catalogue/image_maps.h"

#include <uefi/uefi.h>

// The space after *Guid (NULL starts); spaces are compared by value.
[[nodiscard]] EFI_STATUS NextTokenSpace(const EFI_GUID **Guid);
// Fills SpaceScratch once: the PEI spaces in order of first appearance, then the spaces new to
// the DXE image. EFI_OUT_OF_RESOURCES leaves the list unbuilt.
[[nodiscard]] EFI_STATUS BuildSpaceList();
// A new pool array of the distinct spaces of a map with at least one entry, each once (by value),
// as pointers into the image's GuidArray; *Count goes in as the number of map entries and comes
// out as the number of spaces. NULL when the allocation fails. The caller releases the array.
const EFI_GUID **CollectDistinctSpaces(UINTN *Count, const ImageMaps &Maps);
