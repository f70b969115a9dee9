// Token resolution over imagekit-produced images, with DriverState filled by booting the driver.
#include "database/token_resolution.h"
#include <pcdb_format/image_format.h>
#include "access/write_value.h"
#include "database/driver_state.h"

#include <driver_test.h>
#include <imagekit/patch.h>
#include <model_builders.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <type_traits>
#include <vector>

namespace {

using imagekit::Phase;
using imagekit::Storage;
using imagekit::ValueType;
using pcdbtest::External;
using pcdbtest::OneSpaceDatabase;
using pcdbtest::PerSku;
using pcdbtest::PointerToken;
using pcdbtest::SkuBytes;
using pcdbtest::TypedToken;

// KindSku moved to its place in a token word, so a single mask shows whether a resolved word still
// carries it.
constexpr UINT32 KindSkuBits = KindSku << StorageKindShift;

// Tests name a token by its position in the model's list, and the helpers turn that position into
// a token number, an image, a local index and a record. They read what the producer recorded in
// driver->images, so none of them can be used before Boot has run.
class TokenResolution : public pcdbtest::DriverTest {
 protected:
  // Token number of the model's token `index`.
  UINTN Number(size_t index) const { return driver->images.tokenNumber.at(index); }
  // The PEI and DXE images each have their own layout, and local indexes start again at 0 in each.
  // A local index is therefore meaningful only with the layout of the same token's image.
  const imagekit::ImageLayout &Layout(size_t index) const {
    return Image(index) == ImageChoice::Pei ? driver->images.peiLayout : driver->images.dxeLayout;
  }
  ImageChoice Image(size_t index) const { return ImageOfToken(GlobalTokenNumber{Number(index)}); }
  UINT32 Local(size_t index) const { return LocateToken(GlobalTokenNumber{Number(index)}).Local.Value; }
  // The layout's recordOffset is indexed by local index, not by token number or model position.
  UINT32 RecordOffset(size_t index) const { return Layout(index).recordOffset.at(Local(index)); }
  // ValuesOffset of a per-SKU token's SkuRecord.
  UINT32 ValuesOffset(size_t index) const { return TokenImage(Image(index)).SkuValuesOffset(RecordOffset(index)); }
  // Gives the effective word, the result most tests here compare: for a per-SKU token its record
  // offset points at the selected element rather than at the SkuRecord.
  UINT32 Resolve(size_t index) const { return ResolveTokenWord(Image(index), GlobalTokenNumber{Number(index)}); }
  // Overwrites the active SKU id in the header of the booted DXE image, so one boot can be tried
  // with several active SKUs in turn.
  void SetActiveSku(UINT64 id) { StoreU64(DriverState.DxeImage + HeaderActiveSkuId, id); }
};

// The numberings and the image choice are types of their own: the argument orders that used to
// disagree (image and LocalIndex, pair and number) and a number given for an index do not compile.
static_assert(std::is_invocable_v<decltype(&StoredTokenWord), ImageChoice, LocalTokenIndex>);
// The same two types as in the accepted call above, swapped, so only the order can be the reason
// for the refusal.
static_assert(!std::is_invocable_v<decltype(&StoredTokenWord), LocalTokenIndex, ImageChoice>);
static_assert(!std::is_invocable_v<decltype(&LocateSkuIdList), LocalTokenIndex, ImageChoice>);
// Plain integers must be refused as well, otherwise a caller could bypass the wrapper types
// without noticing.
static_assert(!std::is_invocable_v<decltype(&StoredTokenWord), BOOLEAN, UINT32>);
// QueryPointerSize takes a zero-based GlobalTokenIndex and TokenValueSize a one-based
// GlobalTokenNumber. Mixing them up would be off by one token, which is why neither accepts the
// other's type or a bare UINTN.
static_assert(!std::is_invocable_v<decltype(&QueryPointerSize), GlobalTokenNumber, UINTN *>);
static_assert(!std::is_invocable_v<decltype(&TokenValueSize), GlobalTokenIndex>);
static_assert(!std::is_invocable_v<decltype(&TokenValueSize), UINTN>);
// The accepted order is asserted too, so the refusal below comes from the swapped GUID and token
// number and not from some other change to the signature.
static_assert(std::is_invocable_v<decltype(&WriteExternalValue), const EFI_GUID *, UINT32, void *, UINTN *, BOOLEAN>);
static_assert(!std::is_invocable_v<decltype(&WriteExternalValue), UINT32, const EFI_GUID *, void *, UINTN *, BOOLEAN>);

// A token number becomes its image and LocalIndex in one place: the DXE image's first token
// follows the PEI image's last.
TEST_F(TokenResolution, TokenNumbersLocateTheirImageAndLocalIndexAcrossTheBoundary) {
  // Each token's value equals its token number, which lets the loop below check a read by
  // comparing the result with the number it asked for.
  Boot(OneSpaceDatabase({TypedToken("P0", ValueType::Uint8, {1}, Phase::Pei),
                         TypedToken("P1", ValueType::Uint8, {2}, Phase::Pei), TypedToken("D0", ValueType::Uint8, {3}),
                         TypedToken("D1", ValueType::Uint8, {4}), TypedToken("D2", ValueType::Uint8, {5})}));
  ASSERT_EQ(driver->status, EFI_SUCCESS);
  ASSERT_EQ(DriverState.PeiTokenCount, 2u);
  // Covers both ends of the PEI image and of the DXE image. With two PEI tokens, number 2 is PEI
  // local index 1, number 3 is DXE local index 0 and number 5 is DXE local index 2.
  struct Case {
    UINTN number;
    ImageChoice image;
    UINT32 local;
  } cases[] = {{1, ImageChoice::Pei, 0}, {2, ImageChoice::Pei, 1}, {3, ImageChoice::Dxe, 0}, {5, ImageChoice::Dxe, 2}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.number);
    const TokenLocation location = LocateToken(GlobalTokenNumber{c.number});
    EXPECT_EQ(location.Image, c.image);
    EXPECT_EQ(location.Local.Value, c.local);
    EXPECT_EQ(ImageOfToken(GlobalTokenNumber{c.number}), c.image);
    // The value read through the located word is the token's own.
    EXPECT_EQ(driver->service->DirectGet8(c.number), c.number);
  }
}

