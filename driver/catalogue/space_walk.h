// The token-space walk behind GetNextTokenSpace, over the list of distinct spaces that the first
// walk builds into SpaceScratch.
#pragma once

#include "catalogue/image_maps.h"

#include <uefi/uefi.h>

// The space after *Guid (NULL starts); spaces are compared by value.
[[nodiscard]] EFI_STATUS NextTokenSpace(const EFI_GUID **Guid);
// Fills SpaceScratch once: the PEI spaces in order of first appearance, then the spaces new to
// the DXE image, each once (by value).
void BuildSpaceList();
