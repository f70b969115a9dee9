#include "catalogue/token_walk.h"

#include "catalogue/catalogue_slots.h"
#include "database/lookup_index.h"
#include "database/driver_state.h"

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

EFI_STATUS NextExternalToken(const EFI_GUID *Guid, UINTN *TokenNumber, const ImageMaps &Maps) {
  UINTN GuidIndex = 0;
  if (!FindSpaceIndex(Maps, Guid, &GuidIndex)) {
    return EFI_NOT_FOUND;
  }
  UINTN Next = 0;
  if (*TokenNumber == 0) {
    Next = IndexedFirstReachedEntry(Maps.Image, GuidIndex);
  } else {
    const UINTN Current = FindSpaceEntry(Maps, GuidIndex, *TokenNumber);
    if (Current == Maps.EntryCount) {
      return EFI_NOT_FOUND;
    }
    Next = IndexedNextReachedEntry(Maps.Image, Current);
  }
  if (Next == Maps.EntryCount) {
    *TokenNumber = 0;  // the end of this image's part of the space
    return EFI_NOT_FOUND;
  }
  *TokenNumber = Maps.View.MapExternalNumberAt(Next);
  return EFI_SUCCESS;
}

EFI_STATUS NextSpaceToken(const EFI_GUID *Guid, UINTN *TokenNumber) {
  if (DriverState.PeiExternalMapEmpty && DriverState.DxeExternalMapEmpty) {
    return EFI_NOT_FOUND;
  }
  const ImageMaps PeiMaps = MapsOfImage(ImageChoice::Pei);
  EFI_STATUS Status = EFI_NOT_FOUND;
  if (!DriverState.PeiExternalMapEmpty) {
    // Past the space's last PEI entry this sets *TokenNumber to 0, so the DXE step below starts
    // the space's DXE part within the same call.
    Status = NextExternalToken(Guid, TokenNumber, PeiMaps);
    if (Status == EFI_SUCCESS) {
      return Status;
    }
  }
  if (DriverState.DxeExternalMapEmpty) {
    return Status;
  }
  return NextExternalToken(Guid, TokenNumber, MapsOfImage(ImageChoice::Dxe));
}

EFI_STATUS EFIAPI GetNextToken(const EFI_GUID *Guid, UINTN *TokenNumber) {
  if (TokenNumber == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  return Guid == nullptr ? NextPlainToken(TokenNumber) : NextSpaceToken(Guid, TokenNumber);
}