// The four tokens mix both images, a Boolean, a string pointer and an external token. None is
// per-SKU, so resolution has no element to select and must not alter a single bit.
TEST_F(TokenResolution, AWordWithoutKindSkuResolvesToTheStoredWordBitForBit) {
  Boot(OneSpaceDatabase({TypedToken("Flag", ValueType::Boolean, {1}, Phase::Pei),
                         TypedToken("Wide", ValueType::Uint64, {1, 2, 3, 4, 5, 6, 7, 8}),
                         PointerToken("Text", 12, {'h', 'i', 0}, Storage::String),
                         External(TypedToken("Half", ValueType::Uint16, {9, 9}), 4)}));
  ASSERT_EQ(driver->status, EFI_SUCCESS);
  for (size_t index = 0; index < 4; ++index) {
    SCOPED_TRACE(index);
    const bool inPei = Image(index) == ImageChoice::Pei;
    const std::vector<uint8_t> &image = inPei ? driver->images.pei : driver->images.dxe;
    // The expected word is read from the produced bytes with imagekit's own reader, not with the
    // driver's, so a mistake in the driver cannot cancel itself out. Words are 4 bytes each, so
    // local index 2 lies 8 bytes into the array.
    const UINT32 stored = imagekit::GetU32(image, Layout(index).tokenWordArray + 4 * Local(index));
    EXPECT_EQ(Resolve(index), stored);
  }
}

// One per-SKU token of each kind, listing SKUs {0, 5}: with 5 active the effective word locates
// element 1, one element size past the value area's start.
struct KindCase {
  const char *name;
  imagekit::Token token;
  // The storage kind expected in the resolved word, once KindSku is gone.
  UINT32 kind;
  // Distance in bytes from one SKU's element to the next in the token's value area.
  UINT32 elementSize;
};

