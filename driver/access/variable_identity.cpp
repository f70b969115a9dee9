#include "access/variable_identity.h"

#include "access/value_location.h"
#include "database/image_format.h"
#include "platform/bytes.h"
#include "platform/pool.h"


// Bytes of a NUL-terminated UTF-16 string, the terminator included.
static UINTN NameBytes(const UINT8 *Name) {
  UINTN Length = 0;
  while (LoadU16(Name + Length) != 0) {
    Length += sizeof(CHAR16);
  }
  return Length + sizeof(CHAR16);
}

EFI_STATUS OpenVariableIdentity(UINT8 *Image, const UINT8 *Record, VariableIdentity *Identity) {
  CopyBytes(&Identity->VendorGuid, RecordVendorGuid(Image, Record), sizeof(EFI_GUID));
  Identity->FieldOffset = LoadU16(Record + VariableFieldOffset);
  Identity->Attributes = LoadU32(Record + VariableAttributes);
  Identity->NameCopy = nullptr;
  UINT8 *Name = RecordVariableName(Image, Record);
  if (reinterpret_cast<UINTN>(Name) % alignof(CHAR16) != 0) {
    // The variable services read the name as CHAR16 units, which must be aligned.
    Identity->NameCopy = AllocateCopiedBuffer(NameBytes(Name), Name);
    if (Identity->NameCopy == nullptr) {
      return EFI_OUT_OF_RESOURCES;
    }
    Name = static_cast<UINT8 *>(Identity->NameCopy);
  }
  Identity->Name = reinterpret_cast<CHAR16 *>(Name);
  return EFI_SUCCESS;
}

void CloseVariableIdentity(VariableIdentity *Identity) {
  if (Identity->NameCopy != nullptr) {
    ReleaseBuffer(Identity->NameCopy);
    Identity->NameCopy = nullptr;
  }
}
