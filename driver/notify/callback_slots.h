// Set-callback registration slots (both protocols).
#pragma once

#include <uefi/uefi.h>

// Registering the same callback twice for a token succeeds but keeps one registration, so one
// cancel ends it.
EFI_STATUS EFIAPI CallbackOnSet(const EFI_GUID *Guid, UINTN TokenNumber, EFI_PCD_PROTOCOL_CALLBACK CallBackFunction);
EFI_STATUS EFIAPI CancelCallback(const EFI_GUID *Guid, UINTN TokenNumber, EFI_PCD_PROTOCOL_CALLBACK CallBackFunction);
