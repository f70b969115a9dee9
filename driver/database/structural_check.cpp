#include "database/structural_check.h"

#include "database/image_format.h"

namespace {

// One bounds gate: every range the check looks at passes here first. Written so that it cannot
// overflow: Length <= Span and Offset <= Span - Length.
class ImageGate {
 public:
  ImageGate(const UINT8 *Image, UINT64 Span) : Image_(Image), Span_(Span) {}

  BOOLEAN Contains(UINT64 Offset, UINT64 Length) const { return Length <= Span_ && Offset <= Span_ - Length; }

  // Length bytes at Offset, or NULL when they are not all inside the span.
  const UINT8 *Bytes(UINT64 Offset, UINT64 Length) const {
    return Contains(Offset, Length) ? Image_ + Offset : nullptr;
  }

  // TRUE when a string of Unit-byte code units starting at Offset ends with a NUL inside the span.
  BOOLEAN TerminatedString(UINT64 Offset, UINT32 Unit) const {
    for (UINT64 At = Offset; Contains(At, Unit); At += Unit) {
      BOOLEAN Zero = TRUE;
      for (UINT32 Byte = 0; Byte < Unit; ++Byte) Zero = Zero && Image_[At + Byte] == 0;
      if (Zero) return TRUE;
    }
    return FALSE;
  }

  UINT64 Span() const { return Span_; }

