// The ranges of an image that the driver changes at run time, by the same reading of the stored
// words as the structural check: writes of KindData values and string buffers (bounded by the
// token's width or maximum size), the current size that a pointer write records, and the value
// storage that a read of an HII token fills from its variable.
#include "database/image_format.h"
#include "database/structural_check.h"

namespace {

struct Walk {
  const UINT8 *Image;
  UINT64 StringPool;
  UINT64 SizeArray;
  WritableRangeSink Sink;
  void *Context;
  BOOLEAN Stop;
};

void Emit(Walk &W, WritableKind Kind, UINT64 Offset, UINT64 Length, UINT32 LocalIndex) {
  if (Length == 0 || W.Stop) return;
  const WritableRange Range = {Kind, Offset, Length, LocalIndex};
  W.Stop = !W.Sink(W.Context, &Range);
}

// The value that an element of one of the writable kinds at Offset holds, at the token's size.
void EmitElement(Walk &W, UINT32 Kind, UINT64 Offset, UINT64 ValueSize, UINT32 LocalIndex) {
  const UINT8 *Image = W.Image;
  // Coverage: the caller passes only the four writable kinds, so the default is never taken.
  switch (Kind) {  // GCOVR_EXCL_BR_LINE
    case KindData:
      Emit(W, WritableValue, Offset, ValueSize, LocalIndex);
      return;
    case KindString:
      Emit(W, WritableValue, W.StringPool + LoadU32(Image + Offset), ValueSize, LocalIndex);
      return;
    case KindHii:
      Emit(W, WritableValue, LoadU32(Image + Offset + VariableDefaultOffset), ValueSize, LocalIndex);
      return;
    case KindHiiString: {
      const UINT64 Field = LoadU32(Image + Offset + VariableDefaultOffset);
      Emit(W, WritableValue, W.StringPool + LoadU32(Image + Field), ValueSize, LocalIndex);
      return;
    }
    default:     // GCOVR_EXCL_LINE
      return;    // GCOVR_EXCL_LINE: VPD values lie outside the image; other kinds hold no value
  }
}

UINT64 StepOf(UINT32 Kind, UINT64 ValueSize) {
  if (Kind == KindData) return ValueSize;
  if (Kind == KindString) return sizeof(UINT32);
  return VariableRecordSize;
}

void EmitToken(Walk &W, UINT32 Word, UINT32 LocalIndex, UINT64 *NextSizeEntry) {
  const UINT8 *Image = W.Image;
  const UINT32 Kind = StorageKindOf(Word) & ~KindSku;
  const UINT64 Record = RecordOffsetOf(Word);
  UINT64 Values = Record, Count = 1;
  if (HasKindSku(Word)) {
    Values = LoadU32(Image + Record + SkuRecordValuesOffset);
    Count = LoadU64(Image + LoadU32(Image + Record + SkuRecordSkuIdListOffset));
  }
  UINT64 ValueSize = ValueWidthOf(Word);
  if (ValueSize == 0) {
    const UINT64 Entries = HasKindVpd(Word) || !HasKindSku(Word) ? 2 : 1 + Count;
    const UINT64 First = W.SizeArray + *NextSizeEntry * SizeEntrySize;
    *NextSizeEntry += Entries;
    ValueSize = LoadU16(Image + First);
    // A pointer write records its size in entry 1, or in the active SKU's entry; a VPD token's
    // entries are only read.
    if (!HasKindVpd(Word)) Emit(W, WritableCurrentSizes, First + SizeEntrySize, (Entries - 1) * SizeEntrySize, LocalIndex);
  }
  if (Kind == KindData && HasKindSku(Word)) {
    // The values are one run; the count is bounded by the span, so the product stays in 64 bits.
    Emit(W, WritableValue, Values, Count * ValueSize, LocalIndex);
    return;
  }
  if (Kind != KindData && Kind != KindString && Kind != KindHii && Kind != KindHiiString) return;
  const UINT64 Step = StepOf(Kind, ValueSize);
  for (UINT64 Position = 0; Position < Count && !W.Stop; ++Position) {
    EmitElement(W, Kind, Values + Position * Step, ValueSize, LocalIndex);
  }
}

}  // namespace

void ForEachWritableRange(const StructuralImage &Image, WritableRangeSink Sink, void *Context) {
  const UINT8 *Bytes = Image.Bytes;
  Walk W = {Bytes, StringPoolOffsetOf(Bytes), SizeArrayOffsetOf(Bytes), Sink, Context, FALSE};
  const UINT8 *Words = Bytes + TokenWordArrayOffsetOf(Bytes);
  UINT64 NextSizeEntry = 0;
  const UINT32 TokenCount = TokenCountOf(Bytes);
  for (UINT32 LocalIndex = 0; LocalIndex < TokenCount && !W.Stop; ++LocalIndex) {
    EmitToken(W, LoadU32(Words + static_cast<UINT64>(LocalIndex) * sizeof(UINT32)), LocalIndex, &NextSizeEntry);
  }
}
