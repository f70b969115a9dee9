// What the description says a token reads as, with the driver's SKU rules applied: the value of
// the active SKU, or of SKU 0 when the token does not list the active one; a pointer token's
// current size comes from the active SKU's entry, or from the SKU listed first.
#pragma once

#include "fixture/fixture.h"
#include "support/check.h"

#include <uefi/uefi.h>

namespace e2e {

UINTN Width(FixtureType Type);  // 0 for a pointer token
bool IsHii(const FixtureToken &Token);

// NULL when the token lists neither the SKU nor SKU 0.
const FixtureValue *ValueForSku(const FixtureToken &Token, UINT64 Sku);
UINTN SizeForSku(const FixtureToken &Token, UINT64 Sku);
UINT64 LittleEndian(const UINT8 *Bytes, UINTN Length);

// The token of that full name ("Space.Token"), or NULL.
const FixtureToken *FindToken(const char *FullName);
// The same for a check that needs the token: NULL, with the check failed, when it is missing.
const FixtureToken *Need(Check &C, const char *FullName);
const FixtureToken &LastToken();

// The number of tokens over both images (the fixture lists every token).
UINTN TokenTotal();

}  // namespace e2e