 private:
  const UINT8 *Image_;
  UINT64 Span_;
};

struct CheckState {
  const ImageGate &Gate;
  const UINT8 *Image;
  StructuralFault *Fault;
  UINT32 TokenCount;
  UINT32 GuidCount;
  UINT64 StringPool;
  UINT64 SizeArray;
};

BOOLEAN Fail(StructuralFault *Fault, StructuralRule Rule, UINT64 Offset, UINT32 LocalIndex) {
  Fault->Rule = Rule;
  Fault->Offset = Offset > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<UINT32>(Offset);
  Fault->LocalIndex = LocalIndex;
  return FALSE;
}

BOOLEAN TableInside(const CheckState &S, UINT32 Offset, UINT64 Count, UINT64 EntrySize, StructuralRule Rule) {
  if (S.Gate.Contains(Offset, Count * EntrySize)) return TRUE;
  return Fail(S.Fault, Rule, Offset, NoTokenIndex);
}

// A SkuIdList (u64 count, then ids) inside the span; its count through Count.
BOOLEAN SkuListInside(const CheckState &S, UINT64 Offset, UINT64 *Count) {
  const UINT8 *Head = S.Gate.Bytes(Offset, SkuIdListCountSize);
  if (Head == nullptr) return FALSE;
  *Count = LoadU64(Head);
  // The count is bounded by the span before it is multiplied, so the product cannot overflow.
  if (*Count > S.Gate.Span() / sizeof(UINT64)) return FALSE;
  return S.Gate.Contains(Offset + SkuIdListCountSize, *Count * sizeof(UINT64));
}

// The SkuIdList of a KindSku token (through its SkuRecord), or FALSE with the fault set.
BOOLEAN TokenSkuList(const CheckState &S, UINT32 Word, UINT32 LocalIndex, UINT64 *ListOffset, UINT64 *Count) {
  const UINT8 *Record = S.Gate.Bytes(RecordOffsetOf(Word), 8);
  if (Record == nullptr) return Fail(S.Fault, RuleSkuRecordOutside, RecordOffsetOf(Word), LocalIndex);
  *ListOffset = LoadU32(Record + SkuRecordSkuIdListOffset);
  if (!SkuListInside(S, *ListOffset, Count)) return Fail(S.Fault, RuleTokenSkuIdListOutside, *ListOffset, LocalIndex);
  return TRUE;
}

// SizeArray entries owned by a token, by the same rule as the driver's size-entry walk.
BOOLEAN SizeGroupEntries(const CheckState &S, UINT32 Word, UINT32 LocalIndex, UINT64 *Entries) {
  *Entries = 0;
  if (ValueWidthOf(Word) != 0) return TRUE;
  if (HasKindVpd(Word) || !HasKindSku(Word)) {
    *Entries = 2;
    return TRUE;
  }
  UINT64 ListOffset = 0, Count = 0;
  if (!TokenSkuList(S, Word, LocalIndex, &ListOffset, &Count)) return FALSE;
  *Entries = 1 + Count;
  return TRUE;
}

UINT32 TokenWordAt(const CheckState &S, UINT32 LocalIndex) {
  return LoadU32(S.Image + TokenWordArrayOffsetOf(S.Image) + static_cast<UINT64>(LocalIndex) * sizeof(UINT32));
}

// A value of Size bytes that lives at StringPool + the u32 at FieldOffset.
BOOLEAN PoolBufferInside(const CheckState &S, UINT64 FieldOffset, UINT64 Size, StructuralRule FieldRule,
                         StructuralRule BufferRule, UINT32 LocalIndex) {
  const UINT8 *Field = S.Gate.Bytes(FieldOffset, sizeof(UINT32));
  if (Field == nullptr) return Fail(S.Fault, FieldRule, FieldOffset, LocalIndex);
  const UINT64 Buffer = S.StringPool + LoadU32(Field);
  if (!S.Gate.Contains(Buffer, Size)) return Fail(S.Fault, BufferRule, Buffer, LocalIndex);
  return TRUE;
}

BOOLEAN VariableRecordInside(const CheckState &S, UINT32 Kind, UINT64 Offset, UINT64 ValueSize, UINT32 LocalIndex) {
  const UINT8 *Record = S.Gate.Bytes(Offset, VariableRecordSize);
  if (Record == nullptr) return Fail(S.Fault, RuleVariableRecordOutside, Offset, LocalIndex);
  const UINT64 Name = S.StringPool + LoadU32(Record + VariableNameOffset);
  if (!S.Gate.TerminatedString(Name, sizeof(CHAR16))) return Fail(S.Fault, RuleVariableNameOutside, Name, LocalIndex);
  if (LoadU16(Record + VariableGuidIndex) >= S.GuidCount) {
    return Fail(S.Fault, RuleVariableGuidIndex, Offset + VariableGuidIndex, LocalIndex);
  }
  const UINT64 Default = LoadU32(Record + VariableDefaultOffset);
  if (Kind == KindHii) {
    if (!S.Gate.Contains(Default, ValueSize)) return Fail(S.Fault, RuleHiiDefaultOutside, Default, LocalIndex);
    return TRUE;
  }
  return PoolBufferInside(S, Default, ValueSize, RuleHiiDefaultOutside, RuleHiiDefaultOutside, LocalIndex);
}

// The value a word of one of the five kinds locates at Offset (a record, or a per-SKU element).
// Kinds outside the five locate nothing: the driver reads them as no value.
BOOLEAN ValueInside(const CheckState &S, UINT32 Kind, UINT64 Offset, UINT64 ValueSize, UINT32 LocalIndex) {
  switch (Kind) {
    case KindData:
      if (!S.Gate.Contains(Offset, ValueSize)) return Fail(S.Fault, RuleValueOutside, Offset, LocalIndex);
      return TRUE;
    case KindString:
      return PoolBufferInside(S, Offset, ValueSize, RuleOffsetFieldOutside, RuleStringBufferOutside, LocalIndex);
    case KindVpd:
      // The value itself lies in the VPD region outside the image, by design.
      if (!S.Gate.Contains(Offset, sizeof(UINT32))) return Fail(S.Fault, RuleOffsetFieldOutside, Offset, LocalIndex);
      return TRUE;
    case KindHii:
    case KindHiiString:
      return VariableRecordInside(S, Kind, Offset, ValueSize, LocalIndex);
    default:
      return TRUE;
  }
}

UINT64 ElementSize(UINT32 Kind, UINT64 ValueSize) {
  if (Kind == KindData) return ValueSize;
  if (Kind == KindString || Kind == KindVpd) return sizeof(UINT32);
  return VariableRecordSize;
}

// A per-SKU element's offset is carried in the effective word's RecordOffset bits.
BOOLEAN ElementOffsetEncodable(UINT64 Offset) { return Offset < 0x01000000u && (Offset & BooleanMarkBit) == 0; }

BOOLEAN SkuValuesInside(const CheckState &S, UINT32 Word, UINT64 ValueSize, UINT32 LocalIndex) {
  UINT64 ListOffset = 0, Count = 0;
  if (!TokenSkuList(S, Word, LocalIndex, &ListOffset, &Count)) return FALSE;
  const UINT32 Kind = StorageKindOf(Word) & ~KindSku;
  const UINT64 Values = LoadU32(S.Image + RecordOffsetOf(Word) + SkuRecordValuesOffset);
  const UINT64 Size = ElementSize(Kind, ValueSize);
  for (UINT64 Position = 0; Position < Count; ++Position) {
    const UINT64 Element = Values + Position * Size;
    if (!ElementOffsetEncodable(Element)) return Fail(S.Fault, RuleSkuElementOffset, Element, LocalIndex);
    if (!ValueInside(S, Kind, Element, ValueSize, LocalIndex)) return FALSE;
  }
  return TRUE;
}

// Maximum and current sizes of a pointer token from its group; every current size at most the
// maximum (a composed variable copies current-size bytes out of the maximum-size default).
BOOLEAN PointerSizes(const CheckState &S, UINT32 Word, UINT64 FirstEntry, UINT64 Entries, UINT32 LocalIndex,
                     UINT64 *Maximum) {
  const UINT8 *Group = S.Image + S.SizeArray + FirstEntry * SizeEntrySize;
  *Maximum = LoadU16(Group);
  if (HasKindVpd(Word)) return TRUE;
  for (UINT64 Entry = 1; Entry < Entries; ++Entry) {
    if (LoadU16(Group + Entry * SizeEntrySize) > *Maximum) {
      return Fail(S.Fault, RuleCurrentSizeAboveMaximum, S.SizeArray + (FirstEntry + Entry) * SizeEntrySize,
                  LocalIndex);
    }
  }
  return TRUE;
}

BOOLEAN TokenInside(const CheckState &S, UINT32 LocalIndex, UINT64 *NextSizeEntry) {
  const UINT32 Word = TokenWordAt(S, LocalIndex);
  UINT64 Entries = 0;
  if (!SizeGroupEntries(S, Word, LocalIndex, &Entries)) return FALSE;
  UINT64 ValueSize = ValueWidthOf(Word);
  if (Entries != 0 && !PointerSizes(S, Word, *NextSizeEntry, Entries, LocalIndex, &ValueSize)) return FALSE;
  *NextSizeEntry += Entries;
  if (HasKindSku(Word)) return SkuValuesInside(S, Word, ValueSize, LocalIndex);
  return ValueInside(S, StorageKindOf(Word), RecordOffsetOf(Word), ValueSize, LocalIndex);
}

BOOLEAN NamesInside(const CheckState &S) {
  const UINT32 NameIndex = NameIndexOffsetOf(S.Image);
  if (NameIndex == 0) return TRUE;
  if (!TableInside(S, NameIndex, S.TokenCount, NameIndexEntrySize, RuleNameIndexOutside)) return FALSE;
  for (UINT32 LocalIndex = 0; LocalIndex < S.TokenCount; ++LocalIndex) {
    const UINT8 *Entry = S.Image + NameIndex + static_cast<UINT64>(LocalIndex) * NameIndexEntrySize;
    const UINT32 Fields[] = {NameSpaceNameOffset, NameTokenNameOffset};
    for (UINT32 Field : Fields) {
      const UINT64 Name = S.StringPool + LoadU32(Entry + Field);
      if (!S.Gate.TerminatedString(Name, 1)) return Fail(S.Fault, RuleNameStringOutside, Name, LocalIndex);
    }
  }
  return TRUE;
}

BOOLEAN MapInside(const CheckState &S, UINT32 FirstTokenNumber) {
  const UINT32 Map = ExternalMapOffsetOf(S.Image);
  const UINT64 LastTokenNumber = static_cast<UINT64>(FirstTokenNumber) + S.TokenCount - 1;
  for (UINT32 Entry = 0; Entry < ExternalTokenCountOf(S.Image); ++Entry) {
    const UINT64 At = Map + static_cast<UINT64>(Entry) * ExternalMapEntrySize;
    const UINT16 Token = LoadU16(S.Image + At + MapToken);
    if (Token < FirstTokenNumber || Token > LastTokenNumber) return Fail(S.Fault, RuleMapTokenOutsideImage, At + MapToken, NoTokenIndex);
    if (LoadU16(S.Image + At + MapGuidIndex) >= S.GuidCount) return Fail(S.Fault, RuleMapGuidIndex, At + MapGuidIndex, NoTokenIndex);
  }
  return TRUE;
}

BOOLEAN TablesInside(const CheckState &S) {
  const UINT8 *Image = S.Image;
  if (ExternalTokenCountOf(Image) > S.TokenCount) {
    return Fail(S.Fault, RuleExternalCountAboveTokens, HeaderExternalTokenCount, NoTokenIndex);
  }
  if (!TableInside(S, TokenWordArrayOffsetOf(Image), S.TokenCount, sizeof(UINT32), RuleTokenWordArrayOutside)) return FALSE;
  if (!TableInside(S, ExternalMapOffsetOf(Image), ExternalTokenCountOf(Image), ExternalMapEntrySize, RuleExternalMapOutside)) return FALSE;
  if (!TableInside(S, GuidArrayOffsetOf(Image), S.GuidCount, GuidSize, RuleGuidArrayOutside)) return FALSE;
  if (!TableInside(S, StringPoolOffsetOf(Image), 0, 1, RuleStringPoolOutside)) return FALSE;
  UINT64 Count = 0;
  if (!SkuListInside(S, SkuIdListOffsetOf(Image), &Count)) return Fail(S.Fault, RuleSkuIdListOutside, SkuIdListOffsetOf(Image), NoTokenIndex);
  return TRUE;
}

// The SizeArray's length is the sum of every token's group; it must lie inside the span before
// any group is read.
BOOLEAN SizeArrayInside(const CheckState &S) {
  UINT64 Entries = 0;
  for (UINT32 LocalIndex = 0; LocalIndex < S.TokenCount; ++LocalIndex) {
    UINT64 Group = 0;
    if (!SizeGroupEntries(S, TokenWordAt(S, LocalIndex), LocalIndex, &Group)) return FALSE;
    Entries += Group;
  }
  return TableInside(S, SizeArrayOffsetOf(S.Image), Entries, SizeEntrySize, RuleSizeArrayOutside);
}

}  // namespace

