// GetInfo and DirectGetInfo through the two information protocols: type, size and name of a
// token by number or by (space, external number). Every name handed out is freed here with the
// boot service FreePool; the fixture checks that the pool is balanced afterwards.
#include "catalogue_databases.h"

#include <driver_test.h>
#include <imagekit/patch.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace {

using catalogue_test::Ext;
using catalogue_test::kGuidA;
using catalogue_test::kGuidUnknown;
using catalogue_test::SpacesDatabase;
using catalogue_test::U32;
using imagekit::Phase;
using imagekit::Storage;
using imagekit::ValueType;
using pcdbtest::PerSku;
using pcdbtest::PointerToken;
using pcdbtest::SkuBytes;
using pcdbtest::TypedToken;

// What a query reported, with the name copied out and its buffer given back.
struct Reported {
  EFI_STATUS status;
  EFI_PCD_TYPE type;
  UINTN size;
  std::optional<std::string> name;  // nullopt: PcdName NULL
};

// An Info record that a query must not touch when it fails.
const EFI_PCD_INFO kUntouched = {EFI_PCD_TYPE_64, 0x5a5a, reinterpret_cast<CHAR8 *>(0x1234)};

class TokenInfo : public pcdbtest::DriverTest {
 protected:
  // Takes over the name buffer in info, so it may be called once for each successful query. A
  // failed query must have left all three fields at their kUntouched values.
  Reported Take(EFI_STATUS status, const EFI_PCD_INFO &info) {
    Reported reported{status, info.PcdType, info.PcdSize, std::nullopt};
    if (status != EFI_SUCCESS) {
      EXPECT_EQ(info.PcdType, kUntouched.PcdType);
      EXPECT_EQ(info.PcdSize, kUntouched.PcdSize);
      EXPECT_EQ(info.PcdName, kUntouched.PcdName);
      // Returning here matters for more than speed: on failure PcdName is still the marker
      // address, which must not be read or freed.
      return reported;
    }
    if (info.PcdName != nullptr) {
      reported.name = info.PcdName;
      // The name was copied out on the line before, as the buffer must not be read once it is
      // freed.
      EXPECT_EQ(platform().bootServices()->FreePool(info.PcdName), EFI_SUCCESS);
    }
    return reported;
  }
  // The query runs while the arguments of Take are evaluated, in no fixed order. That works
  // because Take binds info by reference and reads it in its body, whereas a parameter taken by
  // value could be copied before the query filled it.
  Reported Direct(UINTN number) {
    EFI_PCD_INFO info = kUntouched;
    return Take(driver->tokenInfo->DirectGetInfo(number, &info), info);
  }
  // With a null guid, number is a token number. Otherwise it is the external number within that
  // space.
  Reported ByGuid(const EFI_GUID *guid, UINTN number) {
    EFI_PCD_INFO info = kUntouched;
    return Take(driver->getPcdInfo->GetInfo(guid, number, &info), info);
  }
};

// PEI: 1 PeiByte (UINT8), 2 PeiFlag (BOOLEAN), 3 (A,5) PeiWord (UINT16).
// DXE: 4 DxeLong (UINT32), 5 DxeBlob (VOID*, 3 of 8 bytes), 6 (A,6) DxeQuad (UINT64).
imagekit::Database Bands() {
  imagekit::Token byte = TypedToken("PeiByte", ValueType::Uint8, {1}, Phase::Pei);
  imagekit::Token flag = TypedToken("PeiFlag", ValueType::Boolean, {1}, Phase::Pei);
  imagekit::Token word = TypedToken("PeiWord", ValueType::Uint16, {1, 0}, Phase::Pei);
  imagekit::Token quad = TypedToken("DxeQuad", ValueType::Uint64, {1, 0, 0, 0, 0, 0, 0, 0});
  // The space name becomes the first part of every reported name, as in "A.PeiByte". U32 already
  // sets it for DxeLong.
  for (imagekit::Token *token : {&byte, &flag, &word, &quad}) token->space = "A";
  // An external number takes a token out of the queries by token number: 3 and 6 are then not
  // found that way and answer by pair alone.
  word.externalNumber = 5;
  quad.externalNumber = 6;
  // The value is shorter than the maximum, so a size of 3 or 8 tells which of the two a query
  // reports.
  imagekit::Token blob = PointerToken("DxeBlob", 8, {1, 2, 3});
  blob.space = "A";
  return SpacesDatabase({byte, flag, word, U32("DxeLong", Phase::Dxe), blob, quad});
}

