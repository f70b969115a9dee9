#include "catalogue/token_info.h"

#include "catalogue/catalogue_slots.h"
#include "catalogue/image_maps.h"
#include "catalogue/token_name.h"
#include "database/driver_state.h"
#include "database/lookup_index.h"
#include "database/token_resolution.h"

namespace {

// Type and size of a token found by number or through a map. The type comes from the stored
// word's ValueWidth and BooleanMark, which resolution keeps for every SKU: a SKU token whose list
// has no element for the current SKU resolves to the word 0, yet still has its type.
void FillFoundToken(GlobalTokenNumber Token, EFI_PCD_INFO *Info) {
  const TokenLocation Location = LocateToken(Token);
  Info->PcdType = MapPcdType(StoredTokenWord(Location.Image, Location.Local));
  Info->PcdSize = TokenValueSize(Token);
  Info->PcdName = ComposeTokenName(FALSE, Location);
}

EFI_STATUS FillPlainTokenInfo(UINTN TokenNumber, EFI_PCD_INFO *Info) {
  if (TokenNumber == 0) {
    Info->PcdType = EFI_PCD_TYPE_8;
    Info->PcdSize = 0;
    Info->PcdName = nullptr;
    return EFI_SUCCESS;
  }
  if (!IsPlainTokenNumber(GlobalTokenNumber{TokenNumber})) {
    return EFI_NOT_FOUND;
  }
  FillFoundToken(GlobalTokenNumber{TokenNumber}, Info);
  return EFI_SUCCESS;
}

}  // namespace

EFI_PCD_TYPE MapPcdType(UINT32 TokenWord) {
  // Coverage: the two width bits encode only 0, 1, 2, 4 and 8.
  switch (ValueWidthOf(TokenWord)) {  // GCOVR_EXCL_BR_LINE
    case 0:
      return EFI_PCD_TYPE_PTR;
    case 1:
      return HasBooleanMark(TokenWord) ? EFI_PCD_TYPE_BOOL : EFI_PCD_TYPE_8;
    case 2:
      return EFI_PCD_TYPE_16;
    case 4:
      return EFI_PCD_TYPE_32;
    case 8:
      return EFI_PCD_TYPE_64;
    default:                  // GCOVR_EXCL_LINE
      return EFI_PCD_TYPE_8;  // GCOVR_EXCL_LINE
  }
}

EFI_STATUS FillExternalTokenInfo(ImageChoice Image, const EFI_GUID *Guid, UINTN ExternalNumber, EFI_PCD_INFO *Info) {
  const ImageMaps Maps = MapsOfImage(Image);
  UINTN GuidIndex = 0;
  if (!FindSpaceIndex(Maps, Guid, &GuidIndex)) {
    return EFI_NOT_FOUND;
  }
  if (ExternalNumber == 0) {
    // Number 0 names the space itself: its name, taken from its first token in map order.
    const UINTN First = IndexedFirstSpaceEntry(Image, GuidIndex);
    if (First == Maps.EntryCount) {
      return EFI_NOT_FOUND;
    }
    Info->PcdType = EFI_PCD_TYPE_8;
    Info->PcdSize = 0;
    Info->PcdName = ComposeTokenName(TRUE, LocateToken(GlobalTokenNumber{Maps.View.MapTokenAt(First)}));
    return EFI_SUCCESS;
  }
  // The first entry of the space with that number decides.
  const UINTN Entry = FindSpaceEntry(Maps, GuidIndex, ExternalNumber);
  if (Entry == Maps.EntryCount) {
    return EFI_NOT_FOUND;
  }
  FillFoundToken(GlobalTokenNumber{Maps.View.MapTokenAt(Entry)}, Info);
  return EFI_SUCCESS;
}

EFI_STATUS FillTokenInfo(const EFI_GUID *Guid, UINTN TokenNumber, EFI_PCD_INFO *Info) {
  if (Guid == nullptr) {
    return FillPlainTokenInfo(TokenNumber, Info);
  }
  if (DriverState.PeiExternalMapEmpty && DriverState.DxeExternalMapEmpty) {
    return EFI_NOT_FOUND;
  }
  // A pair present in both images is answered from the PEI image, as every lookup does.
  if (!DriverState.PeiExternalMapEmpty) {
    const EFI_STATUS Status = FillExternalTokenInfo(ImageChoice::Pei, Guid, TokenNumber, Info);
    if (Status == EFI_SUCCESS) {
      return Status;
    }
  }
  if (DriverState.DxeExternalMapEmpty) {
    return EFI_NOT_FOUND;
  }
  return FillExternalTokenInfo(ImageChoice::Dxe, Guid, TokenNumber, Info);
}

EFI_STATUS EFIAPI GetInfo(const EFI_GUID *Guid, UINTN TokenNumber, EFI_PCD_INFO *Info) {
  if (Info == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  return FillTokenInfo(Guid, TokenNumber, Info);
}

EFI_STATUS EFIAPI DirectGetInfo(UINTN TokenNumber, EFI_PCD_INFO *Info) {
  if (Info == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  return FillTokenInfo(nullptr, TokenNumber, Info);
}