BOOLEAN CheckImageStructure(const UINT8 *Image, UINT64 Span, UINT32 FirstTokenNumber, StructuralFault *Fault) {
  *Fault = {RuleNone, 0, NoTokenIndex};
  const ImageGate Gate(Image, Span);
  if (!Gate.Contains(0, ImageHeaderSize)) return Fail(Fault, RuleHeaderTruncated, 0, NoTokenIndex);
  const CheckState S = {Gate,       Image, Fault, TokenCountOf(Image), GuidCountOf(Image), StringPoolOffsetOf(Image),
                        SizeArrayOffsetOf(Image)};
  if (!TablesInside(S) || !MapInside(S, FirstTokenNumber) || !SizeArrayInside(S) || !NamesInside(S)) return FALSE;
  UINT64 NextSizeEntry = 0;
  for (UINT32 LocalIndex = 0; LocalIndex < S.TokenCount; ++LocalIndex) {
    if (!TokenInside(S, LocalIndex, &NextSizeEntry)) return FALSE;
  }
  return TRUE;
}

const char *StructuralRuleMessage(StructuralRule Rule) {
  switch (Rule) {
    case RuleNone: return "no fault";
    case RuleHeaderTruncated: return "image shorter than its 72-byte header";
    case RuleExternalCountAboveTokens: return "ExternalTokenCount exceeds TokenCount";
    case RuleTokenWordArrayOutside: return "TokenWordArray lies outside the image";
    case RuleExternalMapOutside: return "ExternalMap lies outside the image";
    case RuleGuidArrayOutside: return "GuidArray lies outside the image";
    case RuleStringPoolOutside: return "StringPool offset lies outside the image";
    case RuleSkuIdListOutside: return "header SkuIdList lies outside the image";
    case RuleSizeArrayOutside: return "SizeArray lies outside the image";
    case RuleNameIndexOutside: return "NameIndex lies outside the image";
    case RuleNameStringOutside: return "name string runs past the image without its NUL";
    case RuleMapTokenOutsideImage: return "ExternalMap Token names no token of this image";
    case RuleMapGuidIndex: return "ExternalMap GuidIndex is not below GuidCount";
    case RuleSkuRecordOutside: return "SkuRecord lies outside the image";
    case RuleTokenSkuIdListOutside: return "token's SkuIdList lies outside the image";
    case RuleSkuElementOffset: return "per-SKU element at 16 MiB or above, or with bit 20 set";
    case RuleValueOutside: return "value lies outside the image";
    case RuleOffsetFieldOutside: return "string-pool or VPD offset field lies outside the image";
    case RuleStringBufferOutside: return "string buffer lies outside the image";
    case RuleVariableRecordOutside: return "VariableRecord lies outside the image";
    case RuleVariableNameOutside: return "variable name runs past the image without its NUL";
    case RuleVariableGuidIndex: return "VariableRecord GuidIndex is not below GuidCount";
    case RuleHiiDefaultOutside: return "HII default lies outside the image";
    case RuleCurrentSizeAboveMaximum: return "current size exceeds the maximum size";
    case RuleCount: break;
  }
  return "unknown rule";
}
