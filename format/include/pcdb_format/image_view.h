// The one view through which image bytes are read and written: an image's bytes and span, with a
// named accessor for every header field, table entry and record field of the format.
//
// Two forms share every accessor. The gated form is for bytes nobody has checked yet (the
// structural check): Contains and Gated admit a range only when `Length <= Span && Offset <=
// Span - Length`, written so that it cannot overflow, and an accessor is used only on a range
// they admitted. The run-time form is every accessor used directly, which run-time code does
// only on images that passed the check: everything it follows then lies inside the span.
#pragma once

#include <pcdb_format/image_format.h>
#include <pcdb_format/token_numbers.h>

#include <uefi/base.h>

// No position: a SKU id that a list does not hold.
constexpr UINT64 NoSkuPosition = ~static_cast<UINT64>(0);

// A SkuIdList: a u64 count, then count u64 ids.
class SkuIdListView {
 public:
  explicit SkuIdListView(const UINT8 *List) : List_(List) {}

  UINT64 Count() const { return LoadU64(List_); }
  UINT64 IdAt(UINT64 Position) const { return LoadU64(List_ + SkuIdListCountSize + Position * SkuIdSize); }

  // The position of the first Id in the list, or NoSkuPosition.
  UINT64 Find(UINT64 Id) const {
    const UINT64 Count = this->Count();
    for (UINT64 Position = 0; Position < Count; ++Position) {
      if (IdAt(Position) == Id) return Position;
    }
    return NoSkuPosition;
  }

 private:
  const UINT8 *List_;
};

class ImageView {
 public:
  ImageView(UINT8 *Bytes, UINT64 Span) : Bytes_(Bytes), Span_(Span) {}

  UINT64 Span() const { return Span_; }

  // ---- the gate
  BOOLEAN Contains(UINT64 Offset, UINT64 Length) const { return Length <= Span_ && Offset <= Span_ - Length; }
  // Length bytes at Offset, or NULL unless every one of them lies inside the span.
  const UINT8 *Gated(UINT64 Offset, UINT64 Length) const {
    return Contains(Offset, Length) ? Bytes_ + Offset : nullptr;
  }
  // The bytes at an offset inside the span (the check admitted it, or it lies in the header).
  UINT8 *At(UINT64 Offset) const { return Bytes_ + Offset; }
  UINT8 ByteAt(UINT64 Offset) const { return Bytes_[Offset]; }

  // ---- the header (the first ImageHeaderSize bytes)
  const EFI_GUID *Signature() const { return reinterpret_cast<const EFI_GUID *>(At(HeaderSignatureGuid)); }
  UINT32 ImageLength() const { return LoadU32(At(HeaderImageLength)); }
  UINT64 ActiveSkuId() const { return LoadU64(At(HeaderActiveSkuId)); }
  UINT32 ZeroFillSize() const { return LoadU32(At(HeaderZeroFillSize)); }
  UINT32 TokenWordArrayOffset() const { return LoadU32(At(HeaderTokenWordArrayOffset)); }
  UINT32 ExternalMapOffset() const { return LoadU32(At(HeaderExternalMapOffset)); }
  UINT32 GuidArrayOffset() const { return LoadU32(At(HeaderGuidArrayOffset)); }
  UINT32 StringPoolOffset() const { return LoadU32(At(HeaderStringPoolOffset)); }
  UINT32 SizeArrayOffset() const { return LoadU32(At(HeaderSizeArrayOffset)); }
  UINT32 SkuIdListOffset() const { return LoadU32(At(HeaderSkuIdListOffset)); }
  UINT32 NameIndexOffset() const { return LoadU32(At(HeaderNameIndexOffset)); }
  UINT16 TokenCount() const { return LoadU16(At(HeaderTokenCount)); }
  UINT16 ExternalTokenCount() const { return LoadU16(At(HeaderExternalTokenCount)); }
  UINT16 GuidCount() const { return LoadU16(At(HeaderGuidCount)); }

  // Writes the ActiveSkuId. SetSku runs without the ServiceLock, so a read at TPL_NOTIFY may
  // interrupt it: the id goes in with one 64-bit store where the field is 8-byte aligned (as in
  // the pool copy of the DXE image), never half of it at a time; the byte-wise store is the
  // fallback.
  void StoreActiveSkuId(UINT64 SkuId) const {
    UINT8 *Field = At(HeaderActiveSkuId);
    // Coverage: the pool copy of the DXE image is 8-byte aligned, and so is the field.
    if ((reinterpret_cast<UINTN>(Field) & (sizeof(UINT64) - 1)) != 0) {  // GCOVR_EXCL_BR_LINE
      StoreU64(Field, SkuId);                                            // GCOVR_EXCL_LINE
      return;                                                            // GCOVR_EXCL_LINE
    }
    UINT64 LittleEndianBytes = 0;
    StoreU64(&LittleEndianBytes, SkuId);
    __atomic_store_n(reinterpret_cast<UINT64 *>(Field), LittleEndianBytes, __ATOMIC_RELAXED);
  }

