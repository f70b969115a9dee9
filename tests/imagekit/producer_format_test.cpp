// The producer against the image format itself: one image assembled by hand byte for byte, and
// field-level checks of the tables whose rules are easy to get wrong.
#include <model_builders.h>

#include <imagekit/patch.h>
#include <imagekit/producer.h>
#include <pcdb_format/image_format.h>

#include <gtest/gtest.h>

namespace imagekit {
namespace {

using namespace imagekit::testing;

// Appends little-endian fields, so that an expected image reads as a list of its fields.
struct ByteList {
  std::vector<uint8_t> bytes;
  ByteList &u8(uint8_t v) { return raw({v}); }
  ByteList &u16(uint16_t v) { return raw({uint8_t(v), uint8_t(v >> 8)}); }
  ByteList &u32(uint32_t v) { return u16(uint16_t(v)).u16(uint16_t(v >> 16)); }
  ByteList &u64(uint64_t v) { return u32(uint32_t(v)).u32(uint32_t(v >> 32)); }
  ByteList &text(const char *s) {
    while (*s) u8(uint8_t(*s++));
    return u8(0);
  }
  ByteList &raw(std::initializer_list<uint8_t> list) {
    bytes.insert(bytes.end(), list);
    return *this;
  }
};

const std::initializer_list<uint8_t> Signature = {0x3c, 0x19, 0x7d, 0x3c, 0x2c, 0x68, 0x14, 0x4c,
                                                  0xa6, 0x8f, 0x55, 0x2d, 0xea, 0x4f, 0x43, 0x7e};
const std::initializer_list<uint8_t> SpaceGuidBytes = {0x44, 0x33, 0x22, 0x11, 0x66, 0x55, 0x88, 0x77,
                                                       0x99, 0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0xff, 0x00};

TEST(ProduceFormat, SmallDatabaseGivesTheHandAssembledImages) {
  Images images = Produce(SmallDatabase());

  ByteList dxe;
  dxe.raw(Signature).u32(0);          // 0x00 SignatureGuid, 0x10 reserved
  dxe.u32(0xBB).u64(3).u32(4);        // 0x14 ImageLength, 0x18 ActiveSkuId, 0x20 ZeroFillSize
  dxe.u32(0x48).u32(0x59).u32(0x61);  // TokenWordArray, ExternalMap, GuidArray
  dxe.u32(0xA5).u32(0x89).u32(0x71);  // StringPool, SizeArray, SkuIdList
  dxe.u32(0x8D);                      // NameIndex
  dxe.u16(3).u16(1).u16(1).u16(0);    // TokenCount, ExternalTokenCount, GuidCount, reserved
  // 0x48 TokenWordArray: BOOLEAN data at 0x54 (width 1 and the BooleanMark, bit 20, outside the
  // offset), UINT32 data in the tail at 0xBB, VOID* KindString whose pool offset is at 0x55.
  dxe.u32(0x01100054).u32(0x040000BB).u32(0x10000055);
  dxe.u8(0x01).u32(0);                                    // 0x54 records: the BOOLEAN's byte, the string's pool offset
  dxe.u32(5).u16(3).u16(0);                               // 0x59 ExternalMap: number 5 -> token 3, space GUID 0
  dxe.raw(SpaceGuidBytes);                                // 0x61 GuidArray
  dxe.u64(2).u64(0).u64(3);                               // 0x71 SkuIdList of the platform
  dxe.u16(4).u16(2);                                      // 0x89 SizeArray: the string's maximum 4, current size 2
  dxe.u32(4).u32(7);                                      // 0x8D NameIndex: Sp.Flag
  dxe.u32(4).u32(12);                                     //                 Sp.Zero
  dxe.u32(4).u32(17);                                     //                 Sp.Text
  dxe.raw({'a', 'b', 0, 0});                              // 0xA5 StringPool: the string's 4-byte buffer at 0
  dxe.text("Sp").text("Flag").text("Zero").text("Text");  // names at 4, 7, 12, 17
  ASSERT_EQ(dxe.bytes.size(), 0xBBu);
  EXPECT_EQ(images.dxe, dxe.bytes);

  // No PEI tokens: the header and the platform's SKU list; the NameIndex has no entries.
  ByteList pei;
  pei.raw(Signature).u32(0).u32(0x60).u64(3).u32(0);
  pei.u32(0x48).u32(0x48).u32(0x48).u32(0x60).u32(0x60).u32(0x48).u32(0x60);
  pei.u16(0).u16(0).u16(0).u16(0);
  pei.u64(2).u64(0).u64(3);
  EXPECT_EQ(images.pei, pei.bytes);

  EXPECT_TRUE(images.vpd.empty());
  EXPECT_EQ(images.tokenNumber, (std::vector<uint32_t>{1, 2, 3}));
  EXPECT_EQ(images.dxeLayout.recordOffset, (std::vector<uint32_t>{0x54, 0xBB, 0x55}));
  EXPECT_EQ(images.dxeLayout.firstSizeEntry, (std::vector<int32_t>{-1, -1, 0}));
  EXPECT_EQ(images.dxeLayout.modelToken, (std::vector<size_t>{0, 1, 2}));
  EXPECT_EQ(images.dxeLayout.zeroFillSize, 4u);
}

TEST(ProduceFormat, WithoutTheZeroFillTailEveryValueIsStored) {
  Images images = Produce(SmallDatabase(), ProduceOptions{.zeroFillTail = false});
  const std::vector<uint8_t> &dxe = images.dxe;
  EXPECT_EQ(GetU32(dxe, HeaderZeroFillSize), 0u);
  EXPECT_EQ(GetU32(dxe, HeaderImageLength), dxe.size());
  uint32_t zeroWord = GetU32(dxe, GetU32(dxe, HeaderTokenWordArrayOffset) + 4);
  EXPECT_LT(RecordOffsetOf(zeroWord) + 4, dxe.size());
}

// A tail that starts past 1 MiB would put bit 20 into the zero value's RecordOffset.
TEST(ProduceFormat, ZeroValuesAreStoredWhenTheTailWouldLieBeyondWhatATokenWordLocates) {
  Database database = OneSpace({Typed("Zero", ValueType::Uint32, {0, 0, 0, 0})});
  for (int i = 0; i < 17; ++i)
    database.tokens.push_back(Pointer("Big" + std::to_string(i), 65535, {1}, Storage::String));
  Images images = Produce(database);
  EXPECT_GT(images.dxeLayout.imageLength, 1u << 20);
  EXPECT_EQ(images.dxeLayout.zeroFillSize, 0u);
  EXPECT_TRUE(IsRecordOffset(images.dxeLayout.recordOffset[0]));
}

TEST(ProduceFormat, PeiImageIsEmittedWithItsZeroFilledTail) {
  Database database = OneSpace({Typed("A", ValueType::Uint64, std::vector<uint8_t>(8, 0), Phase::Pei),
                                Typed("B", ValueType::Uint8, {7}, Phase::Pei)});
  Images images = Produce(database);
  const std::vector<uint8_t> &pei = images.pei;
  EXPECT_EQ(GetU32(pei, HeaderZeroFillSize), 8u);
  ASSERT_EQ(pei.size(), GetU32(pei, HeaderImageLength) + 8u);
  EXPECT_EQ(images.peiLayout.recordOffset[0], GetU32(pei, HeaderImageLength));
}

// Pointer tokens A (plain data), B (KindSku with 3 ids) and C (KindVpd and KindSku) own entries
// 0-1, 2-5 and 6-7; a UINT16 token between them owns none.
TEST(ProduceFormat, SizeArrayGroupsFollowTheStoredWord) {
  Database database = OneSpace({
      Pointer("A", 8, {1, 2, 3}),
      Typed("W", ValueType::Uint16, {0x34, 0x12}),
      PerSku(Pointer("B", 6, {}), {Value(0, {1}), Value(1, {1, 2}), Value(2, {1, 2, 3})}),
      PerSku(Pointer("C", 4, {}, Storage::Vpd), {Value(0, {9}, 0x10), Value(1, {8, 8}, 0x20)}),
  });
  database.skuIds = {0, 1, 2};
  Images images = Produce(database);
  const std::vector<uint8_t> &dxe = images.dxe;
  uint32_t sizes = GetU32(dxe, HeaderSizeArrayOffset);
  std::vector<uint16_t> entries;
  for (int i = 0; i < 8; ++i) entries.push_back(GetU16(dxe, sizes + 2 * i));
  EXPECT_EQ(entries, (std::vector<uint16_t>{8, 3, 6, 1, 2, 3, 4, 4}));
  EXPECT_EQ(images.dxeLayout.firstSizeEntry, (std::vector<int32_t>{0, -1, 2, 6}));
  // The SizeArray has nothing past entry 7: B's SKU id list, the next table, starts right after it.
  EXPECT_EQ(GetU32(dxe, images.dxeLayout.recordOffset[2] + SkuRecordSkuIdListOffset), sizes + 16);

  uint32_t words = GetU32(dxe, HeaderTokenWordArrayOffset);
  EXPECT_EQ(StorageKindOf(GetU32(dxe, words + 12)), KindVpd | KindSku);
  // C's VPD offsets sit in its value area, one u32 per id; the values in the VPD region.
  uint32_t record = RecordOffsetOf(GetU32(dxe, words + 12));
  uint32_t values = GetU32(dxe, record + SkuRecordValuesOffset);
  EXPECT_EQ(GetU32(dxe, values), 0x10u);
  EXPECT_EQ(GetU32(dxe, values + 4), 0x20u);
  EXPECT_EQ(images.vpd, (std::vector<uint8_t>{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 9, 0,
                                              0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 8, 8, 0, 0}));
}

// P = 3; the DXE image has 5 tokens, 2 external (listed first in the model, numbers 9 then 3).
TEST(ProduceFormat, DxeMapTokenFieldsHoldGlobalNumbersInModelOrder) {
  Database database =
      OneSpace({External(Typed("X9", ValueType::Uint8, {9}), 9), External(Typed("X3", ValueType::Uint8, {3}), 3)});
  for (const char *name : {"P1", "P2", "P3"}) database.tokens.push_back(Typed(name, ValueType::Uint8, {1}, Phase::Pei));
  for (const char *name : {"D1", "D2", "D3"}) database.tokens.push_back(Typed(name, ValueType::Uint8, {2}));
  Images images = Produce(database);
  const std::vector<uint8_t> &dxe = images.dxe;
  EXPECT_EQ(GetU16(dxe, HeaderTokenCount), 5u);
  EXPECT_EQ(GetU16(dxe, HeaderExternalTokenCount), 2u);
  uint32_t map = GetU32(dxe, HeaderExternalMapOffset);
  EXPECT_EQ(GetU32(dxe, map + MapExternalNumber), 9u);
  EXPECT_EQ(GetU16(dxe, map + MapToken), 7u);
  EXPECT_EQ(GetU32(dxe, map + 8 + MapExternalNumber), 3u);
  EXPECT_EQ(GetU16(dxe, map + 8 + MapToken), 8u);
  EXPECT_EQ(images.tokenNumber, (std::vector<uint32_t>{7, 8, 1, 2, 3, 4, 5, 6}));
  EXPECT_EQ(images.dxeLayout.modelToken, (std::vector<size_t>{5, 6, 7, 0, 1}));
}

std::u16string Utf16At(const std::vector<uint8_t> &image, size_t offset) {
  std::u16string text;
  for (uint16_t c; (c = GetU16(image, offset)) != 0; offset += 2) text.push_back(char16_t(c));
  return text;
}

// A KindSku KindHii token with 2 ids has 20-byte VariableRecords at ValuesOffset and +20.
TEST(ProduceFormat, SkuHiiTokenHasOneVariableRecordPerId) {
  const char *vendor = "aabbccdd-0011-2233-4455-66778899aabb";
  Token token = Typed("H", ValueType::Uint32, {});
  token.storage = Storage::Hii;
  token = PerSku(token, {Value(5, {1, 0, 0, 0}, 0, {u"Setup", MakeGuid(vendor), 8, 0x7, true}),
                         Value(0, {2, 0, 0, 0}, 0, {u"Other", MakeGuid(vendor), 12})});
  Database database = OneSpace({token});
  database.skuIds = {0, 5};
  Images images = Produce(database);
  const std::vector<uint8_t> &dxe = images.dxe;
  uint32_t word = GetU32(dxe, GetU32(dxe, HeaderTokenWordArrayOffset));
  EXPECT_EQ(StorageKindOf(word), 0xAu);
  EXPECT_EQ(ValueWidthOf(word), 4u);
  uint32_t record = RecordOffsetOf(word);
  uint32_t values = GetU32(dxe, record + SkuRecordValuesOffset);
  uint32_t list = GetU32(dxe, record + SkuRecordSkuIdListOffset);
  EXPECT_EQ(GetU64(dxe, list), 2u);
  EXPECT_EQ(GetU64(dxe, list + 8), 5u);
  EXPECT_EQ(GetU64(dxe, list + 16), 0u);

  uint32_t pool = GetU32(dxe, HeaderStringPoolOffset);
  uint32_t guids = GetU32(dxe, HeaderGuidArrayOffset);
  struct Expected {
    std::u16string name;
    uint16_t field;
    uint32_t attributes;
    uint16_t access;
    uint8_t defaultByte;
  } expected[] = {{u"Setup", 8, 7, 1, 1}, {u"Other", 12, 0, 0, 2}};
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    uint32_t at = values + 20 * i;
    EXPECT_EQ(Utf16At(dxe, pool + GetU32(dxe, at + VariableNameOffset)), expected[i].name);
    uint16_t guidIndex = GetU16(dxe, at + VariableGuidIndex);
    ASSERT_LT(guidIndex, GetU16(dxe, HeaderGuidCount));
    const Guid expectedGuid = MakeGuid(vendor);
    EXPECT_TRUE(std::equal(expectedGuid.bytes.begin(), expectedGuid.bytes.end(), dxe.begin() + guids + 16 * guidIndex));
    EXPECT_EQ(GetU16(dxe, at + VariableFieldOffset), expected[i].field);
    EXPECT_EQ(GetU32(dxe, at + VariableAttributes), expected[i].attributes);
    EXPECT_EQ(GetU16(dxe, at + VariableAccessFlags), expected[i].access);
    EXPECT_EQ(GetU32(dxe, GetU32(dxe, at + VariableDefaultOffset)), expected[i].defaultByte);
  }
  // The one vendor GUID is listed once; the token is plain, so no space GUID is needed.
  EXPECT_EQ(GetU16(dxe, HeaderGuidCount), 1u);
}

// KindHiiString: the u32 at DefaultOffset is the pool offset of a buffer of the maximum size.
TEST(ProduceFormat, HiiStringDefaultLivesInTheStringPoolWithRoomForTheMaximum) {
  Token token = Hii(Pointer("S", 6, {'h', 'i'}, Storage::HiiString),
                    {u"Name", MakeGuid("aabbccdd-0011-2233-4455-66778899aabb"), 0});
  Token after = Pointer("T", 2, {'z', 'z'}, Storage::String);
  Images images = Produce(OneSpace({token, after}));
  const std::vector<uint8_t> &dxe = images.dxe;
  uint32_t pool = GetU32(dxe, HeaderStringPoolOffset);
  uint32_t record = images.dxeLayout.recordOffset[0];
  uint32_t buffer = pool + GetU32(dxe, GetU32(dxe, record + VariableDefaultOffset));
  EXPECT_EQ(std::vector<uint8_t>(dxe.begin() + buffer, dxe.begin() + buffer + 6),
            (std::vector<uint8_t>{'h', 'i', 0, 0, 0, 0}));
  uint32_t other = pool + GetU32(dxe, images.dxeLayout.recordOffset[1]);
  EXPECT_GE(other, buffer + 6);
}

// Per-SKU typed data: the elements lie the width apart, in the token's own list order.
TEST(ProduceFormat, SkuDataElementsLieTheWidthApart) {
  Token token = PerSku(Typed("W", ValueType::Uint16, {}),
                       {Value(2, {0x22, 0x22}), Value(0, {0x00, 0x01}), Value(1, {0x11, 0x11})});
  Database database = OneSpace({token});
  database.skuIds = {0, 1, 2};
  Images images = Produce(database);
  const std::vector<uint8_t> &dxe = images.dxe;
  uint32_t values = GetU32(dxe, images.dxeLayout.recordOffset[0] + SkuRecordValuesOffset);
  EXPECT_EQ(GetU16(dxe, values), 0x2222u);
  EXPECT_EQ(GetU16(dxe, values + 2), 0x0100u);
  EXPECT_EQ(GetU16(dxe, values + 4), 0x1111u);
}

TEST(ProduceFormat, SameModelGivesSameBytes) {
  Database database = SmallDatabase();
  database.tokens.push_back(Typed("Pei", ValueType::Uint64, {1, 2, 3, 4, 5, 6, 7, 8}, Phase::Pei));
  Images first = Produce(database);
  Images second = Produce(database);
  EXPECT_EQ(first.pei, second.pei);
  EXPECT_EQ(first.dxe, second.dxe);
}

}  // namespace
}  // namespace imagekit
