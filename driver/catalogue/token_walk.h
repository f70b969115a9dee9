// The token walks behind GetNextToken: the plain tokens by token number, and the external tokens
// of one token space in map order, PEI image first.
#pragma once

#include "catalogue/image_maps.h"

#include <uefi/uefi.h>

// The plain token after *TokenNumber (0 starts): the PEI band, then the DXE band.
[[nodiscard]] EFI_STATUS NextPlainToken(UINTN *TokenNumber);
// The external number of space Guid after *TokenNumber (0 starts), PEI part then DXE part; one
// call crosses from one part to the other.
[[nodiscard]] EFI_STATUS NextSpaceToken(const EFI_GUID *Guid, UINTN *TokenNumber);
// One image's step of the space walk. Entries that no lookup reaches are passed over: a repeat
// of an earlier entry's pair in the same map, and in the DXE step any pair that a non-empty PEI map
// also carries, since lookups answer those from there. Start-up has linked each entry to the next
// one a walk yields (database/lookup_index.h).
[[nodiscard]] EFI_STATUS NextExternalToken(const EFI_GUID *Guid, UINTN *TokenNumber, const ImageMaps &Maps);
