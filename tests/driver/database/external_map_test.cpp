// MapExternalToken: the PEI image first, then the DXE image, first match in each.
#include <pcdb_format/image_format.h>
#include "database/driver_state.h"
#include "database/token_resolution.h"

#include <driver_test.h>
#include <imagekit/patch.h>
#include <model_builders.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace {

using imagekit::Phase;
using imagekit::ValueType;
using pcdbtest::External;
using pcdbtest::TypedToken;

// S has tokens in both images and T only in the DXE image. U is declared as a space but no token
// uses it, so it is in neither GuidArray.
const imagekit::Guid kSpaceS = pcdbtest::MakeGuid("a0c1d2e3-f405-4617-8829-3a4b5c6d7e8f");
const imagekit::Guid kSpaceT = pcdbtest::MakeGuid("b1d2e3f4-0516-4728-9a3b-4c5d6e7f8091");
const imagekit::Guid kSpaceU = pcdbtest::MakeGuid("c2e3f405-1627-4839-ab4c-5d6e7f8091a2");

// The space is given by its name in database.spaces, not by its GUID, so the name has to be listed
// there.
imagekit::Token InSpace(imagekit::Token token, const char *space, uint32_t number) {
  token.space = space;
  return External(std::move(token), number);
}

// PEI: (S,1) and (S,3). DXE: (S,1) again, (S,2) and (T,4).
imagekit::Database TwoImageDatabase() {
  imagekit::Database database;
  database.spaces = {{"S", kSpaceS}, {"T", kSpaceT}, {"U", kSpaceU}};
  database.tokens = {
      InSpace(TypedToken("PeiBoth", ValueType::Uint8, {1}, Phase::Pei), "S", 1),
      InSpace(TypedToken("PeiOnly", ValueType::Uint8, {2}, Phase::Pei), "S", 3),
      InSpace(TypedToken("DxeBoth", ValueType::Uint8, {3}), "S", 1),
      InSpace(TypedToken("DxeOnly", ValueType::Uint8, {4}), "S", 2),
      InSpace(TypedToken("DxeT", ValueType::Uint8, {5}), "T", 4),
  };
  return database;
}
// The values are indexes into the tokens of TwoImageDatabase and must keep that order. NoToken
// comes after the last one and stands for the answer 0.
enum Model : size_t { PeiBoth, PeiOnly, DxeBoth, DxeOnly, DxeT, NoToken };

class ExternalMap : public pcdbtest::DriverTest {
 protected:
  // The build assigns the token numbers, so the expected number is looked up from the model index
  // instead of being written into the cases.
  UINTN Number(size_t model) const { return model == NoToken ? 0 : driver->images.tokenNumber.at(model); }
};

struct MapCase {
  const char *name;
  const imagekit::Guid *space;  // nullptr: a NULL GUID pointer
  UINTN number;
  size_t expected;
};

TEST_F(ExternalMap, LooksUpThePeiImageFirstThenTheDxeImage) {
  Boot(TwoImageDatabase());
  ASSERT_EQ(driver->status, EFI_SUCCESS);
  // (S,2) is the case that needs both searches: S is found in the PEI GuidArray, but the miss in
  // the PEI map must still lead on to the DXE image. The number 0x100000002 keeps only its low
  // half, 2, and so finds the same token.
  const MapCase cases[] = {
      {"PairInBothImagesYieldsThePeiToken", &kSpaceS, 1, PeiBoth},
      {"PeiOnlyPair", &kSpaceS, 3, PeiOnly},
      {"GuidInThePeiArrayButNumberOnlyInTheDxeMap", &kSpaceS, 2, DxeOnly},
      {"GuidOnlyInTheDxeArray", &kSpaceT, 4, DxeT},
      {"OnlyTheLow32BitsOfTheNumberTakePart", &kSpaceS, (UINTN{1} << 32) | 2, DxeOnly},
      {"NumberOfAnotherSpace", &kSpaceT, 1, NoToken},
      {"NumberInNoMap", &kSpaceS, 5, NoToken},
      {"GuidInNeitherArray", &kSpaceU, 1, NoToken},
      {"NullGuidWithoutAZeroEntry", nullptr, 1, NoToken},
  };
  for (const MapCase &c : cases) {
    SCOPED_TRACE(c.name);
    const EFI_GUID guid = c.space ? pcdbtest::ToEfiGuid(*c.space) : EFI_GUID{};
    EXPECT_EQ(MapExternalToken(c.space ? &guid : nullptr, c.number).Value, Number(c.expected));
  }
}

TEST_F(ExternalMap, AnEmptyPeiImageIsNotSearched) {
  Boot(TwoImageDatabase());
  ASSERT_EQ(driver->status, EFI_SUCCESS);
  const EFI_GUID s = pcdbtest::ToEfiGuid(kSpaceS);
  // The flag alone decides: with it set, the PEI copy of (S,1) is passed over for the DXE one.
  DriverState.PeiImageEmpty = TRUE;
  EXPECT_EQ(MapExternalToken(&s, 1).Value, Number(DxeBoth));
  // (S,3) is only in the PEI map, so passing over that image leaves no match.
  EXPECT_EQ(MapExternalToken(&s, 3).Value, 0u);
  // DriverState is global, so the flag is put back before the test ends. The checks above are
  // EXPECT and not ASSERT, which lets a failure still reach this line.
  DriverState.PeiImageEmpty = FALSE;
}

TEST_F(ExternalMap, AnEntryNamingALaterCopyOfAGuidNeverMatches) {
  // The DXE GuidArray holds S, then T; T's entry is made a second copy of S.
  imagekit::Images images = imagekit::Produce(TwoImageDatabase());
  const UINT32 guids = images.dxeLayout.guidArray;
  // These two checks pin the layout the patch relies on: T must be entry 1, at byte 16, or the
  // copy would overwrite something else.
  ASSERT_EQ(images.dxeLayout.guidCount, 2);
  ASSERT_TRUE(std::equal(kSpaceT.bytes.begin(), kSpaceT.bytes.end(), images.dxe.begin() + guids + 16));
  std::copy(kSpaceS.bytes.begin(), kSpaceS.bytes.end(), images.dxe.begin() + guids + 16);
  Boot(std::move(images));
  ASSERT_EQ(driver->status, EFI_SUCCESS);
  const EFI_GUID s = pcdbtest::ToEfiGuid(kSpaceS), t = pcdbtest::ToEfiGuid(kSpaceT);
  // The search for S stops at index 0, while the entry with number 4 still carries index 1, so the
  // pair does not match. T itself is no longer in the array, and (S,2) carries index 0 and is
  // still found.
  EXPECT_EQ(MapExternalToken(&s, 4).Value, 0u);
  EXPECT_EQ(MapExternalToken(&t, 4).Value, 0u);
  EXPECT_EQ(MapExternalToken(&s, 2).Value, Number(DxeOnly));
}

}  // namespace
