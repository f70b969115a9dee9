// Set slots. DirectSet8 is the DirectSetBool operation and Set8 the SetBool operation: one-byte
// writes that store the byte unchanged.
#pragma once

#include <uefi/uefi.h>

EFI_STATUS EFIAPI DirectSetBool(UINTN TokenNumber, BOOLEAN Value);
EFI_STATUS EFIAPI DirectSet16(UINTN TokenNumber, UINT16 Value);
EFI_STATUS EFIAPI DirectSet32(UINTN TokenNumber, UINT32 Value);
EFI_STATUS EFIAPI DirectSet64(UINTN TokenNumber, UINT64 Value);
EFI_STATUS EFIAPI DirectSetPtr(UINTN TokenNumber, UINTN *SizeOfBuffer, void *Buffer);
EFI_STATUS EFIAPI SetBool(const EFI_GUID *Guid, UINTN TokenNumber, BOOLEAN Value);
EFI_STATUS EFIAPI Set16(const EFI_GUID *Guid, UINTN TokenNumber, UINT16 Value);
EFI_STATUS EFIAPI Set32(const EFI_GUID *Guid, UINTN TokenNumber, UINT32 Value);
EFI_STATUS EFIAPI Set64(const EFI_GUID *Guid, UINTN TokenNumber, UINT64 Value);
EFI_STATUS EFIAPI SetPtr(const EFI_GUID *Guid, UINTN TokenNumber, UINTN *SizeOfBuffer, void *Buffer);
