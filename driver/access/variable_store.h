// Writing one token's field into the UEFI variable behind it.
#pragma once

#include <uefi/uefi.h>

// Patches DataSize bytes at FieldOffset of the variable, growing it when the field lies past its
// end, or creates it from the defaults of every token stored in it. Attributes 0 keeps the
// variable's own attributes (0x7 for a new one). The status is SetVariable's, or the first failure
// before it, in which case nothing was written. Attributes with EFI_VARIABLE_APPEND_WRITE are
// EFI_INVALID_PARAMETER: a field write replaces the variable's data.
[[nodiscard]] EFI_STATUS StoreVariableField(EFI_GUID *VendorGuid, CHAR16 *VariableName, UINT32 Attributes,
                                            const void *Data, UINTN DataSize, UINTN FieldOffset);
