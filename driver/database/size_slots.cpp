#include "database/size_slots.h"

#include "database/token_resolution.h"

// A number outside 1..TokenTotal (the 0 of an unmapped pair among them) names no token: its size
// is 0, answered before any image is read.
UINTN EFIAPI DirectGetSize(UINTN TokenNumber) {
  if (!IsTokenNumber(TokenNumber)) return 0;
  return TokenValueSize(GlobalTokenNumber{TokenNumber});
}

UINTN EFIAPI GetSize(const EFI_GUID *Guid, UINTN TokenNumber) {
  const GlobalTokenNumber Token = MapExternalToken(Guid, TokenNumber);
  if (!IsTokenNumber(Token.Value)) return 0;
  return TokenValueSize(Token);
}
