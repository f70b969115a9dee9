#include "database/token_resolution.h"

#include "database/image_format.h"
#include "database/lookup_index.h"
#include "database/driver_state.h"

namespace {

constexpr UINTN NoPosition = ~static_cast<UINTN>(0);
constexpr UINT32 KindSkuBits = KindSku << StorageKindShift;

// The position of the first Id in a SkuIdList (u64 count, then the ids), or NoPosition.
UINTN FindSkuId(const UINT8 *List, UINT64 Id) {
  const UINT64 Count = LoadU64(List);
  const UINT8 *Ids = List + SkuIdListCountSize;
  for (UINT64 Position = 0; Position < Count; ++Position) {
    if (LoadU64(Ids + Position * sizeof(UINT64)) == Id) return static_cast<UINTN>(Position);
  }
  return NoPosition;
}

UINT64 ActiveSkuId() { return ActiveSkuIdOf(DriverState.DxeImage); }

// The five kinds that locate a value; any other nibble without KindSku is a malformed image.
BOOLEAN IsValueKind(UINT32 Kind) {
  return Kind == KindData || Kind == KindString || Kind == KindVpd || Kind == KindHii || Kind == KindHiiString;
}

// Size of one per-SKU element of one of the five kinds.
UINTN SkuElementSize(UINT32 Kind, UINTN DataElementSize) {
  if (Kind == KindData) return DataElementSize;
  if (Kind == KindString || Kind == KindVpd) return sizeof(UINT32);
  return VariableRecordSize;
}

// The token carrying (GUID index, external number) in one image's ExternalMap, first match, or 0:
// the index holds the first GuidArray entry of each GUID and the first map entry of each pair.
UINTN SearchExternalMap(BOOLEAN InPei, const EFI_GUID *SpaceGuid, UINT32 Number) {
  UINTN GuidIndex = 0;
  if (!IndexedGuidIndex(InPei, SpaceGuid, &GuidIndex)) return 0;
  const UINT8 *Image = TokenImage(InPei);
  const UINTN Entry = IndexedPairEntry(InPei, GuidIndex, Number);
  if (Entry == ExternalTokenCountOf(Image)) return 0;
  // Map entries hold global token numbers, so the DXE image's already include the PEI count.
  return LoadU16(Image + ExternalMapOffsetOf(Image) + Entry * ExternalMapEntrySize + MapToken);
}

}  // namespace

BOOLEAN IsTokenNumber(UINTN TokenNumber) { return TokenNumber >= 1 && TokenNumber <= DriverState.TokenTotal; }

BOOLEAN IsPlainTokenNumber(UINTN TokenNumber) {
  const UINTN PeiCount = DriverState.PeiTokenCount;
  if (TokenNumber >= 1 && TokenNumber <= DriverState.PeiPlainTokenCount) return TRUE;
  return TokenNumber > PeiCount && TokenNumber - PeiCount <= DriverState.DxePlainTokenCount;
}

BOOLEAN TokenInPei(UINTN TokenNumber) { return TokenNumber <= DriverState.PeiTokenCount; }

UINT8 *TokenImage(BOOLEAN InPei) { return InPei ? DriverState.PeiImage : DriverState.DxeImage; }

UINTN LocalIndexOf(UINTN TokenNumber) {
  return TokenInPei(TokenNumber) ? TokenNumber - 1 : TokenNumber - 1 - DriverState.PeiTokenCount;
}

UINT32 StoredTokenWord(BOOLEAN InPei, UINTN LocalIndex) {
  const UINT8 *Image = TokenImage(InPei);
  return LoadU32(Image + TokenWordArrayOffsetOf(Image) + LocalIndex * sizeof(UINT32));
}

UINTN MapExternalToken(const EFI_GUID *SpaceGuid, UINTN ExternalNumber) {
  const UINT32 Number = static_cast<UINT32>(ExternalNumber);
  if (!DriverState.PeiImageEmpty) {
    const UINTN Token = SearchExternalMap(TRUE, SpaceGuid, Number);
    if (Token != 0) return Token;
  }
  return SearchExternalMap(FALSE, SpaceGuid, Number);
}

UINT32 ResolveTokenWord(BOOLEAN InPei, UINTN TokenNumber) {
  const UINTN LocalIndex = InPei ? TokenNumber - 1 : TokenNumber - 1 - DriverState.PeiTokenCount;
  const UINT32 Word = StoredTokenWord(InPei, LocalIndex);
  if (!HasKindSku(Word)) {
    // A nibble outside the five kinds (a malformed image) locates nothing: the word 0 names no value.
    return IsValueKind(StorageKindOf(Word)) ? Word : 0;
  }
  // A per-SKU KindData pointer value occupies its maximum size in the value area.
  UINTN ElementSize = ValueWidthOf(Word);
  if (ElementSize == 0) (void)QueryPointerSize(TokenNumber - 1, &ElementSize);
  return SelectSkuWord(Word & ~KindSkuBits, ElementSize, InPei);
}

