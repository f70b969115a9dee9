#include "catalogue/token_walk.h"

#include "catalogue/catalogue_slots.h"
#include "database/driver_state.h"
#include "database/lookup_index.h"
#include "platform/bytes.h"
#include "platform/guid.h"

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

namespace {

// The entry Next of Maps' image as the number a step returns; EFI_NOT_FOUND with *TokenNumber 0
// at the end of this image's part of the space. The cursor remembers the entry, so that the next
// step of the same walk needs no lookup.
EFI_STATUS StepTo(const EFI_GUID *Guid, UINTN *TokenNumber, const ImageMaps &Maps, UINTN Next) {
  if (Next == Maps.EntryCount) {
    *TokenNumber = 0;
    return EFI_NOT_FOUND;
  }
  const UINT32 Number = Maps.View.MapExternalNumberAt(Next);
  WalkCursor &Cursor = DriverState.LastWalkStep;
  CopyBytes(&Cursor.Space, Guid, sizeof(EFI_GUID));
  Cursor.ExternalNumber = Number;
  Cursor.Entry = static_cast<UINT32>(Next);
  Cursor.Image = Maps.Image;
  Cursor.Valid = TRUE;
  *TokenNumber = Number;
  return EFI_SUCCESS;
}

}  // namespace

EFI_STATUS NextExternalToken(const EFI_GUID *Guid, UINTN *TokenNumber, const ImageMaps &Maps) {
  UINTN GuidIndex = 0;
  if (!FindSpaceIndex(Maps, Guid, &GuidIndex)) {
    return EFI_NOT_FOUND;
  }
  if (*TokenNumber == 0) {
    return StepTo(Guid, TokenNumber, Maps, IndexedFirstReachedEntry(Maps.Image, GuidIndex));
  }
  const UINTN Current = FindSpaceEntry(Maps, GuidIndex, *TokenNumber);
  if (Current == Maps.EntryCount) {
    return EFI_NOT_FOUND;
  }
  return StepTo(Guid, TokenNumber, Maps, IndexedNextReachedEntry(Maps.Image, Current));
}

namespace {

// A step that goes on from where the last one ended (the same space by value, the number it
// returned) starts from the remembered entry. That entry is the one the lookups would find: a
// walk yields only entries that lookups reach, the first of their pair in their image, and a DXE
// entry it yields is of a pair the PEI image does not carry. A PEI step that ends this image's
// part of the space goes on with the DXE part, as the lookup path does.
EFI_STATUS ContinueWalk(const EFI_GUID *Guid, UINTN *TokenNumber, const WalkCursor &From) {
  const ImageMaps Maps = MapsOfImage(From.Image);
  const EFI_STATUS Status = StepTo(Guid, TokenNumber, Maps, IndexedNextReachedEntry(From.Image, From.Entry));
  if (Status == EFI_SUCCESS || From.Image == ImageChoice::Dxe || DriverState.DxeExternalMapEmpty) {
    return Status;
  }
  return NextExternalToken(Guid, TokenNumber, MapsOfImage(ImageChoice::Dxe));
}

// Called under the ServiceLock, which keeps the cursor whole: a walk that a notification at a
// higher TPL interrupts never reads it half written.
EFI_STATUS NextSpaceTokenLocked(const EFI_GUID *Guid, UINTN *TokenNumber) {
  const WalkCursor &Cursor = DriverState.LastWalkStep;
  if (Cursor.Valid && *TokenNumber != 0 && *TokenNumber == Cursor.ExternalNumber && SameGuid(&Cursor.Space, Guid)) {
    const WalkCursor From = Cursor;
    return ContinueWalk(Guid, TokenNumber, From);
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

}  // namespace

EFI_STATUS NextSpaceToken(const EFI_GUID *Guid, UINTN *TokenNumber) {
  if (DriverState.PeiExternalMapEmpty && DriverState.DxeExternalMapEmpty) {
    return EFI_NOT_FOUND;
  }
  ScopedServiceLock Lock(&DriverState.ServiceLock);
  return NextSpaceTokenLocked(Guid, TokenNumber);
}

EFI_STATUS EFIAPI GetNextToken(const EFI_GUID *Guid, UINTN *TokenNumber) {
  if (TokenNumber == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  return Guid == nullptr ? NextPlainToken(TokenNumber) : NextSpaceToken(Guid, TokenNumber);
}
