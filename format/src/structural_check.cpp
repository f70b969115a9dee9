#include <pcdb_format/structural_check.h>

#include <pcdb_format/image_view.h>
#include "structural_check_marks.h"

namespace {

// The view's gated form, with one hole: every range the check looks at passes here first. In the
// DXE image the header's ActiveSkuId is the hole: SetSku rewrites those bytes at run time, so no
// table, record or value that the driver follows or writes may overlap them, or it would change
// under the driver after the check.
class ImageGate {
 public:
  // The check never writes: the view's mutable bytes are not used.
  ImageGate(const UINT8 *Image, UINT64 Span) : View_(const_cast<UINT8 *>(Image), Span) {}

  const ImageView &View() const { return View_; }

  void ExcludeActiveSku() {
    HoleStart_ = HeaderActiveSkuId;
    HoleEnd_ = HeaderActiveSkuId + sizeof(UINT64);
  }

  // The rule that refuses Length bytes at Offset: Outside when they are not all inside the span,
  // RuleActiveSkuOverlap when they are but overlap the hole, RuleNone when they pass. Out of line:
  // inlined into each of its callers it would cost pcdb.efi more than its size limit leaves.
  __attribute__((noinline)) StructuralRule Refusal(UINT64 Offset, UINT64 Length, StructuralRule Outside) const {
    if (!View_.Contains(Offset, Length)) return Outside;
    return OverlapsHole(Offset, Length) ? RuleActiveSkuOverlap : RuleNone;
  }

  // Whether Length bytes at Offset pass: inside the span and clear of the hole.
  BOOLEAN Contains(UINT64 Offset, UINT64 Length) const {
    return View_.Contains(Offset, Length) && !OverlapsHole(Offset, Length);
  }

  BOOLEAN InHole(UINT64 Offset) const { return Offset >= HoleStart_ && Offset < HoleEnd_; }

  UINT64 Span() const { return View_.Span(); }

 private:
  BOOLEAN OverlapsHole(UINT64 Offset, UINT64 Length) const {
    return Length > 0 && Offset < HoleEnd_ && Offset + Length > HoleStart_;
  }

  ImageView View_;
  UINT64 HoleStart_ = 0;
  UINT64 HoleEnd_ = 0;
};

// The last NUL byte and the last NUL code unit at even and at odd offsets, found once by one
// backward scan: a string that starts at Offset ends inside the span exactly when a NUL of its
// own alignment lies at or after Offset. Each string then costs one comparison, so names that
// many records share are not scanned again for every record.
class StringEnds {
 public:
  explicit StringEnds(const ImageGate &Gate) {
    const ImageView &View = Gate.View();
    for (UINT64 At = Gate.Span(); At-- > 0 && !(HasNul_ && HasUnit_[0] && HasUnit_[1]);) {
      if (View.ByteAt(At) != 0 || Gate.InHole(At)) continue;  // a NUL that SetSku may overwrite ends nothing
      if (!HasNul_) {
        HasNul_ = TRUE;
        LastNul_ = At;
      }
      if (Gate.Contains(At, sizeof(CHAR16)) && View.ByteAt(At + 1) == 0 && !HasUnit_[At & 1]) {
        HasUnit_[At & 1] = TRUE;
        LastUnit_[At & 1] = At;
      }
    }
  }

  BOOLEAN AsciiEndsInside(UINT64 Offset) const { return HasNul_ && Offset <= LastNul_; }
  BOOLEAN Utf16EndsInside(UINT64 Offset) const { return HasUnit_[Offset & 1] && Offset <= LastUnit_[Offset & 1]; }

