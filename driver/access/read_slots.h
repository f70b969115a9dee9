// Get slots. DirectGet8 is the DirectGetBool operation and Get8 the GetBool operation: one-byte
// reads that return the stored byte unchanged.
#pragma once

#include <uefi/uefi.h>

BOOLEAN EFIAPI DirectGetBool(UINTN TokenNumber);
UINT16 EFIAPI DirectGet16(UINTN TokenNumber);
UINT32 EFIAPI DirectGet32(UINTN TokenNumber);
UINT64 EFIAPI DirectGet64(UINTN TokenNumber);
void *EFIAPI DirectGetPtr(UINTN TokenNumber);
BOOLEAN EFIAPI GetBool(const EFI_GUID *Guid, UINTN TokenNumber);
UINT16 EFIAPI Get16(const EFI_GUID *Guid, UINTN TokenNumber);
UINT32 EFIAPI Get32(const EFI_GUID *Guid, UINTN TokenNumber);
UINT64 EFIAPI Get64(const EFI_GUID *Guid, UINTN TokenNumber);
void *EFIAPI GetPtr(const EFI_GUID *Guid, UINTN TokenNumber);