// Both SKUs use the same variable name and GUID, so only the offset tells their fields apart.
imagekit::VariableField Field(uint16_t offset) {
  return imagekit::VariableField{u"Setup", pcdbtest::MakeGuid("5d0e2c41-9a7b-4f3e-8c1d-2b3a4c5d6e7f"), offset, 0,
                                 false};
}

// The element size follows the storage kind, not just the value. Data elements are as wide as the
// value or the pointer's maximum size, 2 and 7 here. The string with a maximum of 9 still has
// 4-byte elements, and the UINT16 HII value has 20-byte ones.
std::vector<KindCase> KindCases() {
  imagekit::SkuValue vpd0 = SkuBytes(0, {1, 0, 0, 0}), vpd5 = SkuBytes(5, {5, 0, 0, 0});
  vpd0.vpdOffset = 0x10;
  vpd5.vpdOffset = 0x20;
  imagekit::SkuValue hii0 = SkuBytes(0, {1, 0}), hii5 = SkuBytes(5, {5, 0});
  hii0.variable = Field(0);
  hii5.variable = Field(2);
  imagekit::Token vpd = PerSku(TypedToken("Vpd", ValueType::Uint32, {}), {vpd0, vpd5});
  vpd.storage = Storage::Vpd;
  imagekit::Token hii = PerSku(TypedToken("Hii", ValueType::Uint16, {}), {hii0, hii5});
  hii.storage = Storage::Hii;
  return {
      {"Uint16Data", PerSku(TypedToken("Half", ValueType::Uint16, {}), {SkuBytes(0, {1, 0}), SkuBytes(5, {5, 0})}),
       KindData, 2},
      {"PointerData", PerSku(PointerToken("Blob", 7, {}), {SkuBytes(0, {1}), SkuBytes(5, {5, 5})}), KindData, 7},
      {"PointerString",
       PerSku(PointerToken("Text", 9, {}, Storage::String), {SkuBytes(0, {'a', 0}), SkuBytes(5, {'b', 0})}), KindString,
       4},
      {"Uint32Vpd", vpd, KindVpd, 4},
      {"Uint16Hii", hii, KindHii, 20},
  };
}

TEST_F(TokenResolution, APerSkuWordLocatesTheActiveElementByTheSizeOfItsKind) {
  for (const KindCase &c : KindCases()) {
    SCOPED_TRACE(c.name);
    Boot(OneSpaceDatabase({c.token}, {0, 5}, 5));
    ASSERT_EQ(driver->status, EFI_SUCCESS);
    const UINT32 stored = StoredTokenWord(ImageChoice::Dxe, LocalTokenIndex{Local(0)});
    // Guards the checks below: without KindSku in the stored word the token would not go through
    // SKU selection at all.
    ASSERT_TRUE(HasKindSku(stored));
    const UINT32 word = Resolve(0);
    EXPECT_EQ(StorageKindOf(word), c.kind);
    EXPECT_EQ(ValueWidthOf(word), ValueWidthOf(stored));
    // SKU 5 is at position 1, so the offset moves by exactly one element: 2 bytes for Half, 7 for
    // Blob and 20 for Hii.
    EXPECT_EQ(RecordOffsetOf(word), ValuesOffset(0) + c.elementSize);
  }
}

TEST_F(TokenResolution, APerSkuBooleanKeepsItsMarkAndLosesKindSku) {
  Boot(OneSpaceDatabase({PerSku(TypedToken("Flag", ValueType::Boolean, {}), {SkuBytes(0, {0}), SkuBytes(5, {1})})},
                        {0, 5}, 5));
  const UINT32 word = Resolve(0);
  EXPECT_TRUE(HasBooleanMark(word));
  EXPECT_EQ(ValueWidthOf(word), 1u);
  EXPECT_EQ(word & KindSkuBits, 0u);
  // SKU 0 holds 0 and SKU 5 holds 1, so reading the wrong element would show here.
  EXPECT_EQ(DriverState.DxeImage[RecordOffsetOf(word)], 1);
}