 private:
  BOOLEAN HasNul_ = FALSE;
  UINT64 LastNul_ = 0;
  BOOLEAN HasUnit_[2] = {FALSE, FALSE};
  UINT64 LastUnit_[2] = {0, 0};
};

struct CheckState {
  const ImageGate &Gate;
  const StringEnds &Ends;
  FollowedMarks &Marks;
  const ImageView &View;
  UINT32 TokenCount;
  UINT32 ExternalCount;
  UINT32 GuidCount;
  UINT32 FirstTokenNumber;
  StructuralFault *FirstFault;
  StructuralFaultSink Sink;
  void *SinkContext;
  BOOLEAN Failed;
  BOOLEAN Stop;  // the sink wants no more faults, or there is no sink
};

// Records a fault and always returns FALSE, so that a check can end with `return Report(...)`.
BOOLEAN Report(CheckState &S, StructuralRule Rule, UINT64 Offset, UINT32 LocalIndex) {
  const StructuralFault Fault = {Rule, Offset > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<UINT32>(Offset), LocalIndex};
  if (!S.Failed && S.FirstFault != nullptr) *S.FirstFault = Fault;
  S.Failed = TRUE;
  S.Stop = S.Sink == nullptr || !S.Sink(S.SinkContext, &Fault);
  return FALSE;
}

// The TokenWordArray lies inside the span (CheckTables).
UINT32 TokenWordAt(const CheckState &S, UINT32 LocalIndex) { return S.View.TokenWord(LocalTokenIndex{LocalIndex}); }

// A SkuIdList (u64 count, then the ids): RuleNone with its count through Count when it lies
// inside the span, else the rule that refuses it (Outside, or the hole's).
StructuralRule SkuListRefusal(const CheckState &S, UINT64 Offset, UINT64 *Count, StructuralRule Outside) {
  const StructuralRule CountRefusal = S.Gate.Refusal(Offset, SkuIdListCountSize, Outside);
  if (CountRefusal != RuleNone) return CountRefusal;
  *Count = SkuIdListView(S.View.At(Offset)).Count();
  // The count is bounded by the span before it is multiplied, so the product cannot overflow.
  if (*Count > S.Gate.Span() / SkuIdSize) return Outside;
  const StructuralRule IdsRefusal = S.Gate.Refusal(Offset + SkuIdListCountSize, *Count * SkuIdSize, Outside);
  if (IdsRefusal == RuleNone) S.Marks.MarkSkuIdList(Offset);
  return IdsRefusal;
}

// Reports the rule that refuses Length bytes at Offset, if any; TRUE when they pass.
BOOLEAN RangeInside(CheckState &S, UINT64 Offset, UINT64 Length, StructuralRule Outside, UINT32 LocalIndex) {
  const StructuralRule Refused = S.Gate.Refusal(Offset, Length, Outside);
  if (Refused == RuleNone) return TRUE;
  return Report(S, Refused, Offset, LocalIndex);
}

// The SkuRecord of a KindSku token and the SkuIdList it names: the value area's offset and the
// list's count, or FALSE with the fault reported.
BOOLEAN TokenSkuList(CheckState &S, UINT32 Word, UINT32 LocalIndex, UINT64 *Values, UINT64 *Count) {
  const UINT32 Record = RecordOffsetOf(Word);
  if (!RangeInside(S, Record, SkuRecordSize, RuleSkuRecordOutside, LocalIndex)) return FALSE;
  S.Marks.MarkRange(Record, SkuRecordSize);
  *Values = S.View.SkuValuesOffset(Record);
  const UINT64 List = S.View.SkuListOffset(Record);
  const StructuralRule Refused = SkuListRefusal(S, List, Count, RuleTokenSkuIdListOutside);
  if (Refused == RuleNone) return TRUE;
  return Report(S, Refused, List, LocalIndex);
}

// SizeArray entries owned by a token, by the driver's rule (SizeGroupEntryCount) on the stored
// word; only a per-SKU pointer token's group needs its list.
BOOLEAN SizeGroupEntries(CheckState &S, UINT32 Word, UINT32 LocalIndex, UINT64 *Entries) {
  UINT64 Values = 0, Count = 0;
  const BOOLEAN CountsSkus = ValueWidthOf(Word) == 0 && HasKindSku(Word) && !HasKindVpd(Word);
  *Entries = 0;
  if (CountsSkus && !TokenSkuList(S, Word, LocalIndex, &Values, &Count)) return FALSE;
  *Entries = SizeGroupEntryCount(Word, Count);
  return TRUE;
}

// A buffer of Size bytes at StringPool + the u32 at FieldOffset. The field is followed; the
// buffer is written.
BOOLEAN PoolBufferInside(CheckState &S, UINT64 FieldOffset, UINT64 Size, StructuralRule FieldRule,
                         StructuralRule BufferRule, UINT32 LocalIndex) {
  if (!RangeInside(S, FieldOffset, sizeof(UINT32), FieldRule, LocalIndex)) return FALSE;
  S.Marks.MarkRange(FieldOffset, sizeof(UINT32));
  const UINT64 Buffer = S.View.PoolPlace(S.View.OffsetFieldAt(static_cast<UINT32>(FieldOffset)));
  return RangeInside(S, Buffer, Size, BufferRule, LocalIndex);
}

BOOLEAN VariableRecordInside(CheckState &S, UINT32 Kind, UINT64 Offset, UINT64 ValueSize, UINT32 LocalIndex) {
  if (!RangeInside(S, Offset, VariableRecordSize, RuleVariableRecordOutside, LocalIndex)) return FALSE;
  S.Marks.MarkRange(Offset, VariableRecordSize);
  // Inside the span, so below 4 GiB.
  const UINT32 Record = static_cast<UINT32>(Offset);
  const UINT64 Name = S.View.PoolPlace(S.View.VariableNameOffsetAt(Record));
  if (!S.Ends.Utf16EndsInside(Name)) return Report(S, RuleVariableNameOutside, Name, LocalIndex);
  S.Marks.MarkUtf16String(Name);
  if (S.View.VariableGuidIndexAt(Record) >= S.GuidCount) {
    return Report(S, RuleVariableGuidIndex, Offset + VariableGuidIndex, LocalIndex);
  }
  const UINT64 Default = S.View.VariableDefaultAt(Record);
  if (Kind == KindHiiString) {
    return PoolBufferInside(S, Default, ValueSize, RuleHiiDefaultOutside, RuleHiiDefaultOutside, LocalIndex);
  }
  return RangeInside(S, Default, ValueSize, RuleHiiDefaultOutside, LocalIndex);
}

// The value that a word of one of the five kinds locates at Offset (a record, or a per-SKU
// element). Kinds outside the five locate nothing: the driver reads them as no value.
BOOLEAN ValueInside(CheckState &S, UINT32 Kind, UINT64 Offset, UINT64 ValueSize, UINT32 LocalIndex) {
  switch (Kind) {
    case KindData:
      return RangeInside(S, Offset, ValueSize, RuleValueOutside, LocalIndex);
    case KindString:
      return PoolBufferInside(S, Offset, ValueSize, RuleOffsetFieldOutside, RuleStringBufferOutside, LocalIndex);
    case KindVpd:
      // The value itself lies in the VPD region outside the image, by design.
      if (!RangeInside(S, Offset, sizeof(UINT32), RuleOffsetFieldOutside, LocalIndex)) return FALSE;
      S.Marks.MarkRange(Offset, sizeof(UINT32));
      return TRUE;
    case KindHii:
    case KindHiiString:
      return VariableRecordInside(S, Kind, Offset, ValueSize, LocalIndex);
    default:
      return TRUE;
  }
}

// A per-SKU element's offset is carried in the RecordOffset bits of the effective word.
BOOLEAN ElementOffsetEncodable(UINT64 Offset) { return IsRecordOffset(Offset); }

// Position of the first of Count elements, Step bytes apart from First, that a RecordOffset cannot
// carry, or Count. Bit 20 alternates every MiB, so one look per MiB block below 16 MiB suffices.
UINT64 FirstUnencodableElement(UINT64 First, UINT64 Step, UINT64 Count) {
  UINT64 Position = 0;
  while (Position < Count) {
    const UINT64 Offset = First + Position * Step;
    if (!ElementOffsetEncodable(Offset)) return Position;
    if (Step == 0) return Count;
    const UINT64 NextBlock = (Offset | 0xFFFFFu) + 1;
    Position += (NextBlock - Offset + Step - 1) / Step;
  }
  return Count;
}

// KindData elements form one run of Count * Size bytes; checked as a whole, whatever Count is.
BOOLEAN DataElementsInside(CheckState &S, UINT64 Values, UINT64 Size, UINT64 Count, UINT32 LocalIndex) {
  // The count is bounded by the span (its list lies inside it), so the products stay in 64 bits.
  const UINT64 Unencodable = FirstUnencodableElement(Values, Size, Count);
  if (Unencodable < Count) return Report(S, RuleSkuElementOffset, Values + Unencodable * Size, LocalIndex);
  if (Count == 0) return TRUE;
  const StructuralRule Refused = S.Gate.Refusal(Values, Count * Size, RuleValueOutside);
  if (Refused == RuleNone) return TRUE;
  if (Refused == RuleActiveSkuOverlap) return Report(S, Refused, Values, LocalIndex);
  // Blame the first element that does not fit, or the first one when it overlaps the hole.
  if (!RangeInside(S, Values, Size, RuleValueOutside, LocalIndex)) return FALSE;
  const UINT64 Fitting = (S.Gate.Span() - Values) / (Size == 0 ? 1 : Size);
  return Report(S, RuleValueOutside, Values + Fitting * Size, LocalIndex);
}

BOOLEAN SkuValuesInside(CheckState &S, UINT32 Word, UINT64 ValueSize, UINT32 LocalIndex) {
  UINT64 Values = 0, Count = 0;
  if (!TokenSkuList(S, Word, LocalIndex, &Values, &Count)) return FALSE;
  const UINT32 Kind = StorageKindOf(Word) & ~KindSku;
  const UINT64 Size = SkuElementSize(Kind, ValueSize);
  if (Kind == KindData) return DataElementsInside(S, Values, Size, Count, LocalIndex);
  // Elements of the other kinds are at least 4 bytes each and their offsets rise, so the loop
  // ends at the span's end even when the count is far larger.
  for (UINT64 Position = 0; Position < Count; ++Position) {
    const UINT64 Element = Values + Position * Size;
    if (!ElementOffsetEncodable(Element)) return Report(S, RuleSkuElementOffset, Element, LocalIndex);
    if (!ValueInside(S, Kind, Element, ValueSize, LocalIndex)) return FALSE;
  }
  return TRUE;
}

// The maximum size of a pointer token from its group; every current size at most the maximum (a
// composed variable copies current-size bytes out of the maximum-size default).
BOOLEAN PointerSizes(CheckState &S, UINT32 Word, UINT64 FirstEntry, UINT64 Entries, UINT32 LocalIndex,
                     UINT64 *Maximum) {
  *Maximum = S.View.SizeEntry(FirstEntry);
  // The maximum is only read; the current sizes after it are written too (see CheckOverlaps).
  S.Marks.MarkRange(S.View.SizeEntryPlace(FirstEntry), SizeEntrySize);
  // A VPD token's entry 1 is never read.
  if (HasKindVpd(Word)) return TRUE;
  for (UINT64 Entry = 1; Entry < Entries; ++Entry) {
    if (S.View.SizeEntry(FirstEntry + Entry) > *Maximum) {
      return Report(S, RuleCurrentSizeAboveMaximum, S.View.SizeEntryPlace(FirstEntry + Entry), LocalIndex);
    }
  }
  // The entries a pointer write records its size in (ForEachWritableRange's WritableCurrentSizes).
  S.Marks.MarkCurrentSizes(S.View.SizeEntryPlace(FirstEntry + 1), (Entries - 1) * SizeEntrySize);
  return TRUE;
}

void CheckToken(CheckState &S, UINT32 LocalIndex, UINT64 *NextSizeEntry) {
  const UINT32 Word = TokenWordAt(S, LocalIndex);
  UINT64 Entries = 0;
  // The group sizes were all found before (CheckSizeGroups): this cannot report anything new.
  (void)SizeGroupEntries(S, Word, LocalIndex, &Entries);
  const UINT64 FirstEntry = *NextSizeEntry;
  *NextSizeEntry += Entries;
  UINT64 ValueSize = ValueWidthOf(Word);
  if (Entries != 0 && !PointerSizes(S, Word, FirstEntry, Entries, LocalIndex, &ValueSize)) return;
  if (HasKindSku(Word)) {
    (void)SkuValuesInside(S, Word, ValueSize, LocalIndex);
    return;
  }
  (void)ValueInside(S, StorageKindOf(Word), RecordOffsetOf(Word), ValueSize, LocalIndex);
}

BOOLEAN TableInside(CheckState &S, UINT32 Offset, UINT64 Count, UINT64 EntrySize, StructuralRule Rule) {
  return RangeInside(S, Offset, Count * EntrySize, Rule, NoTokenIndex);
}

// A table that the driver follows entry by entry.
BOOLEAN FollowedTableInside(CheckState &S, UINT32 Offset, UINT64 Count, UINT64 EntrySize, StructuralRule Rule) {
  if (!TableInside(S, Offset, Count, EntrySize, Rule)) return FALSE;
  S.Marks.MarkRange(Offset, Count * EntrySize);
  return TRUE;
}

// The header fields that the driver reads after start-up: the tables' offsets and counts, and in
// the DXE image the SkuIdList's offset (SetSku reads the list). The signature and the lengths are
// read only while the image is loaded, and the PEI header's ActiveSkuId only when it is copied.
void MarkHeaderFields(CheckState &S, BOOLEAN FollowsSkuIdList) {
  S.Marks.MarkRange(HeaderTokenWordArrayOffset, HeaderSkuIdListOffset - HeaderTokenWordArrayOffset);
  if (FollowsSkuIdList) S.Marks.MarkRange(HeaderSkuIdListOffset, sizeof(UINT32));
  S.Marks.MarkRange(HeaderNameIndexOffset, HeaderGuidCount + sizeof(UINT16) - HeaderNameIndexOffset);
}

// The header's counts and the tables it locates. Any fault here leaves the layout unknown, so
// the check ends after this phase (having reported every table at fault).
BOOLEAN CheckTables(CheckState &S, BOOLEAN FollowsSkuIdList) {
  const ImageView &View = S.View;
  BOOLEAN Passed = TRUE;
  if (S.ExternalCount > S.TokenCount) {
    Passed = Report(S, RuleExternalCountAboveTokens, HeaderExternalTokenCount, NoTokenIndex);
    if (S.Stop) return FALSE;
  }
  struct Table {
    UINT32 Offset;
    UINT64 Count;
    UINT64 EntrySize;
    StructuralRule Rule;
  };
  const Table Tables[] = {
      {View.TokenWordArrayOffset(), S.TokenCount, TokenWordSize, RuleTokenWordArrayOutside},
      {View.ExternalMapOffset(), S.ExternalCount, ExternalMapEntrySize, RuleExternalMapOutside},
      {View.GuidArrayOffset(), S.GuidCount, GuidSize, RuleGuidArrayOutside},
      {View.StringPoolOffset(), 0, 1, RuleStringPoolOutside},
  };
  for (const Table &T : Tables) {
    if (!FollowedTableInside(S, T.Offset, T.Count, T.EntrySize, T.Rule)) {
      Passed = FALSE;
      if (S.Stop) return FALSE;
    }
  }
  UINT64 Count = 0;
  const StructuralRule Refused =
      FollowsSkuIdList ? SkuListRefusal(S, View.SkuIdListOffset(), &Count, RuleSkuIdListOutside) : RuleNone;
  if (Refused != RuleNone) Passed = Report(S, Refused, View.SkuIdListOffset(), NoTokenIndex);
  return Passed;
}

void CheckMap(CheckState &S) {
  const UINT64 LastTokenNumber = static_cast<UINT64>(S.FirstTokenNumber) + S.TokenCount - 1;
  for (UINT32 Entry = 0; Entry < S.ExternalCount && !S.Stop; ++Entry) {
    const UINT64 At = S.View.MapEntryPlace(Entry);
    const UINT16 Token = S.View.MapTokenAt(Entry);
    if (S.TokenCount == 0 || Token < S.FirstTokenNumber || Token > LastTokenNumber) {
      Report(S, RuleMapTokenOutsideImage, At + MapToken, NoTokenIndex);
    } else if (S.View.MapGuidIndexAt(Entry) >= S.GuidCount) {
      Report(S, RuleMapGuidIndex, At + MapGuidIndex, NoTokenIndex);
    }
  }
}

void CheckNames(CheckState &S) {
  const UINT32 NameIndex = S.View.NameIndexOffset();
  if (NameIndex == 0) return;  // an image without names
  if (!FollowedTableInside(S, NameIndex, S.TokenCount, NameIndexEntrySize, RuleNameIndexOutside)) return;
  for (UINT32 LocalIndex = 0; LocalIndex < S.TokenCount && !S.Stop; ++LocalIndex) {
    const LocalTokenIndex Local = {LocalIndex};
    const UINT32 Names[] = {S.View.SpaceNameOffset(Local), S.View.TokenNameOffset(Local)};
    for (UINT32 PoolOffset : Names) {
      const UINT64 Name = S.View.PoolPlace(PoolOffset);
      if (!S.Ends.AsciiEndsInside(Name)) {
        Report(S, RuleNameStringOutside, Name, LocalIndex);
        break;
      }
      S.Marks.MarkAsciiString(Name);
    }
  }
}

// The SizeArray is as long as the sum of every token's group, and must lie inside the span before
// any group is read. A token whose group size cannot be found leaves the groups after it unknown.
BOOLEAN CheckSizeGroups(CheckState &S) {
  UINT64 Entries = 0;
  BOOLEAN Known = TRUE;
  for (UINT32 LocalIndex = 0; LocalIndex < S.TokenCount && !S.Stop; ++LocalIndex) {
    UINT64 Group = 0;
    if (!SizeGroupEntries(S, TokenWordAt(S, LocalIndex), LocalIndex, &Group)) Known = FALSE;
    Entries += Group;
  }
  if (!Known || S.Stop) return FALSE;
  return TableInside(S, S.View.SizeArrayOffset(), Entries, SizeEntrySize, RuleSizeArrayOutside);
}

// The walk over the writable ranges. The current sizes, marked apart as the tokens were checked,
// count as followed for the values; value faults are told after every current-size fault, so the
// walk keeps the first and counts them.
struct OverlapWalk {
  CheckState *S;
  BOOLEAN ValuesOnly;  // a second walk that tells every value fault
  UINT32 ValueFaults;
  UINT64 FirstValueFault;
  UINT32 FirstValueToken;
};

BOOLEAN VisitWritable(void *Context, const WritableRange *Range) {
  OverlapWalk &Walk = *static_cast<OverlapWalk *>(Context);
  CheckState &S = *Walk.S;
  const BOOLEAN Sizes = Range->Kind == WritableCurrentSizes;
  if (Sizes && Walk.ValuesOnly) return TRUE;
  const UINT64 Followed = Sizes ? S.Marks.FirstFollowed(Range->Offset, Range->Length)
                                : S.Marks.FirstFollowedOrSized(Range->Offset, Range->Length);
  if (Followed == FollowedMarks::NoneFollowed) return TRUE;
  if (!Sizes && !Walk.ValuesOnly) {
    if (Walk.ValueFaults++ == 0) {
      Walk.FirstValueFault = Followed;
      Walk.FirstValueToken = Range->LocalIndex;
    }
    return TRUE;
  }
  Report(S, RuleWritableOverlap, Followed, Range->LocalIndex);
  return !S.Stop;
}

// No write may change a byte that the driver follows: it would move what the check approved. The
// current sizes are both, written by their own token's pointer writes and read by size queries:
// they are checked against the rest, and the values against all of it. One walk tells the faults
// unless more than one value overlaps and the sink wants to hear them all.
void CheckOverlaps(CheckState &S, const StructuralImage &Image) {
  S.Marks.LayOutSelfSizedRanges(S.View);
  S.Marks.Index();
  OverlapWalk Walk = {&S, FALSE, 0, 0, 0};
  ForEachWritableRange(Image, VisitWritable, &Walk);
  if (S.Stop || Walk.ValueFaults == 0) return;
  if (Walk.ValueFaults == 1 || S.Sink == nullptr) {
    Report(S, RuleWritableOverlap, Walk.FirstValueFault, Walk.FirstValueToken);
    return;
  }
  Walk.ValuesOnly = TRUE;
  ForEachWritableRange(Image, VisitWritable, &Walk);
}

}  // namespace

