#include "access/write_value.h"

#include "access/pointer_size_store.h"
#include "access/value_location.h"
#include "access/variable_identity.h"
#include "access/variable_store.h"
#include "database/driver_state.h"
#include "database/token_resolution.h"
#include "notify/set_listeners.h"
#include "platform/bytes.h"

namespace {

// The size rules, checked without the lock on the stored word, whose sizes never change.
EFI_STATUS CheckWriteSize(GlobalTokenNumber Token, UINTN *Size, BOOLEAN PointerWrite) {
  if (!PointerWrite) {
    return *Size == TokenValueSize(Token) ? EFI_SUCCESS : EFI_INVALID_PARAMETER;
  }
  const TokenLocation Location = LocateToken(Token);
  if (ValueWidthOf(StoredTokenWord(Location.Image, Location.Local)) != 0) {
    return EFI_INVALID_PARAMETER;  // a typed token owns no size entries to hold a pointer size
  }
  UINTN Maximum = 0;
  (void)QueryPointerSize(IndexOfToken(Token), &Maximum);
  if (*Size > Maximum) {
    *Size = Maximum;
    return EFI_INVALID_PARAMETER;
  }
  return EFI_SUCCESS;
}

// A typed KindData value: one little-endian quantity of the slot's width.
EFI_STATUS StoreTypedValue(UINT8 *Place, const void *Data, UINTN Size) {
  // Coverage: CheckWriteSize admits only the token's own width, 1, 2, 4 or 8 bytes.
  switch (Size) {  // GCOVR_EXCL_BR_LINE
    case 1:
      *Place = *static_cast<const UINT8 *>(Data);
      return EFI_SUCCESS;
    case 2: {
      UINT16 Value;
      CopyBytes(&Value, Data, sizeof(Value));
      StoreU16(Place, Value);
      return EFI_SUCCESS;
    }
    case 4: {
      UINT32 Value;
      CopyBytes(&Value, Data, sizeof(Value));
      StoreU32(Place, Value);
      return EFI_SUCCESS;
    }
    case 8: {
      UINT64 Value;
      CopyBytes(&Value, Data, sizeof(Value));
      StoreU64(Place, Value);
      return EFI_SUCCESS;
    }
    default:                 // GCOVR_EXCL_LINE
      return EFI_NOT_FOUND;  // GCOVR_EXCL_LINE
  }
}

EFI_STATUS StoreVariableValue(GlobalTokenNumber Token, const ImageView &View, UINT32 RecordPlace, const void *Data,
                              UINTN *Size, BOOLEAN PointerWrite) {
  // CheckWriteSize admitted this size for this pointer token: the store cannot refuse it.
  if (PointerWrite) (void)StorePointerSize(IndexOfToken(Token), Size);
  VariableIdentity Variable;
  EFI_STATUS Status = OpenVariableIdentity(View, RecordPlace, &Variable);
  if (Status != EFI_SUCCESS) {
    return Status;
  }
  Status =
      StoreVariableField(&Variable.VendorGuid, Variable.Name, Variable.Attributes, Data, *Size, Variable.FieldOffset);
  CloseVariableIdentity(&Variable);
  return Status;
}

EFI_STATUS StoreByKind(GlobalTokenNumber Token, const ImageView &View, UINT32 Word, const void *Data, UINTN *Size,
                       BOOLEAN PointerWrite) {
  if (Word == 0) {
    return EFI_NOT_FOUND;  // no SKU element, or a kind outside the five
  }
  const UINT32 Place = ValuePlace(Word);
  // Coverage: a kind outside the five resolves to the word 0, refused above.
  switch (StorageKindOf(Word)) {  // GCOVR_EXCL_BR_LINE
    case KindVpd:
      return EFI_INVALID_PARAMETER;  // the VPD region is read-only
    case KindData:
      if (!PointerWrite) {
        return StoreTypedValue(DataValueAt(View, Place), Data, *Size);
      }
      (void)StorePointerSize(IndexOfToken(Token), Size);  // admitted by CheckWriteSize
      CopyBytes(DataValueAt(View, Place), Data, *Size);
      return EFI_SUCCESS;
    case KindString:
      (void)StorePointerSize(IndexOfToken(Token), Size);  // admitted by CheckWriteSize
      CopyBytes(StringValueAt(View, Place), Data, *Size);
      return EFI_SUCCESS;
    case KindHii:
    case KindHiiString:
      return StoreVariableValue(Token, View, Place, Data, Size, PointerWrite);
    default:                 // GCOVR_EXCL_LINE
      return EFI_NOT_FOUND;  // GCOVR_EXCL_LINE
  }
}

// The database stage: from resolution to the last store under the lock, variable calls included.
EFI_STATUS StoreValue(GlobalTokenNumber Token, const void *Data, UINTN *Size, BOOLEAN PointerWrite) {
  ScopedServiceLock Lock(&DriverState.ServiceLock);
  const ImageChoice Image = ImageOfToken(Token);
  const UINT32 Word = ResolveTokenWord(Image, Token);
  return StoreByKind(Token, TokenImage(Image), Word, Data, Size, PointerWrite);
}

}  // namespace

EFI_STATUS WriteValue(UINTN TokenNumber, void *Data, UINTN *Size, BOOLEAN PointerWrite) {
  if (!IsTokenNumber(TokenNumber)) {
    return EFI_NOT_FOUND;
  }
  const GlobalTokenNumber Token = {TokenNumber};
  const EFI_STATUS Status = CheckWriteSize(Token, Size, PointerWrite);
  if (Status != EFI_SUCCESS) {
    return Status;
  }
  // An external token's callbacks run only for writes by its pair.
  if (IsPlainTokenNumber(Token)) {
    NotifySetListeners(0, nullptr, Token, Data, *Size);
  }
  return StoreValue(Token, Data, Size, PointerWrite);
}

EFI_STATUS WriteExternalValue(const EFI_GUID *SpaceGuid, UINT32 ExternalNumber, void *Data, UINTN *Size,
                              BOOLEAN PointerWrite) {
  const GlobalTokenNumber Token = MapExternalToken(SpaceGuid, ExternalNumber);
  if (!IsTokenNumber(Token.Value)) {
    return EFI_NOT_FOUND;
  }
  // A write by pair runs every callback of the token, before any size check, and only once.
  NotifySetListeners(ExternalNumber, SpaceGuid, Token, Data, *Size);
  const EFI_STATUS Status = CheckWriteSize(Token, Size, PointerWrite);
  if (Status != EFI_SUCCESS) {
    return Status;
  }
  return StoreValue(Token, Data, Size, PointerWrite);
}
