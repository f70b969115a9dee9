// Token resolution: token numbers and (space GUID, external number) pairs to effective TokenWords,
// pointer sizes and value sizes.
#pragma once

#include <pcdb_format/image_view.h>
#include <pcdb_format/token_numbers.h>
#include "database/driver_state.h"

#include <uefi/uefi.h>

// The steps from a token number to its stored word are inline: the typed read slots' shared path
// takes them without a call (access/read_slots.cpp).

// 1..TokenTotal: a number that names a token (0 wraps to the largest UINTN).
inline BOOLEAN IsTokenNumber(UINTN TokenNumber) { return TokenNumber - 1 < DriverState.TokenTotal; }
// 1..PeiPlainTokenCount and PeiTokenCount+1..PeiTokenCount+DxePlainTokenCount.
BOOLEAN IsPlainTokenNumber(GlobalTokenNumber Token);
// The image that holds a token (1..TokenTotal), and the token's LocalIndex in it.
inline ImageChoice ImageOfToken(GlobalTokenNumber Token) {
  return Token.Value <= DriverState.PeiTokenCount ? ImageChoice::Pei : ImageChoice::Dxe;
}
// The one place where a token number becomes a LocalIndex: the DXE image's tokens follow the
// PEI image's.
inline TokenLocation LocateToken(GlobalTokenNumber Token) {
  const ImageChoice Image = ImageOfToken(Token);
  const UINTN First = Image == ImageChoice::Pei ? 1 : DriverState.PeiTokenCount + 1;
  return TokenLocation{Image, LocalTokenIndex{static_cast<UINT32>(Token.Value - First)}};
}
// The resident image: the PEI image in its HOB, or the expanded DXE image.
inline ImageView TokenImage(ImageChoice Image) {
  if (Image == ImageChoice::Pei) return ImageView(DriverState.PeiImage, DriverState.PeiSpan);
  return ImageView(DriverState.DxeImage, DriverState.DxeSpan);
}
inline UINT32 StoredTokenWord(ImageChoice Image, LocalTokenIndex Local) { return TokenImage(Image).TokenWord(Local); }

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