BOOLEAN CheckImageStructure(const StructuralImage &Image, StructuralFault *FirstFault, StructuralFaultSink Sink,
                            void *SinkContext) {
  if (FirstFault != nullptr) *FirstFault = {RuleNone, 0, NoTokenIndex};
  ImageGate Gate(Image.Bytes, Image.Span);
  if (!Gate.Contains(0, ImageHeaderSize)) {
    const StructuralFault Fault = {RuleHeaderTruncated, 0, NoTokenIndex};
    if (FirstFault != nullptr) *FirstFault = Fault;
    if (Sink != nullptr) (void)Sink(SinkContext, &Fault);
    return FALSE;
  }
  if (Image.FollowsSkuIdList) Gate.ExcludeActiveSku();
  const ImageView &View = Gate.View();
  const StringEnds Ends(Gate);
  FollowedMarks Marks(Image.Scratch, Image.Span, Image.FollowsSkuIdList);
  CheckState S = {
      .Gate = Gate,
      .Ends = Ends,
      .Marks = Marks,
      .View = View,
      .TokenCount = View.TokenCount(),
      .ExternalCount = View.ExternalTokenCount(),
      .GuidCount = View.GuidCount(),
      .FirstTokenNumber = Image.FirstTokenNumber,
      .FirstFault = FirstFault,
      .Sink = Sink,
      .SinkContext = SinkContext,
      .Failed = FALSE,
      .Stop = FALSE,
  };
  MarkHeaderFields(S, Image.FollowsSkuIdList);
  if (!CheckTables(S, Image.FollowsSkuIdList)) return FALSE;
  CheckMap(S);
  if (!S.Stop) CheckNames(S);
  if (S.Stop || !CheckSizeGroups(S)) return FALSE;
  UINT64 NextSizeEntry = 0;
  for (UINT32 LocalIndex = 0; LocalIndex < S.TokenCount && !S.Stop; ++LocalIndex) {
    CheckToken(S, LocalIndex, &NextSizeEntry);
  }
  // The overlaps can be judged only once every range is known to lie inside the span.
  if (!S.Failed) CheckOverlaps(S, Image);
  return !S.Failed;
}

