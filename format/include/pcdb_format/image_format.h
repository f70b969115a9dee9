// The database image format: header fields, TokenWord fields, record layouts and the rules that
// derive sizes from them. The one description of the format: the driver reads images through
// pcdb_format/image_view.h, and imagekit builds, reads and checks them with these same numbers.
// Images are unaligned little-endian byte arrays that may live at any address.
#pragma once

#include <pcdb_format/little_endian.h>

#include <uefi/base.h>

// PcdImageHeader (72 bytes).
constexpr UINT32 ImageHeaderSize = 72;
constexpr UINT32 HeaderSignatureGuid = 0x00;
constexpr UINT32 HeaderReserved0 = 0x10;
constexpr UINT32 HeaderImageLength = 0x14;
constexpr UINT32 HeaderActiveSkuId = 0x18;
constexpr UINT32 HeaderZeroFillSize = 0x20;
constexpr UINT32 HeaderTokenWordArrayOffset = 0x24;
constexpr UINT32 HeaderExternalMapOffset = 0x28;
constexpr UINT32 HeaderGuidArrayOffset = 0x2C;
constexpr UINT32 HeaderStringPoolOffset = 0x30;
constexpr UINT32 HeaderSizeArrayOffset = 0x34;
constexpr UINT32 HeaderSkuIdListOffset = 0x38;
constexpr UINT32 HeaderNameIndexOffset = 0x3C;
constexpr UINT32 HeaderTokenCount = 0x40;
constexpr UINT32 HeaderExternalTokenCount = 0x42;
constexpr UINT32 HeaderGuidCount = 0x44;
constexpr UINT32 HeaderReserved1 = 0x46;

// PCD_IMAGE_SIGNATURE_GUID 3c7d193c-682c-4c14-a68f-552dea4f437e in its image byte layout.
constexpr UINT8 ImageSignatureBytes[16] = {0x3c, 0x19, 0x7d, 0x3c, 0x2c, 0x68, 0x14, 0x4c,
                                           0xa6, 0x8f, 0x55, 0x2d, 0xea, 0x4f, 0x43, 0x7e};

// TokenWord fields.
constexpr UINT32 StorageKindShift = 28;
constexpr UINT32 ValueWidthShift = 24;
constexpr UINT32 ValueWidthMask = 0x0F000000u;
constexpr UINT32 BooleanMarkBit = 0x00100000u;
// Bit 20 is the BooleanMark and never part of the offset.
constexpr UINT32 RecordOffsetMask = 0x00EFFFFFu;

constexpr UINT32 KindData = 0x0;
constexpr UINT32 KindString = 0x1;
constexpr UINT32 KindSku = 0x2;
constexpr UINT32 KindVpd = 0x4;
constexpr UINT32 KindHii = 0x8;
constexpr UINT32 KindHiiString = 0x9;

constexpr UINT32 StorageKindOf(UINT32 Word) { return Word >> StorageKindShift; }
constexpr UINT32 ValueWidthOf(UINT32 Word) { return (Word & ValueWidthMask) >> ValueWidthShift; }
constexpr BOOLEAN HasBooleanMark(UINT32 Word) { return (Word & BooleanMarkBit) != 0; }
constexpr UINT32 RecordOffsetOf(UINT32 Word) { return Word & RecordOffsetMask; }
constexpr BOOLEAN HasKindSku(UINT32 Word) { return (StorageKindOf(Word) & KindSku) != 0; }
constexpr BOOLEAN HasKindVpd(UINT32 Word) { return (StorageKindOf(Word) & KindVpd) != 0; }
// The HII kinds have the top bit of the StorageKind nibble set.
constexpr BOOLEAN IsHiiKind(UINT32 Kind) { return (Kind & 0x8) != 0; }

// SkuRecord (8 bytes).
constexpr UINT32 SkuRecordValuesOffset = 0;
constexpr UINT32 SkuRecordSkuIdListOffset = 4;
// SkuIdList: u64 count, then count u64 ids.
constexpr UINT32 SkuIdListCountSize = 8;

// VariableRecord (20 bytes).
constexpr UINT32 VariableRecordSize = 20;
constexpr UINT32 VariableNameOffset = 0;
constexpr UINT32 VariableDefaultOffset = 4;
constexpr UINT32 VariableGuidIndex = 8;
constexpr UINT32 VariableFieldOffset = 10;
constexpr UINT32 VariableAttributes = 12;
constexpr UINT32 VariableAccessFlags = 16;
constexpr UINT16 AccessReadOnly = 0x0001;

// ExternalMapEntry (8 bytes).
constexpr UINT32 ExternalMapEntrySize = 8;
constexpr UINT32 MapExternalNumber = 0;
constexpr UINT32 MapToken = 4;
constexpr UINT32 MapGuidIndex = 6;

// NameIndexEntry (8 bytes).
constexpr UINT32 NameIndexEntrySize = 8;
constexpr UINT32 NameSpaceNameOffset = 0;
constexpr UINT32 NameTokenNameOffset = 4;

constexpr UINT32 TokenWordSize = 4;
constexpr UINT32 SkuRecordSize = 8;
constexpr UINT32 SkuIdSize = 8;
constexpr UINT32 GuidSize = 16;
constexpr UINT32 SizeEntrySize = 2;

// The five kinds that locate a value; any other nibble without KindSku is a malformed image.
constexpr BOOLEAN IsValueKind(UINT32 Kind) {
  return Kind == KindData || Kind == KindString || Kind == KindVpd || Kind == KindHii || Kind == KindHiiString;
}

// Size of one per-SKU element of one of the five kinds: a KindData value at its width or, for a
// pointer token, its maximum size; the u32 offset of KindString and KindVpd; a VariableRecord.
constexpr UINT64 SkuElementSize(UINT32 Kind, UINT64 DataElementSize) {
  if (Kind == KindData) return DataElementSize;
  if (Kind == KindString || Kind == KindVpd) return sizeof(UINT32);
  return VariableRecordSize;
}

// SizeArray entries that a token with this stored word owns, SkuCount being its SkuIdList's count
// when it is a per-SKU token: none with a ValueWidth; the maximum and one current size per SKU for
// a per-SKU token; the maximum and one current size otherwise. A VPD token's group is two entries
// whatever its SKUs, since its one size never changes.
constexpr UINT64 SizeGroupEntryCount(UINT32 Word, UINT64 SkuCount) {
  if (ValueWidthOf(Word) != 0) return 0;
  if (HasKindVpd(Word) || !HasKindSku(Word)) return 2;
  return 1 + SkuCount;
}

// Whether an offset can be held by a TokenWord's RecordOffset (below 16 MiB, bit 20 clear).
constexpr BOOLEAN IsRecordOffset(UINT64 Offset) { return Offset <= RecordOffsetMask && (Offset & BooleanMarkBit) == 0; }