// A UINT32 and a pointer token, both listing SKUs {9, 0, 5} with distinct values and sizes:
// the value follows the active SKU or falls back to SKU 0's position, while the current size
// falls back to the SKU listed first.
struct SelectionCase {
  UINT64 active;
  // Position in the token's SKU list of the element whose value is expected; it also indexes the
  // numbers and blobs vectors.
  size_t valuePosition;
  // Position in the same list whose current size is expected. It differs from valuePosition only
  // when the active SKU is not listed.
  size_t sizePosition;
};

TEST_F(TokenResolution, ValueSelectionFallsBackToSkuZeroButPointerSizeToTheFirstListed) {
  // The vectors follow the order in which the tokens list their SKUs, 9, 0, 5, so SKU 0 is
  // deliberately not first. That keeps falling back to SKU 0 distinguishable from falling back to
  // the first entry.
  const std::vector<std::vector<uint8_t>> numbers{{9, 9, 9, 9}, {0, 0, 0, 0}, {5, 5, 5, 5}};
  // The sizes 3, 1 and 6 all differ, so a returned size identifies the position it was taken from.
  const std::vector<std::vector<uint8_t>> blobs{{9, 9, 9}, {0}, {5, 5, 5, 5, 5, 5}};
  Boot(OneSpaceDatabase(
      {PerSku(TypedToken("Number", ValueType::Uint32, {}),
              {SkuBytes(9, numbers[0]), SkuBytes(0, numbers[1]), SkuBytes(5, numbers[2])}),
       PerSku(PointerToken("Blob", 8, {}), {SkuBytes(9, blobs[0]), SkuBytes(0, blobs[1]), SkuBytes(5, blobs[2])})},
      {0, 5, 7, 9}));
  ASSERT_EQ(driver->status, EFI_SUCCESS);
  // SKU 7 is known to the database but listed by neither token. Its value comes from position 1,
  // which is SKU 0, while its size comes from position 0, which is SKU 9: a size of 3 for a blob
  // stored with 1 byte.
  for (const SelectionCase &c :
       {SelectionCase{5, 2, 2}, SelectionCase{9, 0, 0}, SelectionCase{0, 1, 1}, SelectionCase{7, 1, 0}}) {
    SCOPED_TRACE(c.active);
    SetActiveSku(c.active);
    const UINT32 number = Resolve(0);
    EXPECT_EQ(RecordOffsetOf(number), ValuesOffset(0) + 4 * c.valuePosition);
    EXPECT_EQ(LoadU32(DriverState.DxeImage + RecordOffsetOf(number)), LoadU32(numbers[c.valuePosition].data()));

    // Pointer elements lie a full maximum size of 8 bytes apart whatever their current sizes, so
    // SKU 5's blob starts 16 bytes into the value area.
    EXPECT_EQ(RecordOffsetOf(Resolve(1)), ValuesOffset(1) + 8 * c.valuePosition);
    UINTN maxSize = 0;
    // The index is zero-based, hence the token number less one, whereas TokenValueSize below takes
    // the number itself. Both must report the same current size.
    EXPECT_EQ(QueryPointerSize(GlobalTokenIndex{Number(1) - 1}, &maxSize), blobs[c.sizePosition].size());
    EXPECT_EQ(maxSize, 8u);
    EXPECT_EQ(TokenValueSize(GlobalTokenNumber{Number(1)}), blobs[c.sizePosition].size());
  }
}