namespace {

struct RuleEntry {
  const char *Name;
  StructuralSeverity Severity;
  const char *Message;
};

// Indexed by StructuralRule: one entry per rule, in the enumeration's order (checked below). Every
// rule is an error: the driver cannot serve an image that breaks one.
constexpr RuleEntry RuleTable[] = {
    {"none", SeverityError, "no fault"},
    {"header-truncated", SeverityError, "image shorter than its 72-byte header"},
    {"external-count-above-tokens", SeverityError, "ExternalTokenCount exceeds TokenCount"},
    {"token-word-array-outside", SeverityError, "TokenWordArray lies outside the image"},
    {"external-map-outside", SeverityError, "ExternalMap lies outside the image"},
    {"guid-array-outside", SeverityError, "GuidArray lies outside the image"},
    {"string-pool-outside", SeverityError, "StringPool offset lies outside the image"},
    {"sku-id-list-outside", SeverityError, "header SkuIdList lies outside the image"},
    {"map-token-outside-image", SeverityError, "ExternalMap Token names no token of this image"},
    {"map-guid-index", SeverityError, "ExternalMap GuidIndex is not below GuidCount"},
    {"name-index-outside", SeverityError, "NameIndex lies outside the image"},
    {"name-string-outside", SeverityError, "name string runs past the image without its NUL"},
    {"sku-record-outside", SeverityError, "SkuRecord lies outside the image"},
    {"token-sku-id-list-outside", SeverityError, "token's SkuIdList lies outside the image"},
    {"size-array-outside", SeverityError, "SizeArray lies outside the image"},
    {"current-size-above-maximum", SeverityError, "current size exceeds the maximum size"},
    {"sku-element-offset", SeverityError, "per-SKU element at 16 MiB or above, or with bit 20 set"},
    {"value-outside", SeverityError, "value lies outside the image"},
    {"offset-field-outside", SeverityError, "string-pool or VPD offset field lies outside the image"},
    {"string-buffer-outside", SeverityError, "string buffer lies outside the image"},
    {"variable-record-outside", SeverityError, "VariableRecord lies outside the image"},
    {"variable-name-outside", SeverityError, "variable name runs past the image without its NUL"},
    {"variable-guid-index", SeverityError, "VariableRecord GuidIndex is not below GuidCount"},
    {"hii-default-outside", SeverityError, "HII default lies outside the image"},
    {"active-sku-overlap", SeverityError,
     "table, record or value overlaps the header's ActiveSkuId, which SetSku rewrites"},
    {"writable-overlap", SeverityError,
     "bytes that a write, or a read of an HII token, changes are bytes the driver follows"},
};

static_assert(sizeof(RuleTable) / sizeof(RuleTable[0]) == RuleCount,
              "one table entry per rule, in the enumeration's order");

}  // namespace

const char *StructuralRuleName(StructuralRule Rule) { return Rule < RuleCount ? RuleTable[Rule].Name : "unknown"; }

const char *StructuralRuleMessage(StructuralRule Rule) {
  return Rule < RuleCount ? RuleTable[Rule].Message : "unknown rule";
}

StructuralSeverity StructuralRuleSeverity(StructuralRule Rule) {
  return Rule < RuleCount ? RuleTable[Rule].Severity : SeverityError;
}
