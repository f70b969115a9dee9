// The current SKU: the ActiveSkuId in the DXE image's header, for the tokens of both images.
#pragma once

#include <uefi/base.h>

// Makes SkuId the current SKU when the DXE header's SkuIdList lists it, else the default SKU (0).
void SelectActiveSku(UINT64 SkuId);
UINT64 CurrentSkuId();
