#include "access/pointer_size_store.h"

#include "database/token_resolution.h"

BOOLEAN StorePointerSize(GlobalTokenIndex Index, UINTN *Size) {
  const TokenLocation Token = LocateToken(NumberOfToken(Index));
  const ImageView View = TokenImage(Token.Image);
  const UINT32 Word = View.TokenWord(Token.Local);
  if (HasKindVpd(Word) || ValueWidthOf(Word) != 0) {
    // A token with a ValueWidth owns no entries: the ones after its place belong to another token.
    return FALSE;
  }
  const UINT64 First = LocateSizeEntries(Token.Image, Token.Local);
  const UINT16 Maximum = View.SizeEntry(First);
  if (*Size > Maximum) {
    *Size = Maximum;
    return FALSE;
  }
  UINT64 Current = First + 1;
  if (HasKindSku(Word)) {
    // QueryPointerSize reads the current size from the same entry: the active SKU's, or the one
    // of the SKU listed first when the active SKU is not listed.
    const UINT64 Position = ActiveSkuPosition(Token.Image, Token.Local);
    if (Position != NoSkuPosition) Current += Position;
  }
  View.StoreSizeEntry(Current, static_cast<UINT16>(*Size));
  return TRUE;
}
