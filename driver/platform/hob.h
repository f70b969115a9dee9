// The PI HOB list walk.
#pragma once

#include <uefi/uefi.h>

const void *FindNextHob(UINT16 Type, const void *Start);
const void *FindNextGuidHob(const EFI_GUID *Guid, const void *Start);
// NULL when the HOB list is absent (FirstHob NULL) or has no such HOB.
const void *FindFirstGuidHob(const EFI_GUID *Guid);