// Where the producer would never write it: the SKU list of a per-SKU UINT32 token {6, 4, 0}
// changed in place.
class DamagedSkuList : public TokenResolution {
 protected:
  // Produces a well-formed image and then overwrites its SKU ids before booting. The list's count
  // is left as produced, so pass exactly three ids: fewer would leave old ones in place, and more
  // would write past the list.
  void BootWithList(std::vector<UINT64> ids, UINT64 active) {
    imagekit::Images images = imagekit::Produce(
        OneSpaceDatabase({PerSku(TypedToken("Number", ValueType::Uint32, {}),
                                 {SkuBytes(6, {6, 0, 0, 0}), SkuBytes(4, {4, 0, 0, 0}), SkuBytes(0, {0, 0, 0, 0})})},
                         {0, 4, 6}, active));
    const UINT32 record = images.dxeLayout.recordOffset.at(0);
    // The list is found through the token's SkuRecord. Its ids are 8 bytes each and begin after
    // the count, which the loop skips.
    const UINT32 list = imagekit::GetU32(images.dxe, record + SkuRecordSkuIdListOffset);
    for (size_t position = 0; position < ids.size(); ++position)
      imagekit::PutU64(images.dxe, list + SkuIdListCountSize + 8 * position, ids[position]);
    // The images are moved into Boot, so every patch and every offset read from them has to come
    // before this line.
    Boot(std::move(images));
    ASSERT_EQ(driver->status, EFI_SUCCESS);
  }
};

// SKU 4 stands at positions 0 and 1. The first match gives the start of the value area, while the
// second would give an offset 4 bytes further on.
TEST_F(DamagedSkuList, AnIdListedTwiceSelectsItsFirstPosition) {
  BootWithList({4, 4, 0}, 4);
  EXPECT_EQ(RecordOffsetOf(Resolve(0)), ValuesOffset(0));
}

// Value selection has no fallback beyond SKU 0: with ids 6, 5, 8 and SKU 4 active, the whole word
// becomes zero instead of pointing at the first element.
TEST_F(DamagedSkuList, AListWithNeitherTheActiveIdNorZeroResolvesToTheWordZero) {
  BootWithList({6, 5, 8}, 4);
  EXPECT_EQ(Resolve(0), 0u);
}

TEST_F(TokenResolution, AKindOutsideTheFiveResolvesToTheWordZero) {
  for (UINT32 nibble : {0x5u, 0xCu, 0xDu, 0x7u, 0xEu, 0xFu}) {
    SCOPED_TRACE(nibble);
    // A fresh image is produced on every pass, because the previous one was patched and then moved
    // into Boot.
    imagekit::Images images = imagekit::Produce(
        OneSpaceDatabase({PerSku(TypedToken("Number", ValueType::Uint32, {}), {SkuBytes(0, {1, 0, 0, 0})})}));
    // The database has a single token, so its word is the first in the array and needs no index.
    const UINT32 at = images.dxeLayout.tokenWordArray;
    const UINT32 stored = imagekit::GetU32(images.dxe, at);
    // A per-SKU word keeps its SkuRecord, so only the nibble decides.
    imagekit::PutU32(images.dxe, at, (stored & ~0xF0000000u) | (nibble << StorageKindShift));
    Boot(std::move(images));
    EXPECT_EQ(Resolve(0), 0u);
  }
}

