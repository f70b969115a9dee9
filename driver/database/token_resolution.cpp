#include "database/token_resolution.h"

#include <pcdb_format/image_format.h>
#include "database/driver_state.h"
#include "database/lookup_index.h"

namespace {

constexpr UINT32 KindSkuBits = KindSku << StorageKindShift;

UINT64 ActiveSkuId() { return TokenImage(ImageChoice::Dxe).ActiveSkuId(); }

// The token carrying (GUID index, external number) in one image's ExternalMap, first match, or 0:
// the index holds the first GuidArray entry of each GUID and the first map entry of each pair.
GlobalTokenNumber SearchExternalMap(ImageChoice Image, const EFI_GUID *SpaceGuid, UINT32 Number) {
  UINTN GuidIndex = 0;
  if (!IndexedGuidIndex(Image, SpaceGuid, &GuidIndex)) return GlobalTokenNumber{0};
  const ImageView View = TokenImage(Image);
  const UINTN Entry = IndexedPairEntry(Image, GuidIndex, Number);
  if (Entry == View.ExternalTokenCount()) return GlobalTokenNumber{0};
  // Map entries hold global token numbers, so the DXE image's already include the PEI count.
  return GlobalTokenNumber{View.MapTokenAt(Entry)};
}

}  // namespace

BOOLEAN IsPlainTokenNumber(GlobalTokenNumber Token) {
  const UINTN PeiCount = DriverState.PeiTokenCount;
  if (Token.Value >= 1 && Token.Value <= DriverState.PeiPlainTokenCount) return TRUE;
  return Token.Value > PeiCount && Token.Value - PeiCount <= DriverState.DxePlainTokenCount;
}

GlobalTokenNumber MapExternalToken(const EFI_GUID *SpaceGuid, UINTN ExternalNumber) {
  const UINT32 Number = static_cast<UINT32>(ExternalNumber);
  if (!DriverState.PeiImageEmpty) {
    const GlobalTokenNumber Token = SearchExternalMap(ImageChoice::Pei, SpaceGuid, Number);
    if (Token.Value != 0) return Token;
  }
  return SearchExternalMap(ImageChoice::Dxe, SpaceGuid, Number);
}

UINT32 ResolveTokenWord(ImageChoice Image, GlobalTokenNumber Token) {
  const UINT32 Word = StoredTokenWord(Image, LocateToken(Token).Local);
  if (!HasKindSku(Word)) {
    // A nibble outside the five kinds (a malformed image) locates nothing: the word 0 names no value.
    return IsValueKind(StorageKindOf(Word)) ? Word : 0;
  }
  // A per-SKU KindData pointer value occupies its maximum size in the value area.
  UINTN ElementSize = ValueWidthOf(Word);
  if (ElementSize == 0) (void)QueryPointerSize(IndexOfToken(Token), &ElementSize);
  return SelectSkuWord(Word & ~KindSkuBits, ElementSize, Image);
}

UINT32 SelectSkuWord(UINT32 Word, UINT64 ElementSize, ImageChoice Image) {
  const ImageView View = TokenImage(Image);
  const UINT32 Record = RecordOffsetOf(Word);
  const UINT32 ValuesOffset = View.SkuValuesOffset(Record);
  const SkuIdListView List = View.SkuList(Record);

  UINT64 Position = List.Find(ActiveSkuId());
  // The fallback is the position of the default SKU (id 0), wherever it is listed.
  if (Position == NoSkuPosition) Position = List.Find(0);
  // With neither listed no element is defined: the word 0 names no value (offset 0 is the header).
  if (Position == NoSkuPosition) return 0;

  const UINT32 Kind = StorageKindOf(Word);
  if (!IsValueKind(Kind)) return 0;
  const UINT64 Size = SkuElementSize(Kind, ElementSize);
  UINT64 Offset = 0;
  // Coverage: a 64-bit SKU position bounded by the list's place in the span, times an element size
  // of at most 8 bytes, stays far below UINTN's range.
  // GCOVR_EXCL_BR_START
  if (__builtin_mul_overflow(Position, Size, &Offset) || __builtin_add_overflow(Offset, ValuesOffset, &Offset))
    return 0;  // GCOVR_EXCL_LINE
  // GCOVR_EXCL_BR_STOP
  // An element that a RecordOffset cannot express (bit 20 or bits 24 and up) is not composed into
  // a word that would name some other place.
  if (!IsRecordOffset(Offset)) return 0;
  return (Kind << StorageKindShift) | (Word & (ValueWidthMask | BooleanMarkBit)) | static_cast<UINT32>(Offset);
}

SkuIdListView LocateSkuIdList(ImageChoice Image, LocalTokenIndex Local) {
  return TokenImage(Image).SkuList(RecordOffsetOf(StoredTokenWord(Image, Local)));
}

UINT64 SizeGroupEntries(UINT32 Word, ImageChoice Image, LocalTokenIndex Local) {
  // Only a per-SKU pointer token's group depends on its list.
  const BOOLEAN CountsSkus = ValueWidthOf(Word) == 0 && HasKindSku(Word) && !HasKindVpd(Word);
  return SizeGroupEntryCount(Word, CountsSkus ? LocateSkuIdList(Image, Local).Count() : 0);
}

// The sum of the groups of all earlier tokens, which start-up has summed once for every token.
UINT64 LocateSizeEntries(ImageChoice Image, LocalTokenIndex Local) { return IndexedSizeEntries(Image, Local); }

UINT64 ActiveSkuPosition(ImageChoice Image, LocalTokenIndex Local) {
  return LocateSkuIdList(Image, Local).Find(ActiveSkuId());
}

UINTN QueryPointerSize(GlobalTokenIndex Index, UINTN *MaxSize) {
  const TokenLocation Token = LocateToken(NumberOfToken(Index));
  const UINT32 Word = StoredTokenWord(Token.Image, Token.Local);
  const ImageView View = TokenImage(Token.Image);
  const UINT64 First = LocateSizeEntries(Token.Image, Token.Local);

  *MaxSize = View.SizeEntry(First);
  // A VPD value cannot change, so its one size is both the maximum and the current size.
  if (HasKindVpd(Word)) return *MaxSize;
  UINT64 Current = First + 1;
  if (HasKindSku(Word)) {
    // Unlike value selection, an unlisted active SKU falls back to the SKU listed first, not to id 0.
    const UINT64 Position = ActiveSkuPosition(Token.Image, Token.Local);
    if (Position != NoSkuPosition) Current += Position;
  }
  return View.SizeEntry(Current);
}

UINTN TokenValueSize(GlobalTokenNumber Token) {
  const TokenLocation Location = LocateToken(Token);
  const UINTN Width = ValueWidthOf(StoredTokenWord(Location.Image, Location.Local));
  if (Width != 0) return Width;
  UINTN MaxSize = 0;
  return QueryPointerSize(IndexOfToken(Token), &MaxSize);
}
