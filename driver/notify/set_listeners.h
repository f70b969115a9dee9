// The per-token set-callback lists, run by the write path before it stores a value.
#pragma once

#include "platform/list.h"

#include <uefi/uefi.h>

struct SetListener;

// Runs the callbacks of TokenNumber's list (TokenNumber must name a token). Called without the
// ServiceLock; each callback runs outside it.
void NotifySetListeners(UINT32 ExternalNumber, const EFI_GUID *Guid, UINTN TokenNumber, void *Data, UINTN DataSize);
