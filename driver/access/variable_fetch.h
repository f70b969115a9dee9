// Reading a whole UEFI variable into pool memory.
#pragma once

#include <uefi/uefi.h>

// On EFI_SUCCESS, *Buffer is a pool buffer of *DataSize bytes holding the variable's data; the
// caller gives it back with ReleaseBuffer. On any other status nothing is handed out.
[[nodiscard]] EFI_STATUS FetchVariable(EFI_GUID *VendorGuid, CHAR16 *VariableName, void **Buffer, UINTN *DataSize);
