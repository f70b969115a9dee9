// The UEFI variable that a VariableRecord names, in the form the variable services take.
#pragma once

#include <pcdb_format/image_view.h>

#include <uefi/uefi.h>

struct VariableIdentity {
  // Copied out of the GuidArray: image entries need no alignment, a service argument does.
  EFI_GUID VendorGuid;
  // The name in the string pool, or a pool copy of it when the string-pool address is odd.
  CHAR16 *Name;
  void *NameCopy;  // the copy to give back, or NULL
  UINTN FieldOffset;
  UINT32 Attributes;
};

// Fills Identity from the record at RecordPlace. EFI_OUT_OF_RESOURCES when the name needs a copy
// and the pool has none to give.
[[nodiscard]] EFI_STATUS OpenVariableIdentity(const ImageView &View, UINT32 RecordPlace, VariableIdentity *Identity);
void CloseVariableIdentity(VariableIdentity *Identity);
