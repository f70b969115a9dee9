// GetSize slots (both protocols). Numbers and pairs that name no token give 0.
#pragma once

#include <uefi/uefi.h>

UINTN EFIAPI DirectGetSize(UINTN TokenNumber);
UINTN EFIAPI GetSize(const EFI_GUID *Guid, UINTN TokenNumber);
