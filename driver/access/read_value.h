// Value reads: a pointer to a token's value bytes, by token number or by (space GUID, external
// number).
#pragma once

#include <uefi/uefi.h>

// Size: 0 for a pointer read, else the bytes the caller will load (1, 2, 4 or 8); it matters only
// for HII-backed tokens. NULL for a number or pair that names no token and for an effective word
// that names no value.
void *ReadValue(UINTN TokenNumber, UINTN Size);
void *ReadExternalValue(const EFI_GUID *SpaceGuid, UINTN ExternalNumber, UINTN Size);

// As ReadValue for a typed load of Size bytes (1, 2, 4 or 8). *Loadable
// receives how many of them lie in the value's storage: Size, or fewer when the token's own size
// (its width, or a pointer token's maximum size) is smaller; 0 with a NULL result. The caller
// loads only those and zero-extends the rest, so a mismatched width never reads past the value.
void *ReadTypedValue(UINTN TokenNumber, UINTN Size, UINTN *Loadable);
