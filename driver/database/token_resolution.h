// Token resolution: token numbers and (space GUID, external number) pairs to effective TokenWords,
// pointer sizes and value sizes.
#pragma once

#include "database/image_view.h"
#include "database/token_numbers.h"

#include <uefi/uefi.h>

// 1..TokenTotal: a number that names a token.
BOOLEAN IsTokenNumber(UINTN TokenNumber);
// 1..PeiPlainTokenCount and PeiTokenCount+1..PeiTokenCount+DxePlainTokenCount.
BOOLEAN IsPlainTokenNumber(GlobalTokenNumber Token);
// The image that holds a token (1..TokenTotal), and the token's LocalIndex in it.
ImageChoice ImageOfToken(GlobalTokenNumber Token);
TokenLocation LocateToken(GlobalTokenNumber Token);
// The resident image: the PEI image in its HOB, or the expanded DXE image.
ImageView TokenImage(ImageChoice Image);
UINT32 StoredTokenWord(ImageChoice Image, LocalTokenIndex Local);

// 0 when no token carries the pair; only the low 32 bits of ExternalNumber take part.
GlobalTokenNumber MapExternalToken(const EFI_GUID *SpaceGuid, UINTN ExternalNumber);
UINT32 ResolveTokenWord(ImageChoice Image, GlobalTokenNumber Token);
UINT32 SelectSkuWord(UINT32 Word, UINT64 ElementSize, ImageChoice Image);
SkuIdListView LocateSkuIdList(ImageChoice Image, LocalTokenIndex Local);
UINT64 LocateSizeEntries(ImageChoice Image, LocalTokenIndex Local);
// Number of SizeArray entries the token with this stored word owns (0 for a token with a ValueWidth).
UINT64 SizeGroupEntries(UINT32 Word, ImageChoice Image, LocalTokenIndex Local);
// The position of the current SKU in a per-SKU token's list, or NoSkuPosition.
UINT64 ActiveSkuPosition(ImageChoice Image, LocalTokenIndex Local);
// Current size of a pointer token; the maximum through MaxSize.
UINTN QueryPointerSize(GlobalTokenIndex Index, UINTN *MaxSize);
UINTN TokenValueSize(GlobalTokenNumber Token);
