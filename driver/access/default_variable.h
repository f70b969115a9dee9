// Composing a variable that does not exist yet from the defaults of every token stored in it.
#pragma once

#include <uefi/uefi.h>

// *Size: the bytes that the fields of every HII-backed token of this vendor GUID and name (both
// images, current SKU) span. With a Buffer of at least that size, each token's default is copied
// to its field, later tokens over earlier ones; bytes no token covers are left as they were.
void BuildDefaultVariable(const EFI_GUID *VendorGuid, const CHAR16 *VariableName, UINTN *Size, UINT8 *Buffer);