TEST_F(TokenInfo, TokenOnlyQueriesAnswerThePlainBandsAndTokenZero) {
  Boot(Bands());
  struct Case {
    UINTN number;
    EFI_STATUS status;
    // The defaults from here on only fill the rows that expect a failure, where these fields are
    // not compared.
    EFI_PCD_TYPE type = EFI_PCD_TYPE_8;
    UINTN size = 0;
    std::optional<std::string> name = std::nullopt;
  } cases[] = {
      {0, EFI_SUCCESS, EFI_PCD_TYPE_8, 0, std::nullopt},
      {1, EFI_SUCCESS, EFI_PCD_TYPE_8, 1, "A.PeiByte"},
      {2, EFI_SUCCESS, EFI_PCD_TYPE_BOOL, 1, "A.PeiFlag"},
      {3, EFI_NOT_FOUND},  // external PEI token
      {4, EFI_SUCCESS, EFI_PCD_TYPE_32, 4, "A.DxeLong"},
      {5, EFI_SUCCESS, EFI_PCD_TYPE_PTR, 3, "A.DxeBlob"},  // the current size, not the maximum
      {6, EFI_NOT_FOUND},                                  // external DXE token
      {7, EFI_NOT_FOUND},                                  // TokenTotal + 1
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.number);
    // Both information protocols must give the same answer when no space is named. Each result
    // already owns its copy of the name, so the list holds no driver buffers.
    for (const Reported &reported : {Direct(c.number), ByGuid(nullptr, c.number)}) {
      EXPECT_EQ(reported.status, c.status);
      // Nothing more to compare on a failure, since Take has already checked that the record was
      // not touched.
      if (c.status != EFI_SUCCESS) continue;
      EXPECT_EQ(reported.type, c.type);
      EXPECT_EQ(reported.size, c.size);
      EXPECT_EQ(reported.name, c.name);
    }
  }
}

TEST_F(TokenInfo, SpaceQueriesAnswerFromTheMapsWithNumberZeroNamingTheSpace) {
  Boot(Bands());
  struct Case {
    const char *what;
    const EFI_GUID *space;
    // The number must be looked up in full width. The row with bit 32 set holds 4294967301, which
    // cut to 32 bits would be 5 and would wrongly find PeiWord.
    UINTN number;
    EFI_STATUS status;
    EFI_PCD_TYPE type = EFI_PCD_TYPE_8;
    UINTN size = 0;
    std::optional<std::string> name = std::nullopt;
  } cases[] = {
      {"PEI external token", &kGuidA, 5, EFI_SUCCESS, EFI_PCD_TYPE_16, 2, "A.PeiWord"},
      {"DXE external token", &kGuidA, 6, EFI_SUCCESS, EFI_PCD_TYPE_64, 8, "A.DxeQuad"},
      {"number 0: the space name alone", &kGuidA, 0, EFI_SUCCESS, EFI_PCD_TYPE_8, 0, "A"},
      {"a plain token's number", &kGuidA, 1, EFI_NOT_FOUND},
      {"a number above 32 bits", &kGuidA, (UINTN{1} << 32) | 5, EFI_NOT_FOUND},
      {"a space no image carries", &kGuidUnknown, 5, EFI_NOT_FOUND},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    const Reported reported = ByGuid(c.space, c.number);
    EXPECT_EQ(reported.status, c.status);
    if (c.status != EFI_SUCCESS) continue;
    EXPECT_EQ(reported.type, c.type);
    EXPECT_EQ(reported.size, c.size);
    EXPECT_EQ(reported.name, c.name);
  }
}

TEST_F(TokenInfo, APairPresentInBothImagesIsAnsweredFromThePeiImage) {
  // This token is UINT16 while its DXE counterpart from Ext is UINT32, so the reported type shows
  // which image answered.
  imagekit::Token first = TypedToken("First", ValueType::Uint16, {0, 0}, Phase::Pei);
  first.space = "A";
  first.externalNumber = 7;
  Boot(SpacesDatabase({first, Ext(Phase::Dxe, "A", 7)}));
  const Reported reported = ByGuid(&kGuidA, 7);
  EXPECT_EQ(reported.status, EFI_SUCCESS);
  EXPECT_EQ(reported.type, EFI_PCD_TYPE_16);
  EXPECT_EQ(reported.name, "A.First");
}

