// GetNextTokenSpace through EFI_PCD_PROTOCOL: each space with external tokens once, PEI spaces
// first, then the spaces new to the DXE image.
#include "catalogue_databases.h"

#include <driver_test.h>
#include <imagekit/patch.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

using catalogue_test::Ext;
using catalogue_test::kGuidA;
using catalogue_test::kGuidB;
using catalogue_test::kGuidC;
using catalogue_test::kGuidUnknown;
using catalogue_test::kSpaceB;
using catalogue_test::SpacesDatabase;
using catalogue_test::U32;
using imagekit::Phase;

bool SameGuid(const EFI_GUID &a, const EFI_GUID &b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// PEI map (A,1), (B,7), (A,2); DXE map (A,7), (C,1), (C,2): A is a space of both images.
imagekit::Database ThreeSpaces() {
  return SpacesDatabase({Ext(Phase::Pei, "A", 1), Ext(Phase::Pei, "B", 7), Ext(Phase::Pei, "A", 2),
                         Ext(Phase::Dxe, "A", 7), Ext(Phase::Dxe, "C", 1), Ext(Phase::Dxe, "C", 2)});
}

class SpaceWalk : public pcdbtest::DriverTest {
 protected:
  struct Walk {
    std::vector<EFI_GUID> spaces;
    EFI_STATUS end = EFI_SUCCESS;
    const EFI_GUID *endCursor = &kGuidUnknown;
  };

  // Walks from NULL until a call fails; more than 16 spaces means the walk never ends.
  Walk WalkFromNull() {
    Walk walk;
    const EFI_GUID *cursor = nullptr;
    for (int step = 0; step < 16; ++step) {
      const EFI_STATUS status = driver->pcd->GetNextTokenSpace(&cursor);
      if (status != EFI_SUCCESS) {
        walk.end = status;
        walk.endCursor = cursor;
        return walk;
      }
      walk.spaces.push_back(*cursor);
    }
    ADD_FAILURE() << "the walk does not end";
    return walk;
  }

  void ExpectSpaces(const Walk &walk, std::vector<EFI_GUID> expected) {
    ASSERT_EQ(walk.spaces.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) EXPECT_TRUE(SameGuid(walk.spaces[i], expected[i])) << "space " << i;
    EXPECT_EQ(walk.end, EFI_NOT_FOUND);
    EXPECT_EQ(walk.endCursor, nullptr);
  }
};

TEST_F(SpaceWalk, ListsPeiSpacesThenSpacesNewToDxeEachOnce) {
  Boot(ThreeSpaces());
  ExpectSpaces(WalkFromNull(), {kGuidA, kGuidB, kGuidC});
}

TEST_F(SpaceWalk, ListsEachSpaceOfAPeiMapOnceWhenTheDxeMapIsEmpty) {
  Boot(SpacesDatabase({Ext(Phase::Pei, "A", 1), Ext(Phase::Pei, "B", 1), Ext(Phase::Pei, "A", 2),
                       Ext(Phase::Pei, "B", 2), U32("D1", Phase::Dxe)}));
  ExpectSpaces(WalkFromNull(), {kGuidA, kGuidB});
}

TEST_F(SpaceWalk, StepsFromTheCallersOwnCopyOfASpace) {
  Boot(ThreeSpaces());
  EFI_GUID copyOfA = kGuidA;
  const EFI_GUID *cursor = &copyOfA;
  ASSERT_EQ(driver->pcd->GetNextTokenSpace(&cursor), EFI_SUCCESS);
  EXPECT_TRUE(SameGuid(*cursor, kGuidB));
  EXPECT_NE(cursor, &kGuidB);  // a pointer into the driver's images

  EFI_GUID copyOfC = kGuidC;
  cursor = &copyOfC;
  EXPECT_EQ(driver->pcd->GetNextTokenSpace(&cursor), EFI_NOT_FOUND);
  EXPECT_EQ(cursor, nullptr);
}

TEST_F(SpaceWalk, AGuidThatIsNoListedSpaceIsNotFoundAndKept) {
  imagekit::Database database = ThreeSpaces();
  // A variable's vendor GUID lies in the GuidArray but is no token space.
  imagekit::Token hii = U32("Hii", Phase::Dxe);
  hii.storage = imagekit::Storage::Hii;
  hii.values[0].variable = {u"Setup", catalogue_test::kUnknown, 0, 0, false};
  database.tokens.push_back(hii);
  Boot(database);
  const EFI_GUID *cursor = &kGuidUnknown;
  EXPECT_EQ(driver->pcd->GetNextTokenSpace(&cursor), EFI_NOT_FOUND);
  EXPECT_EQ(cursor, &kGuidUnknown);
  ExpectSpaces(WalkFromNull(), {kGuidA, kGuidB, kGuidC});
}

TEST_F(SpaceWalk, WithoutExternalTokensIsNotFoundAndKeepsTheCursor) {
  Boot(SpacesDatabase({U32("P1", Phase::Pei), U32("D1", Phase::Dxe)}));
  const EFI_GUID *cursor = nullptr;
  EXPECT_EQ(driver->pcd->GetNextTokenSpace(&cursor), EFI_NOT_FOUND);
  EXPECT_EQ(cursor, nullptr);
}

TEST_F(SpaceWalk, TheFirstWalkAllocatesNothing) {
  // The list is laid out from the places start-up gave the spaces, so a pool that fails every
  // allocation cannot fail the walk.
  Boot(ThreeSpaces());
  const size_t before = platform().pool().totalAllocations;
  platform().failAllocationsAfter(0);
  ExpectSpaces(WalkFromNull(), {kGuidA, kGuidB, kGuidC});
  platform().clearFaultInjection();
  EXPECT_EQ(platform().pool().totalAllocations, before);
  EXPECT_EQ(platform().pool().outstandingCount, driver->keptAllocations);
}

TEST_F(SpaceWalk, AGuidRepeatedInOneGuidArrayIsListedOnce) {
  // DXE spaces A and B, then B's GuidArray entry damaged into a second copy of A.
  imagekit::Images images = imagekit::Produce(SpacesDatabase({Ext(Phase::Dxe, "A", 1), Ext(Phase::Dxe, "B", 2)}));
  const auto &layout = images.dxeLayout;
  for (uint16_t index = 0; index < layout.guidCount; ++index) {
    const uint32_t entry = layout.guidArray + 16u * index;
    if (std::equal(kSpaceB.bytes.begin(), kSpaceB.bytes.end(), images.dxe.begin() + entry)) {
      std::copy(catalogue_test::kSpaceA.bytes.begin(), catalogue_test::kSpaceA.bytes.end(), images.dxe.begin() + entry);
    }
  }
  Boot(std::move(images));
  ExpectSpaces(WalkFromNull(), {kGuidA});
}

TEST_F(SpaceWalk, NullCursorIsAnInvalidParameter) {
  Boot(ThreeSpaces());
  EXPECT_EQ(driver->pcd->GetNextTokenSpace(nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(driver->service->GetNextTokenSpace(nullptr), EFI_INVALID_PARAMETER);
}

}  // namespace
