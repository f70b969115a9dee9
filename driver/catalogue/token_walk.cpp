#include "catalogue/token_walk.h"

#include "catalogue/catalogue_slots.h"
#include "entry/driver_state.h"

namespace {

// The space being walked in one image, and the same space in the image that answers lookups of
// its pairs first.
struct SpaceInImage {
  const ImageMaps *Maps;
  UINTN GuidIndex;
  const ImageMaps *Shadow;  // NULL when no other image comes first for this space
  UINTN ShadowGuidIndex;
};

BOOLEAN EntryReached(const SpaceInImage &Space, UINTN Index) {
  if (EntryGuidIndex(*Space.Maps, Index) != Space.GuidIndex) {
    return FALSE;
  }
  const UINT32 Number = EntryExternalNumber(*Space.Maps, Index);
  if (FindSpaceEntry(*Space.Maps, Space.GuidIndex, Number) != Index) {
    return FALSE;
  }
  return Space.Shadow == nullptr ||
         FindSpaceEntry(*Space.Shadow, Space.ShadowGuidIndex, Number) == Space.Shadow->EntryCount;
}

// The first reached entry of the space at or after From, or EntryCount.
UINTN NextReachedEntry(const SpaceInImage &Space, UINTN From) {
  for (UINTN Index = From; Index < Space.Maps->EntryCount; ++Index) {
    if (EntryReached(Space, Index)) {
      return Index;
    }
  }
  return Space.Maps->EntryCount;
}

}  // namespace

EFI_STATUS NextPlainToken(UINTN *TokenNumber) {
  const UINTN PeiPlain = DriverState.PeiPlainTokenCount;
  const UINTN PeiTokens = DriverState.PeiTokenCount;
  const UINTN PlainEnd = PeiTokens + DriverState.DxePlainTokenCount;
  const UINTN Current = *TokenNumber;
  if (!(Current <= PeiPlain || (Current > PeiTokens && Current <= PlainEnd))) {
    return EFI_NOT_FOUND;
  }
  const UINTN Next = Current + 1;
  if (Next > PeiPlain && Next <= PeiTokens) {
    // The external PEI tokens lie between the bands: go on with the first plain DXE token.
    if (DriverState.DxePlainTokenCount == 0) {
      *TokenNumber = 0;
      return EFI_NOT_FOUND;
    }
    *TokenNumber = PeiTokens + 1;
    return EFI_SUCCESS;
  }
  if (Next <= PlainEnd) {
    *TokenNumber = Next;
    return EFI_SUCCESS;
  }
  *TokenNumber = 0;
  return EFI_NOT_FOUND;
}

EFI_STATUS NextExternalToken(const EFI_GUID *Guid, UINTN *TokenNumber, const ImageMaps &Maps,
                             const ImageMaps *Shadow) {
  SpaceInImage Space{.Maps = &Maps, .GuidIndex = 0, .Shadow = nullptr, .ShadowGuidIndex = 0};
  if (!FindSpaceIndex(Maps, Guid, &Space.GuidIndex)) {
    return EFI_NOT_FOUND;
  }
  if (Shadow != nullptr && FindSpaceIndex(*Shadow, Guid, &Space.ShadowGuidIndex)) {
    Space.Shadow = Shadow;
  }
  UINTN From = 0;
  if (*TokenNumber != 0) {
    const UINTN Current = FindSpaceEntry(Maps, Space.GuidIndex, *TokenNumber);
    if (Current == Maps.EntryCount) {
      return EFI_NOT_FOUND;
    }
    From = Current + 1;
  }
  const UINTN Next = NextReachedEntry(Space, From);
  if (Next == Maps.EntryCount) {
    *TokenNumber = 0;  // the end of this image's part of the space
    return EFI_NOT_FOUND;
  }
  *TokenNumber = EntryExternalNumber(Maps, Next);
  return EFI_SUCCESS;
}

EFI_STATUS NextSpaceToken(const EFI_GUID *Guid, UINTN *TokenNumber) {
  if (DriverState.PeiExternalMapEmpty && DriverState.DxeExternalMapEmpty) {
    return EFI_NOT_FOUND;
  }
  const ImageMaps PeiMaps = MapsOfImage(TRUE);
  EFI_STATUS Status = EFI_NOT_FOUND;
  if (!DriverState.PeiExternalMapEmpty) {
    // Past the space's last PEI entry this sets *TokenNumber to 0, so the DXE step below starts
    // the space's DXE part within the same call.
    Status = NextExternalToken(Guid, TokenNumber, PeiMaps, nullptr);
    if (Status == EFI_SUCCESS) {
      return Status;
    }
  }
  if (DriverState.DxeExternalMapEmpty) {
    return Status;
  }
  return NextExternalToken(Guid, TokenNumber, MapsOfImage(FALSE),
                           DriverState.PeiExternalMapEmpty ? nullptr : &PeiMaps);
}

EFI_STATUS EFIAPI GetNextToken(const EFI_GUID *Guid, UINTN *TokenNumber) {
  if (TokenNumber == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  return Guid == nullptr ? NextPlainToken(TokenNumber) : NextSpaceToken(Guid, TokenNumber);
}
