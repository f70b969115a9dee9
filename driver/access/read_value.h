// Value reads: a pointer to a token's value bytes, by token number or by (space GUID, external
// number).
#pragma once

#include <uefi/uefi.h>

// Size: 0 for a pointer read, else the bytes the caller will load (1, 2, 4 or 8); it matters only
// for HII-backed tokens. NULL for a number or pair that names no token and for an effective word
// that names no value.
void *ReadValue(UINTN TokenNumber, UINTN Size);
void *ReadExternalValue(const EFI_GUID *SpaceGuid, UINTN ExternalNumber, UINTN Size);
