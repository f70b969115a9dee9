// The numbers of the database image format, for code that builds, reads or damages images on the
// host. The driver has its own copy in driver/database/image_format.h; imagekit does not include
// driver headers.
#pragma once

#include <cstdint>

namespace imagekit::format {

// PcdImageHeader (72 bytes at offset 0 of every image).
inline constexpr uint32_t HeaderSize = 72;
inline constexpr uint32_t HeaderSignatureGuid = 0x00;
inline constexpr uint32_t HeaderReserved0 = 0x10;
inline constexpr uint32_t HeaderImageLength = 0x14;
inline constexpr uint32_t HeaderActiveSkuId = 0x18;
inline constexpr uint32_t HeaderZeroFillSize = 0x20;
inline constexpr uint32_t HeaderTokenWordArrayOffset = 0x24;
inline constexpr uint32_t HeaderExternalMapOffset = 0x28;
inline constexpr uint32_t HeaderGuidArrayOffset = 0x2C;
inline constexpr uint32_t HeaderStringPoolOffset = 0x30;
inline constexpr uint32_t HeaderSizeArrayOffset = 0x34;
inline constexpr uint32_t HeaderSkuIdListOffset = 0x38;
inline constexpr uint32_t HeaderNameIndexOffset = 0x3C;
inline constexpr uint32_t HeaderTokenCount = 0x40;
inline constexpr uint32_t HeaderExternalTokenCount = 0x42;
inline constexpr uint32_t HeaderGuidCount = 0x44;
inline constexpr uint32_t HeaderReserved1 = 0x46;

// PCD_IMAGE_SIGNATURE_GUID 3c7d193c-682c-4c14-a68f-552dea4f437e in its image byte layout.
inline constexpr uint8_t SignatureGuid[16] = {0x3c, 0x19, 0x7d, 0x3c, 0x2c, 0x68, 0x14, 0x4c,
                                              0xa6, 0x8f, 0x55, 0x2d, 0xea, 0x4f, 0x43, 0x7e};

// TokenWord fields.
inline constexpr uint32_t StorageKindShift = 28;
inline constexpr uint32_t ValueWidthShift = 24;
inline constexpr uint32_t ValueWidthMask = 0x0F000000u;
inline constexpr uint32_t BooleanMarkBit = 0x00100000u;
// Bit 20 is the BooleanMark, never part of the offset: a record must lie below 16 MiB with bit 20
// clear.
inline constexpr uint32_t RecordOffsetMask = 0x00EFFFFFu;

// StorageKind nibbles; KindSku is a flag added to any of the five.
inline constexpr uint32_t KindData = 0x0;
inline constexpr uint32_t KindString = 0x1;
inline constexpr uint32_t KindSku = 0x2;
inline constexpr uint32_t KindVpd = 0x4;
inline constexpr uint32_t KindHii = 0x8;
inline constexpr uint32_t KindHiiString = 0x9;

// SkuRecord (8 bytes).
inline constexpr uint32_t SkuRecordSize = 8;
inline constexpr uint32_t SkuRecordValuesOffset = 0;
inline constexpr uint32_t SkuRecordSkuIdListOffset = 4;

// SkuIdList: u64 count, then count u64 ids.
inline constexpr uint32_t SkuIdListCountSize = 8;
inline constexpr uint32_t SkuIdSize = 8;

// VariableRecord (20 bytes).
inline constexpr uint32_t VariableRecordSize = 20;
inline constexpr uint32_t VariableNameOffset = 0;
inline constexpr uint32_t VariableDefaultOffset = 4;
inline constexpr uint32_t VariableGuidIndex = 8;
inline constexpr uint32_t VariableFieldOffset = 10;
inline constexpr uint32_t VariableAttributes = 12;
inline constexpr uint32_t VariableAccessFlags = 16;
inline constexpr uint16_t AccessReadOnly = 0x0001;

// ExternalMapEntry (8 bytes).
inline constexpr uint32_t ExternalMapEntrySize = 8;
inline constexpr uint32_t MapExternalNumber = 0;
inline constexpr uint32_t MapToken = 4;
inline constexpr uint32_t MapGuidIndex = 6;

// NameIndexEntry (8 bytes).
inline constexpr uint32_t NameIndexEntrySize = 8;
inline constexpr uint32_t NameSpaceNameOffset = 0;
inline constexpr uint32_t NameTokenNameOffset = 4;

inline constexpr uint32_t TokenWordSize = 4;
inline constexpr uint32_t GuidSize = 16;
inline constexpr uint32_t SizeEntrySize = 2;

inline constexpr uint32_t StorageKindOf(uint32_t word) { return word >> StorageKindShift; }
inline constexpr uint32_t ValueWidthOf(uint32_t word) { return (word & ValueWidthMask) >> ValueWidthShift; }
inline constexpr uint32_t RecordOffsetOf(uint32_t word) { return word & RecordOffsetMask; }
// Whether an offset can be held by a TokenWord's RecordOffset.
inline constexpr bool IsRecordOffset(uint64_t offset) { return offset <= RecordOffsetMask && (offset & BooleanMarkBit) == 0; }

}  // namespace imagekit::format