UINT32 SelectSkuWord(UINT32 Word, UINTN ElementSize, BOOLEAN InPei) {
  const UINT8 *Image = TokenImage(InPei);
  const UINT8 *Record = Image + RecordOffsetOf(Word);
  const UINT32 ValuesOffset = LoadU32(Record + SkuRecordValuesOffset);
  const UINT8 *List = Image + LoadU32(Record + SkuRecordSkuIdListOffset);

  UINTN Position = FindSkuId(List, ActiveSkuId());
  // The fallback is the position of the default SKU (id 0), wherever it is listed.
  if (Position == NoPosition) Position = FindSkuId(List, 0);
  // With neither listed no element is defined: the word 0 names no value (offset 0 is the header).
  if (Position == NoPosition) return 0;

  const UINT32 Kind = StorageKindOf(Word);
  if (!IsValueKind(Kind)) return 0;
  const UINTN Size = SkuElementSize(Kind, ElementSize);
  UINTN Offset = 0;
  if (__builtin_mul_overflow(Position, Size, &Offset) || __builtin_add_overflow(Offset, ValuesOffset, &Offset))
    return 0;
  // An element that a RecordOffset cannot express (bit 20 or bits 24 and up) is not composed into
  // a word that would name some other place.
  if ((Offset & ~static_cast<UINTN>(RecordOffsetMask)) != 0) return 0;
  return (Kind << StorageKindShift) | (Word & (ValueWidthMask | BooleanMarkBit)) | static_cast<UINT32>(Offset);
}

const UINT8 *LocateSkuIdList(UINTN LocalIndex, BOOLEAN InPei) {
  const UINT8 *Image = TokenImage(InPei);
  const UINT8 *Record = Image + RecordOffsetOf(StoredTokenWord(InPei, LocalIndex));
  return Image + LoadU32(Record + SkuRecordSkuIdListOffset);
}

UINTN SizeGroupEntries(UINT32 Word, UINTN LocalIndex, BOOLEAN InPei) {
  if (ValueWidthOf(Word) != 0) return 0;
  if (HasKindVpd(Word)) return 2;
  if (HasKindSku(Word)) return 1 + static_cast<UINTN>(LoadU64(LocateSkuIdList(LocalIndex, InPei)));
  return 2;
}

// The sum of the groups of all earlier tokens, which start-up has summed once for every token.
UINTN LocateSizeEntries(UINTN LocalIndex, BOOLEAN InPei) { return IndexedSizeEntries(InPei, LocalIndex); }

UINTN QueryPointerSize(UINTN TokenIndex, UINTN *MaxSize) {
  const BOOLEAN InPei = TokenIndex < DriverState.PeiTokenCount;
  const UINTN LocalIndex = InPei ? TokenIndex : TokenIndex - DriverState.PeiTokenCount;
  const UINT32 Word = StoredTokenWord(InPei, LocalIndex);
  const UINT8 *Image = TokenImage(InPei);
  const UINT8 *Entries = Image + SizeArrayOffsetOf(Image);
  const UINTN First = LocateSizeEntries(LocalIndex, InPei);

  *MaxSize = LoadU16(Entries + First * SizeEntrySize);
  // A VPD value cannot change, so its one size is both the maximum and the current size.
  if (HasKindVpd(Word)) return *MaxSize;
  UINTN Current = First + 1;
  if (HasKindSku(Word)) {
    // Unlike value selection, an unlisted active SKU falls back to the SKU listed first, not to id 0.
    const UINTN Position = FindSkuId(LocateSkuIdList(LocalIndex, InPei), ActiveSkuId());
    if (Position != NoPosition) Current += Position;
  }
  return LoadU16(Entries + Current * SizeEntrySize);
}

UINTN TokenValueSize(UINTN TokenNumber) {
  const BOOLEAN InPei = TokenInPei(TokenNumber);
  const UINT32 Word = StoredTokenWord(InPei, LocalIndexOf(TokenNumber));
  const UINTN Width = ValueWidthOf(Word);
  if (Width != 0) return Width;
  UINTN MaxSize = 0;
  return QueryPointerSize(TokenNumber - 1, &MaxSize);
}