  // ---- where each table entry lies (64-bit sums of 32-bit fields: none can overflow)
  UINT64 TokenWordPlace(LocalTokenIndex Local) const {
    return TokenWordArrayOffset() + static_cast<UINT64>(Local.Value) * TokenWordSize;
  }
  UINT64 MapEntryPlace(UINT64 Entry) const { return ExternalMapOffset() + Entry * ExternalMapEntrySize; }
  UINT64 GuidPlace(UINT64 GuidIndex) const { return GuidArrayOffset() + GuidIndex * GuidSize; }
  UINT64 SizeEntryPlace(UINT64 Entry) const { return SizeArrayOffset() + Entry * SizeEntrySize; }
  UINT64 NameEntryPlace(LocalTokenIndex Local) const {
    return NameIndexOffset() + static_cast<UINT64>(Local.Value) * NameIndexEntrySize;
  }
  UINT64 PoolPlace(UINT32 PoolOffset) const { return static_cast<UINT64>(StringPoolOffset()) + PoolOffset; }

  // ---- the tables
  UINT32 TokenWord(LocalTokenIndex Local) const { return LoadU32(At(TokenWordPlace(Local))); }

  UINT32 MapExternalNumberAt(UINT64 Entry) const { return LoadU32(At(MapEntryPlace(Entry) + MapExternalNumber)); }
  UINT16 MapTokenAt(UINT64 Entry) const { return LoadU16(At(MapEntryPlace(Entry) + MapToken)); }
  UINT16 MapGuidIndexAt(UINT64 Entry) const { return LoadU16(At(MapEntryPlace(Entry) + MapGuidIndex)); }

  const EFI_GUID *Guid(UINT64 GuidIndex) const { return reinterpret_cast<const EFI_GUID *>(At(GuidPlace(GuidIndex))); }

  UINT16 SizeEntry(UINT64 Entry) const { return LoadU16(At(SizeEntryPlace(Entry))); }
  void StoreSizeEntry(UINT64 Entry, UINT16 Size) const { StoreU16(At(SizeEntryPlace(Entry)), Size); }

  UINT32 SpaceNameOffset(LocalTokenIndex Local) const {
    return LoadU32(At(NameEntryPlace(Local) + NameSpaceNameOffset));
  }
  UINT32 TokenNameOffset(LocalTokenIndex Local) const {
    return LoadU32(At(NameEntryPlace(Local) + NameTokenNameOffset));
  }

  UINT8 *PoolBytes(UINT32 PoolOffset) const { return At(PoolPlace(PoolOffset)); }

  // The SkuIdList of the header (DXE: the SKUs SetSku may select).
  SkuIdListView HeaderSkuList() const { return SkuIdListView(At(SkuIdListOffset())); }

  // ---- records, by the image offset (the place) where they lie
  // The u32 that a KindString or KindVpd token keeps at its place.
  UINT32 OffsetFieldAt(UINT32 Place) const { return LoadU32(At(Place)); }

  UINT32 SkuValuesOffset(UINT32 RecordPlace) const { return LoadU32(At(RecordPlace + UINT64{SkuRecordValuesOffset})); }
  UINT32 SkuListOffset(UINT32 RecordPlace) const { return LoadU32(At(RecordPlace + UINT64{SkuRecordSkuIdListOffset})); }
  SkuIdListView SkuList(UINT32 RecordPlace) const { return SkuIdListView(At(SkuListOffset(RecordPlace))); }

  UINT32 VariableNameOffsetAt(UINT32 RecordPlace) const {
    return LoadU32(At(RecordPlace + UINT64{VariableNameOffset}));
  }
  UINT32 VariableDefaultAt(UINT32 RecordPlace) const {
    return LoadU32(At(RecordPlace + UINT64{VariableDefaultOffset}));
  }
  UINT16 VariableGuidIndexAt(UINT32 RecordPlace) const { return LoadU16(At(RecordPlace + UINT64{VariableGuidIndex})); }
  UINT16 VariableFieldOffsetAt(UINT32 RecordPlace) const {
    return LoadU16(At(RecordPlace + UINT64{VariableFieldOffset}));
  }
  UINT32 VariableAttributesAt(UINT32 RecordPlace) const {
    return LoadU32(At(RecordPlace + UINT64{VariableAttributes}));
  }
  UINT16 VariableAccessFlagsAt(UINT32 RecordPlace) const {
    return LoadU16(At(RecordPlace + UINT64{VariableAccessFlags}));
  }
  // The variable's vendor GUID (an entry of the GuidArray) and name (a NUL-terminated UTF-16
  // string in the StringPool), neither aligned.
  const EFI_GUID *VariableVendorGuid(UINT32 RecordPlace) const { return Guid(VariableGuidIndexAt(RecordPlace)); }
  UINT8 *VariableName(UINT32 RecordPlace) const { return PoolBytes(VariableNameOffsetAt(RecordPlace)); }

 private:
  UINT8 *Bytes_;
  UINT64 Span_;
};
