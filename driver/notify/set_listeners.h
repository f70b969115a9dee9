// The per-token set-callback lists, run by the write path before it stores a value.
#pragma once

#include <pcdb_format/token_numbers.h>
#include "platform/list.h"

#include <uefi/uefi.h>

struct SetListener;

// Each takes the ServiceLock for its whole run. TokenNumber is a token number when Guid is NULL, else an
// external number in the space Guid (low 32 bits). EFI_NOT_FOUND for a number or pair that names
// no token, before any list is touched.
[[nodiscard]] EFI_STATUS AddSetListener(UINTN TokenNumber, const EFI_GUID *Guid,
                                        EFI_PCD_PROTOCOL_CALLBACK CallBackFunction);
[[nodiscard]] EFI_STATUS RemoveSetListener(UINTN TokenNumber, const EFI_GUID *Guid,
                                           EFI_PCD_PROTOCOL_CALLBACK CallBackFunction);

// Runs the callbacks of Token's list (Token must name a token). Called without the ServiceLock;
// each callback runs outside it.
void NotifySetListeners(UINT32 ExternalNumber, const EFI_GUID *Guid, GlobalTokenNumber Token, void *Data,
                        UINTN DataSize);
