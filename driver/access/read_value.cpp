#include "access/read_value.h"

#include "access/value_location.h"
#include "access/variable_fetch.h"
#include "access/variable_identity.h"
#include "database/driver_state.h"
#include "database/token_resolution.h"
#include "platform/bytes.h"
#include "platform/pool.h"

namespace {

// The bytes a read may copy into the value storage: what the caller asked for, but never more than
// the storage holds (the token's width, or the maximum size of a pointer token).
UINTN StorageBound(GlobalTokenNumber Token, UINT32 Word, UINTN Size) {
  UINTN Own = ValueWidthOf(Word);
  if (Own == 0) {
    (void)QueryPointerSize(IndexOfToken(Token), &Own);
  }
  if (Size == 0 || Size > Own) {
    return Own;
  }
  return Size;
}

// Copies the variable's field over the token's value storage, when the variable exists and is
// long enough. The storage keeps what it held otherwise.
void RefreshHiiStorage(GlobalTokenNumber Token, const ImageView &View, UINT32 Word, UINT8 *Storage, UINTN Size) {
  VariableIdentity Variable;
  if (OpenVariableIdentity(View, ValuePlace(Word), &Variable) != EFI_SUCCESS) {
    return;
  }
  void *Data = nullptr;
  UINTN DataSize = 0;
  if (FetchVariable(&Variable.VendorGuid, Variable.Name, &Data, &DataSize) == EFI_SUCCESS) {
    const UINTN Field = Variable.FieldOffset;
    if (Field <= DataSize && Size <= DataSize - Field) {
      UINTN Count = StorageBound(Token, Word, Size);
      if (Count > DataSize - Field) {
        Count = DataSize - Field;
      }
      CopyBytes(Storage, static_cast<UINT8 *>(Data) + Field, Count);
    }
    ReleaseBuffer(Data);
  }
  CloseVariableIdentity(&Variable);
}

UINT8 *LocateValue(GlobalTokenNumber Token, const ImageView &View, UINT32 Word, UINTN Size) {
  if (Word == 0) {
    return nullptr;  // no SKU element, or a kind outside the five
  }
  const UINT32 Place = ValuePlace(Word);
  const UINT32 Kind = StorageKindOf(Word);
  // Coverage: a kind outside the five resolves to the word 0, which never gets here.
  switch (Kind) {  // GCOVR_EXCL_BR_LINE
    case KindData:
      return DataValueAt(View, Place);
    case KindString:
      return StringValueAt(View, Place);
    case KindVpd:
      return VpdValueAt(View, Place);
    case KindHii:
    case KindHiiString: {
      UINT8 *Storage = HiiValueStorage(View, Kind, Place);
      RefreshHiiStorage(Token, View, Word, Storage, Size);
      return Storage;
    }
    default:           // GCOVR_EXCL_LINE
      return nullptr;  // GCOVR_EXCL_LINE
  }
}

}  // namespace

void *ReadTypedValue(UINTN TokenNumber, UINTN Size, UINTN *Loadable) {
  *Loadable = 0;
  if (!IsTokenNumber(TokenNumber)) {
    return nullptr;
  }
  const GlobalTokenNumber Token = {TokenNumber};
  ScopedServiceLock Lock(&DriverState.ServiceLock);
  const ImageChoice Image = ImageOfToken(Token);
  const UINT32 Word = ResolveTokenWord(Image, Token);
  UINT8 *Value = LocateValue(Token, TokenImage(Image), Word, Size);
  if (Value != nullptr && Size != 0) {
    *Loadable = StorageBound(Token, Word, Size);
  }
  return Value;
}

void *ReadValue(UINTN TokenNumber, UINTN Size) {
  UINTN Loadable = 0;
  return ReadTypedValue(TokenNumber, Size, &Loadable);
}

void *ReadExternalValue(const EFI_GUID *SpaceGuid, UINTN ExternalNumber, UINTN Size) {
  return ReadValue(MapExternalToken(SpaceGuid, ExternalNumber).Value, Size);
}
