// Enumeration, information and SKU slots.
#pragma once

#include <uefi/uefi.h>

// Declares the catalogue's entry points: GetInfo and DirectGetInfo share one query, and SetSku
// changes the id that GetSku returns.
EFI_STATUS EFIAPI GetNextToken(const EFI_GUID *Guid, UINTN *TokenNumber);
EFI_STATUS EFIAPI GetNextTokenSpace(const EFI_GUID **Guid);
EFI_STATUS EFIAPI GetInfo(const EFI_GUID *Guid, UINTN TokenNumber, EFI_PCD_INFO *Info);
EFI_STATUS EFIAPI DirectGetInfo(UINTN TokenNumber, EFI_PCD_INFO *Info);
UINTN EFIAPI GetSku(void);
void EFIAPI SetSku(UINTN SkuId);
