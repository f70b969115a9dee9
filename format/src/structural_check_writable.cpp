// The ranges of an image that the driver changes at run time, by the same reading of the stored
// words as the structural check: writes of KindData values and string buffers (bounded by the
// token's width or maximum size), the current size that a pointer write records, and the value
// storage that a read of an HII token fills from its variable.
#include <pcdb_format/image_view.h>
#include <pcdb_format/structural_check.h>

namespace {

struct Walk {
  const ImageView &View;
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
// The check has placed every element inside the span, below 16 MiB.
void EmitElement(Walk &W, UINT32 Kind, UINT64 Offset, UINT64 ValueSize, UINT32 LocalIndex) {
  const ImageView &View = W.View;
  const UINT32 Place = static_cast<UINT32>(Offset);
  // Coverage: the caller passes only the four writable kinds, so the default is never taken.
  switch (Kind) {  // GCOVR_EXCL_BR_LINE
    case KindData:
      Emit(W, WritableValue, Offset, ValueSize, LocalIndex);
      return;
    case KindString:
      Emit(W, WritableValue, View.PoolPlace(View.OffsetFieldAt(Place)), ValueSize, LocalIndex);
      return;
    case KindHii:
      Emit(W, WritableValue, View.VariableDefaultAt(Place), ValueSize, LocalIndex);
      return;
    case KindHiiString: {
      const UINT32 Field = View.VariableDefaultAt(Place);
      Emit(W, WritableValue, View.PoolPlace(View.OffsetFieldAt(Field)), ValueSize, LocalIndex);
      return;
    }
    default:   // GCOVR_EXCL_LINE
      return;  // GCOVR_EXCL_LINE: VPD values lie outside the image; other kinds hold no value
  }
}

void EmitToken(Walk &W, UINT32 Word, UINT32 LocalIndex, UINT64 *NextSizeEntry) {
  const ImageView &View = W.View;
  const UINT32 Kind = StorageKindOf(Word) & ~KindSku;
  const UINT32 Record = RecordOffsetOf(Word);
  UINT64 Values = Record, Count = 1;
  if (HasKindSku(Word)) {
    Values = View.SkuValuesOffset(Record);
    Count = View.SkuList(Record).Count();
  }
  UINT64 ValueSize = ValueWidthOf(Word);
  if (ValueSize == 0) {
    const UINT64 Entries = SizeGroupEntryCount(Word, Count);
    const UINT64 First = View.SizeEntryPlace(*NextSizeEntry);
    ValueSize = View.SizeEntry(*NextSizeEntry);
    *NextSizeEntry += Entries;
    // A pointer write records its size in entry 1, or in the active SKU's entry; a VPD token's
    // entries are only read.
    if (!HasKindVpd(Word))
      Emit(W, WritableCurrentSizes, First + SizeEntrySize, (Entries - 1) * SizeEntrySize, LocalIndex);
  }
  if (Kind == KindData && HasKindSku(Word)) {
    // The values are one run; the count is bounded by the span, so the product stays in 64 bits.
    Emit(W, WritableValue, Values, Count * ValueSize, LocalIndex);
    return;
  }
  if (Kind != KindData && Kind != KindString && Kind != KindHii && Kind != KindHiiString) return;
  const UINT64 Step = SkuElementSize(Kind, ValueSize);
  for (UINT64 Position = 0; Position < Count && !W.Stop; ++Position) {
    EmitElement(W, Kind, Values + Position * Step, ValueSize, LocalIndex);
  }
}

}  // namespace

void ForEachWritableRange(const StructuralImage &Image, WritableRangeSink Sink, void *Context) {
  // Handed out only for an image that passed the check; the walk never writes.
  const ImageView View(const_cast<UINT8 *>(Image.Bytes), Image.Span);
  Walk W = {View, Sink, Context, FALSE};
  UINT64 NextSizeEntry = 0;
  const UINT32 TokenCount = View.TokenCount();
  for (LocalTokenIndex Local = {0}; Local.Value < TokenCount && !W.Stop; ++Local.Value) {
    EmitToken(W, View.TokenWord(Local), Local.Value, &NextSizeEntry);
  }
}