TEST_F(TokenInfo, WithoutExternalTokensEverySpaceQueryIsNotFound) {
  Boot(SpacesDatabase({U32("P1", Phase::Pei), U32("D1", Phase::Dxe)}));
  // Space "A" is declared in the database, yet even number 0 fails, because a space is found
  // through the maps of external tokens and here there are none.
  EXPECT_EQ(ByGuid(&kGuidA, 0).status, EFI_NOT_FOUND);
  EXPECT_EQ(ByGuid(&kGuidA, 1).status, EFI_NOT_FOUND);
}

TEST_F(TokenInfo, NameBufferHoldsExactlyTheJoinedName) {
  Boot(SpacesDatabase({U32("Tok", Phase::Dxe)}));
  EFI_PCD_INFO info = kUntouched;
  ASSERT_EQ(driver->tokenInfo->DirectGetInfo(1, &info), EFI_SUCCESS);
  ASSERT_NE(info.PcdName, nullptr);
  // The block has to be looked up while the name is still allocated, as Take frees it at the end
  // of the test. If no block starts at that address, the optional stays empty and the comparison
  // fails.
  std::optional<size_t> blockSize;
  for (const hostfw::PoolBlock &block : platform().outstandingBlocks())
    if (block.address == info.PcdName) blockSize = block.size;
  // Five characters and the closing NUL make 6 bytes, which is what sizeof gives for the literal.
  EXPECT_EQ(blockSize, sizeof "A.Tok");
  EXPECT_EQ(Take(EFI_SUCCESS, info).name, "A.Tok");
}

TEST_F(TokenInfo, EveryCallHandsOutANewNameBuffer) {
  Boot(SpacesDatabase({U32("Tok", Phase::Dxe)}));
  // Both buffers must be alive at once. If the first were freed before the second query, the pool
  // could hand out the same address again and the comparison of pointers would mean nothing.
  EFI_PCD_INFO first = kUntouched;
  EFI_PCD_INFO second = kUntouched;
  ASSERT_EQ(driver->tokenInfo->DirectGetInfo(1, &first), EFI_SUCCESS);
  ASSERT_EQ(driver->tokenInfo->GetInfo(nullptr, 1, &second), EFI_SUCCESS);
  EXPECT_NE(first.PcdName, second.PcdName);
  EXPECT_EQ(Take(EFI_SUCCESS, first).name, Take(EFI_SUCCESS, second).name);
}

TEST_F(TokenInfo, ImageWithoutNamesGivesNoName) {
  imagekit::Database database = Bands();
  database.names = false;
  Boot(database);
  // Covers a plain token of each image, a query by pair and the space name alone. A missing name
  // does not turn a query into a failure.
  for (const Reported &reported : {Direct(1), Direct(4), ByGuid(&kGuidA, 6), ByGuid(&kGuidA, 0)}) {
    EXPECT_EQ(reported.status, EFI_SUCCESS);
    EXPECT_EQ(reported.name, std::nullopt);
  }
}

TEST_F(TokenInfo, NameBufferThatCannotBeHadGivesNoName) {
  Boot(Bands());
  // Set after the boot so that start-up is unaffected and the allocation for the name is the one
  // that fails. The query still succeeds with the token's type.
  platform().failAllocation(1);
  const Reported reported = Direct(1);
  EXPECT_EQ(reported.status, EFI_SUCCESS);
  EXPECT_EQ(reported.type, EFI_PCD_TYPE_8);
  EXPECT_EQ(reported.name, std::nullopt);
}

TEST_F(TokenInfo, ANameAboveAsciiSizeLimitIsNoName) {
  // "A." and the token name with its NUL: 1000000 bytes is the largest buffer a name may take (AsciiSizeLimit).
  constexpr size_t kLimit = 1000000;
  // The prefix "A." and the NUL add 3 bytes. A token name of 999997 characters needs exactly
  // 1000000 and is reported, while 999998 needs 1000001 and is dropped without failing the query.
  struct Case {
    size_t nameLength;
    bool named;
  } cases[] = {{kLimit - 3, true}, {kLimit - 2, false}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.nameLength);
    Boot(SpacesDatabase({U32(std::string(c.nameLength, 'n'), Phase::Dxe)}));
    const Reported reported = Direct(1);
    EXPECT_EQ(reported.status, EFI_SUCCESS);
    EXPECT_EQ(reported.type, EFI_PCD_TYPE_32);
    // Fatal, because the size check below dereferences the name.
    ASSERT_EQ(reported.name.has_value(), c.named);
    if (c.named) {
      EXPECT_EQ(reported.name->size(), 2 + c.nameLength);
    }
  }
}

