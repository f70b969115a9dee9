#include "access/write_value.h"

#include "access/pointer_size_store.h"
#include "access/value_location.h"
#include "access/variable_identity.h"
#include "access/variable_store.h"
#include "database/image_format.h"
#include "database/token_resolution.h"
#include "database/driver_state.h"
#include "notify/set_listeners.h"
#include "platform/bytes.h"

namespace {

// The size rules, checked without the lock on the stored word, whose sizes never change.
EFI_STATUS CheckWriteSize(UINTN TokenNumber, UINTN *Size, BOOLEAN PointerWrite) {
  if (!PointerWrite) {
    return *Size == TokenValueSize(TokenNumber) ? EFI_SUCCESS : EFI_INVALID_PARAMETER;
  }
  const BOOLEAN InPei = TokenInPei(TokenNumber);
  if (ValueWidthOf(StoredTokenWord(InPei, LocalIndexOf(TokenNumber))) != 0) {
    return EFI_INVALID_PARAMETER;  // a typed token owns no size entries to hold a pointer size
  }
  UINTN Maximum = 0;
  (void)QueryPointerSize(TokenNumber - 1, &Maximum);
  if (*Size > Maximum) {
    *Size = Maximum;
    return EFI_INVALID_PARAMETER;
  }
  return EFI_SUCCESS;
}

// A typed KindData value: one little-endian quantity of the slot's width.
EFI_STATUS StoreTypedValue(UINT8 *Place, const void *Data, UINTN Size) {
  switch (Size) {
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
    default:
      return EFI_NOT_FOUND;
  }
}

EFI_STATUS StoreVariableValue(UINTN TokenNumber, UINT8 *Image, const UINT8 *Record, const void *Data, UINTN *Size,
                              BOOLEAN PointerWrite) {
  if (PointerWrite && !StorePointerSize(TokenNumber - 1, Size)) {
    return EFI_INVALID_PARAMETER;
  }
  VariableIdentity Variable;
  EFI_STATUS Status = OpenVariableIdentity(Image, Record, &Variable);
  if (Status != EFI_SUCCESS) {
    return Status;
  }
  Status = StoreVariableField(&Variable.VendorGuid, Variable.Name, Variable.Attributes, Data, *Size,
                              Variable.FieldOffset);
  CloseVariableIdentity(&Variable);
  return Status;
}

EFI_STATUS StoreByKind(UINTN TokenNumber, UINT8 *Image, UINT32 Word, const void *Data, UINTN *Size,
                       BOOLEAN PointerWrite) {
  if (Word == 0) {
    return EFI_NOT_FOUND;  // no SKU element, or a kind outside the five
  }
  UINT8 *Place = TokenPlace(Image, Word);
  switch (StorageKindOf(Word)) {
    case KindVpd:
      return EFI_INVALID_PARAMETER;  // the VPD region is read-only
    case KindData:
      if (!PointerWrite) {
        return StoreTypedValue(Place, Data, *Size);
      }
      if (!StorePointerSize(TokenNumber - 1, Size)) {
        return EFI_INVALID_PARAMETER;
      }
      CopyBytes(Place, Data, *Size);
      return EFI_SUCCESS;
    case KindString:
      if (!StorePointerSize(TokenNumber - 1, Size)) {
        return EFI_INVALID_PARAMETER;
      }
      CopyBytes(StringValueAt(Image, Place), Data, *Size);
      return EFI_SUCCESS;
    case KindHii:
    case KindHiiString:
      return StoreVariableValue(TokenNumber, Image, Place, Data, Size, PointerWrite);
    default:
      return EFI_NOT_FOUND;
  }
}

// The database stage: from resolution to the last store under the lock, variable calls included.
EFI_STATUS StoreValue(UINTN TokenNumber, const void *Data, UINTN *Size, BOOLEAN PointerWrite) {
  ScopedServiceLock Lock(&DriverState.ServiceLock);
  const BOOLEAN InPei = TokenInPei(TokenNumber);
  const UINT32 Word = ResolveTokenWord(InPei, TokenNumber);
  return StoreByKind(TokenNumber, TokenImage(InPei), Word, Data, Size, PointerWrite);
}

}  // namespace

EFI_STATUS WriteValue(UINTN TokenNumber, void *Data, UINTN *Size, BOOLEAN PointerWrite) {
  if (!IsTokenNumber(TokenNumber)) {
    return EFI_NOT_FOUND;
  }
  const EFI_STATUS Status = CheckWriteSize(TokenNumber, Size, PointerWrite);
  if (Status != EFI_SUCCESS) {
    return Status;
  }
  // An external token's callbacks run only for writes by its pair.
  if (IsPlainTokenNumber(TokenNumber)) {
    NotifySetListeners(0, nullptr, TokenNumber, Data, *Size);
  }
  return StoreValue(TokenNumber, Data, Size, PointerWrite);
}

EFI_STATUS WriteExternalValue(UINT32 ExternalNumber, const EFI_GUID *SpaceGuid, void *Data, UINTN *Size,
                              BOOLEAN PointerWrite) {
  const UINTN TokenNumber = MapExternalToken(SpaceGuid, ExternalNumber);
  if (!IsTokenNumber(TokenNumber)) {
    return EFI_NOT_FOUND;
  }
  // A write by pair runs every callback of the token, before any size check, and only once.
  NotifySetListeners(ExternalNumber, SpaceGuid, TokenNumber, Data, *Size);
  const EFI_STATUS Status = CheckWriteSize(TokenNumber, Size, PointerWrite);
  if (Status != EFI_SUCCESS) {
    return Status;
  }
  return StoreValue(TokenNumber, Data, Size, PointerWrite);
}
