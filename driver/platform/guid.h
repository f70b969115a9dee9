// GUID comparison.
#pragma once

#include <uefi/base.h>

// TRUE when the GUIDs are equal; a NULL b counts as the all-zero GUID. a must not be NULL.
BOOLEAN SameGuid(const EFI_GUID *a, const EFI_GUID *b);