TEST_F(TokenInfo, ReportsTheTypeOfEveryKindOfToken) {
  imagekit::Token skuLong = PerSku(U32("SkuLong", Phase::Pei), {SkuBytes(0, {1, 0, 0, 0}), SkuBytes(3, {3, 0, 0, 0})});
  imagekit::Token skuFlag =
      PerSku(TypedToken("SkuFlag", ValueType::Boolean, {0}), {SkuBytes(0, {0}), SkuBytes(3, {1})});
  // The two elements differ in length, so the 5 expected below can only come from the active SKU
  // 3, not from SKU 0 with its 2 bytes or the maximum of 6.
  imagekit::Token skuBlob = PerSku(PointerToken("SkuBlob", 6, {}), {SkuBytes(0, {1, 2}), SkuBytes(3, {1, 2, 3, 4, 5})});
  imagekit::Token text = PointerToken("Text", 16, {'h', 'i', 0}, Storage::String);
  imagekit::Token hii = TypedToken("Hii", ValueType::Uint16, {7, 0});
  // Storage does not show in the report: this token is still a UINT16 of 2 bytes, and the string
  // token above is a VOID* with 3 of its 16 bytes in use.
  hii.storage = Storage::Hii;
  hii.values[0].variable = {u"Setup", catalogue_test::kUnknown, 2, 0, false};
  imagekit::Database database = SpacesDatabase({skuLong, skuFlag, skuBlob, text, hii});
  database.skuIds = {0, 3};
  database.activeSku = 3;
  // Sets the space on the database's own copies, since SpacesDatabase was given copies of the
  // tokens built above.
  for (imagekit::Token &token : database.tokens) token.space = "A";
  Boot(database);
  struct Case {
    UINTN number;
    EFI_PCD_TYPE type;
    UINTN size;
  } cases[] = {
      {1, EFI_PCD_TYPE_32, 4},  {2, EFI_PCD_TYPE_BOOL, 1}, {3, EFI_PCD_TYPE_PTR, 5},
      {4, EFI_PCD_TYPE_PTR, 3}, {5, EFI_PCD_TYPE_16, 2},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.number);
    const Reported reported = Direct(c.number);
    EXPECT_EQ(reported.status, EFI_SUCCESS);
    EXPECT_EQ(reported.type, c.type);
    EXPECT_EQ(reported.size, c.size);
  }
}

TEST_F(TokenInfo, ASkuTokenWithoutAnElementForTheCurrentSkuReportsItsStoredType) {
  imagekit::Database database =
      SpacesDatabase({PerSku(U32("SkuLong", Phase::Dxe), {SkuBytes(0, {1, 0, 0, 0}), SkuBytes(1, {2, 0, 0, 0})})});
  // SKU 2 is a valid active id for the database, but the token has elements only for 0 and 1.
  database.skuIds = {0, 1, 2};
  database.activeSku = 2;
  imagekit::Images images = imagekit::Produce(database);
  // The token's own list becomes {5, 1}: it holds neither the active SKU 2 nor SKU 0.
  const uint32_t record = images.dxeLayout.recordOffset.at(0);
  const uint32_t list = imagekit::GetU32(images.dxe, record + 4);
  // Confirms that the id of SKU 0 really lies at this offset before it is overwritten. If the
  // layout changed, the test would stop here and not go on with a wrongly patched image.
  ASSERT_EQ(imagekit::GetU64(images.dxe, list + 8), 0u);
  imagekit::PutU64(images.dxe, list + 8, 5);
  Boot(std::move(images));
  const Reported reported = Direct(1);
  EXPECT_EQ(reported.status, EFI_SUCCESS);
  EXPECT_EQ(reported.type, EFI_PCD_TYPE_32);
  // The size of a typed token follows from its type, so 4 is reported although there is no element
  // to read.
  EXPECT_EQ(reported.size, 4u);
  EXPECT_EQ(driver->service->DirectGet32(1), 0u);  // no value for it, as the decision says
}

TEST_F(TokenInfo, NullInfoIsAnInvalidParameter) {
  // The queries below name tokens that exist, 1 and the pair (A, 5), so the null record is the
  // only reason to refuse them.
  Boot(Bands());
  EXPECT_EQ(driver->tokenInfo->DirectGetInfo(1, nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(driver->tokenInfo->GetInfo(nullptr, 1, nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(driver->getPcdInfo->GetInfo(&kGuidA, 5, nullptr), EFI_INVALID_PARAMETER);
}

}  // namespace
