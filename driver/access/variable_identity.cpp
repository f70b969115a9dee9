/*
 * Turns a variable record into the GUID, name, field offset and attributes that a variable call
 * takes. The open may leave a pool copy of the name in Identity, so a successful open is paired
 * with a close once Name is no longer used.
 */
#include "access/variable_identity.h"

#include "database/variable_record.h"
#include "platform/bytes.h"
#include "platform/pool.h"

EFI_STATUS OpenVariableIdentity(const ImageView &View, UINT32 RecordPlace, VariableIdentity *Identity) {
  CopyBytes(&Identity->VendorGuid, View.VariableVendorGuid(RecordPlace), sizeof(EFI_GUID));
  Identity->FieldOffset = View.VariableFieldOffsetAt(RecordPlace);
  Identity->Attributes = View.VariableAttributesAt(RecordPlace);
  // Set before the first exit, so a close after a failed or copy-free open releases nothing.
  Identity->NameCopy = nullptr;
  UINT8 *Name = View.VariableName(RecordPlace);
  if (reinterpret_cast<UINTN>(Name) % alignof(CHAR16) != 0) {
    // The variable services read the name as CHAR16 units, which must be aligned.
    Identity->NameCopy = AllocateCopiedBuffer(VariableNameBytes(Name), Name);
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
