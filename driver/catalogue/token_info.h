// The information query behind GetInfo and DirectGetInfo: a token's type, size and name.
#pragma once

#include <pcdb_format/token_numbers.h>

#include <uefi/uefi.h>

// With a NULL Guid, TokenNumber is a plain token number (0 answers as an empty UINT8 token);
// with a Guid, an external number of that space (0 answers with the space name alone). Info is
// written only on success.
[[nodiscard]] EFI_STATUS FillTokenInfo(const EFI_GUID *Guid, UINTN TokenNumber, EFI_PCD_INFO *Info);
// The lookup of (Guid, ExternalNumber) in one image's ExternalMap.
[[nodiscard]] EFI_STATUS FillExternalTokenInfo(ImageChoice Image, const EFI_GUID *Guid, UINTN ExternalNumber,
                                               EFI_PCD_INFO *Info);
// The EFI_PCD_TYPE of a TokenWord's ValueWidth and BooleanMark.
EFI_PCD_TYPE MapPcdType(UINT32 TokenWord);
