#include "access/pointer_size_store.h"

#include "database/image_format.h"
#include "database/token_resolution.h"
#include "database/driver_state.h"

namespace {

// The position of the active SKU in a SKU token's list; 0 (the SKU listed first) when it is not
// listed. QueryPointerSize reads the current size from the same entry.
UINTN ActiveSkuPosition(UINTN LocalIndex, BOOLEAN InPei) {
  const UINT8 *List = LocateSkuIdList(LocalIndex, InPei);
  const UINT64 Count = LoadU64(List);
  const UINT64 Active = ActiveSkuIdOf(DriverState.DxeImage);
  for (UINT64 i = 0; i < Count; ++i) {
    if (LoadU64(List + SkuIdListCountSize + i * sizeof(UINT64)) == Active) {
      return static_cast<UINTN>(i);
    }
  }
  return 0;
}

}  // namespace

BOOLEAN StorePointerSize(UINTN TokenIndex, UINTN *Size) {
  const BOOLEAN InPei = TokenIndex < DriverState.PeiTokenCount;
  UINT8 *Image = TokenImage(InPei);
  const UINTN LocalIndex = LocalIndexOf(TokenIndex + 1);
  const UINT32 Word = StoredTokenWord(InPei, LocalIndex);
  if (HasKindVpd(Word) || ValueWidthOf(Word) != 0) {
    // A token with a ValueWidth owns no entries: the ones after its place belong to another token.
    return FALSE;
  }
  const UINTN First = LocateSizeEntries(LocalIndex, InPei);
  UINT8 *Entries = Image + SizeArrayOffsetOf(Image);
  const UINT16 Maximum = LoadU16(Entries + First * SizeEntrySize);
  if (*Size > Maximum) {
    *Size = Maximum;
    return FALSE;
  }
  UINTN Current = First + 1;
  if (HasKindSku(Word)) {
    Current += ActiveSkuPosition(LocalIndex, InPei);
  }
  StoreU16(Entries + Current * SizeEntrySize, static_cast<UINT16>(*Size));
  return TRUE;
}
