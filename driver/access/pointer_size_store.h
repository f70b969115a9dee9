// Storing a pointer token's current size in its SizeArray group.
#pragma once

#include <pcdb_format/token_numbers.h>

#include <uefi/base.h>

// TRUE when *Size was stored as the current size. FALSE for a VPD token (its size is fixed), for a
// token without size entries (one with a ValueWidth), and for a size above the maximum, which is
// then written into *Size.
[[nodiscard]] BOOLEAN StorePointerSize(GlobalTokenIndex Index, UINTN *Size);
