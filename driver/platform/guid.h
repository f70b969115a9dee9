// GUID comparison and lookup.
#pragma once

#include <uefi/base.h>

// TRUE when the GUIDs are equal; a NULL b counts as the all-zero GUID. a must not be NULL.
BOOLEAN SameGuid(const EFI_GUID *a, const EFI_GUID *b);
// The first of the Length / 16 entries of Array equal to Guid (NULL finds the first all-zero
// entry), or NULL.
const EFI_GUID *FindGuidInArray(const void *Array, UINTN Length, const EFI_GUID *Guid);