// Finding a token's size entries means adding up the groups of the tokens before it, so the model
// alternates tokens that own a group with typed ones that own none.
TEST_F(TokenResolution, SizeGroupsFollowTheStoredWordsAndTypedTokensOwnNone) {
  imagekit::SkuValue vpd0 = SkuBytes(0, {1, 2, 3}), vpd5 = SkuBytes(5, {4, 5, 6}), vpd7 = SkuBytes(7, {7, 8, 9});
  vpd0.vpdOffset = 0;
  vpd5.vpdOffset = 3;
  vpd7.vpdOffset = 6;
  imagekit::Token c = PerSku(PointerToken("C", 3, {}), {vpd0, vpd5, vpd7});
  c.storage = Storage::Vpd;
  Boot(OneSpaceDatabase(
      {TypedToken("Typed", ValueType::Uint16, {1, 2}), PointerToken("A", 4, {1}),
       TypedToken("Typed2", ValueType::Uint64, {1, 2, 3, 4, 5, 6, 7, 8}),
       PerSku(PointerToken("B", 4, {}), {SkuBytes(0, {1}), SkuBytes(5, {1, 2}), SkuBytes(7, {1, 2, 3})}), c,
       PointerToken("D", 5, {1, 2})},
      {0, 5, 7}, 5));
  ASSERT_EQ(driver->status, EFI_SUCCESS);
  // A typed token gets the place where the next group would begin. A owns entries 0 and 1, and B
  // with its three SKUs owns 2 to 5. C has three SKUs as well but, being VPD, owns only 6 and 7,
  // which puts D at 8.
  const std::vector<UINTN> expectedFirst{0, 0, 2, 2, 6, 8};
  for (size_t index = 0; index < expectedFirst.size(); ++index) {
    SCOPED_TRACE(index);
    EXPECT_EQ(LocateSizeEntries(ImageChoice::Dxe, LocalTokenIndex{Local(index)}), expectedFirst[index]);
    // The producer's own record of the groups agrees for the pointer tokens.
    const int32_t produced = Layout(index).firstSizeEntry.at(Local(index));
    // A negative entry means the producer recorded no size group for the token, so there is
    // nothing to compare.
    if (produced >= 0) {
      EXPECT_EQ(static_cast<int32_t>(expectedFirst[index]), produced);
    }
  }
}

TEST_F(TokenResolution, AVpdPointerHasOneSizeWhateverTheActiveSku) {
  imagekit::SkuValue vpd0 = SkuBytes(0, {1, 2, 3}), vpd5 = SkuBytes(5, {4, 5, 6}), vpd7 = SkuBytes(7, {7, 8, 9});
  vpd5.vpdOffset = 3;
  vpd7.vpdOffset = 6;
  imagekit::Token token = PerSku(PointerToken("Vpd", 3, {}), {vpd0, vpd5, vpd7});
  token.storage = Storage::Vpd;
  Boot(OneSpaceDatabase({token}, {0, 5, 7}, 0));
  ASSERT_EQ(driver->status, EFI_SUCCESS);
  // SKU 9 is not in the token's list, so the size must also hold when selection finds no match for
  // the active SKU.
  for (UINT64 active : {0u, 5u, 7u, 9u}) {
    SCOPED_TRACE(active);
    SetActiveSku(active);
    UINTN maxSize = 0;
    EXPECT_EQ(QueryPointerSize(GlobalTokenIndex{Number(0) - 1}, &maxSize), 3u);
    EXPECT_EQ(maxSize, 3u);
    EXPECT_EQ(TokenValueSize(GlobalTokenNumber{Number(0)}), 3u);
  }
}

TEST_F(TokenResolution, ValueSizeIsTheWidthOrAPointersCurrentSize) {
  Boot(OneSpaceDatabase({TypedToken("Flag", ValueType::Boolean, {1}), TypedToken("Byte", ValueType::Uint8, {1}),
                         TypedToken("Half", ValueType::Uint16, {1, 2}),
                         TypedToken("Word", ValueType::Uint32, {1, 2, 3, 4}),
                         TypedToken("Wide", ValueType::Uint64, {1, 2, 3, 4, 5, 6, 7, 8}, Phase::Pei),
                         PointerToken("Blob", 10, {1, 2, 3}, Storage::Data, Phase::Pei)}));
  ASSERT_EQ(driver->status, EFI_SUCCESS);
  // Blob has room for 10 bytes but currently holds 3, and the current size is what counts.
  const std::vector<UINTN> expected{1, 1, 2, 4, 8, 3};
  for (size_t index = 0; index < expected.size(); ++index) {
    SCOPED_TRACE(index);
    // The two PEI tokens stand last in the model yet take the first token numbers, so the loop has
    // to go through Number() instead of using index + 1.
    EXPECT_EQ(TokenValueSize(GlobalTokenNumber{Number(index)}), expected[index]);
  }
}

}  // namespace
