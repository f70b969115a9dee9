// Value writes, by token number or by (space GUID, external number). The token's set callbacks run
// before the value is stored; the value is read from Data only after the last of them returned.
#pragma once

#include <uefi/uefi.h>

// PointerWrite: TRUE for the SetPtr slots (*Size in/out, up to the maximum size), FALSE for the
// typed slots (*Size must equal the token's size). Data and Size are not NULL (the slots refuse
// those); EFI_NOT_FOUND for a number or pair that names no token, before any callback runs.
[[nodiscard]] EFI_STATUS WriteValue(UINTN TokenNumber, void *Data, UINTN *Size, BOOLEAN PointerWrite);
[[nodiscard]] EFI_STATUS WriteExternalValue(const EFI_GUID *SpaceGuid, UINT32 ExternalNumber, void *Data, UINTN *Size,
                                            BOOLEAN PointerWrite);
