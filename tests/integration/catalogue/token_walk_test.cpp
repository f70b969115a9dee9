// GetNextToken through EFI_PCD_PROTOCOL: the plain bands by token number and the external tokens
// of one space in map order across both images.
#include "catalogue_databases.h"

#include <driver_test.h>
#include <imagekit/patch.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <vector>

namespace {

using catalogue_test::Ext;
using catalogue_test::kGuidA;
using catalogue_test::kGuidB;
using catalogue_test::kGuidUnknown;
using catalogue_test::SpacesDatabase;
using catalogue_test::U32;
using imagekit::Phase;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

// Outcome of one walk: the numbers in the order they came back, the status of the call that ended
// it and the cursor that call left behind.
struct Walk {
  std::vector<UINTN> yielded;
  EFI_STATUS end = EFI_SUCCESS;
  // Starts at a value that is not 0, so a walk that never reaches its failing call can't pass a
  // check for a final cursor of 0.
  UINTN endCursor = 0xdead;
};

class TokenWalk : public pcdbtest::DriverTest {
 protected:
  // Walks from 0 until a call fails; a walk that yields more than 64 numbers never ends.
  Walk WalkFromZero(const EFI_GUID *guid) {
    Walk walk;
    UINTN cursor = 0;
    // The same cursor goes back in on each call, so every step continues from the number the last
    // one wrote. The bound turns a cycle into a test failure instead of a hang. The failing call
    // takes a step too, so the longest walk accepted here yields 63 numbers.
    for (int step = 0; step < 64; ++step) {
      const EFI_STATUS status = driver->pcd->GetNextToken(guid, &cursor);
      if (status != EFI_SUCCESS) {
        walk.end = status;
        walk.endCursor = cursor;
        return walk;
      }
      walk.yielded.push_back(cursor);
    }
    // This failure doesn't stop the test: the walk is still returned, with end at EFI_SUCCESS and
    // endCursor at 0xdead.
    ADD_FAILURE() << "the walk does not end";
    return walk;
  }
};

TEST_F(TokenWalk, PlainWalkYieldsThePeiBandThenTheDxeBandAndEndsWithZero) {
  struct Case {
    const char *what;
    std::vector<imagekit::Token> tokens;
    std::vector<UINTN> expected;
  };
  // Token numbers follow the list, PEI tokens first, and external tokens use up numbers too. In
  // the first case P1 and P2 are 1 and 2, the external token is 3, and D1 and D2 are 4 and 5, so
  // the walk has to jump from 2 to 4.
  const Case cases[] = {
      {"an external PEI token between the bands",
       {U32("P1", Phase::Pei), U32("P2", Phase::Pei), Ext(Phase::Pei, "A", 1), U32("D1", Phase::Dxe),
        U32("D2", Phase::Dxe)},
       {1, 2, 4, 5}},
      {"no plain DXE tokens", {U32("P1", Phase::Pei), U32("P2", Phase::Pei), Ext(Phase::Pei, "A", 1)}, {1, 2}},
      {"no plain PEI tokens", {Ext(Phase::Pei, "A", 1), U32("D1", Phase::Dxe), Ext(Phase::Dxe, "A", 2)}, {2}},
      {"no plain tokens at all", {Ext(Phase::Pei, "A", 1), Ext(Phase::Dxe, "A", 2)}, {}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    Boot(SpacesDatabase(c.tokens));
    const Walk walk = WalkFromZero(nullptr);
    EXPECT_THAT(walk.yielded, ElementsAreArray(c.expected));
    EXPECT_EQ(walk.end, EFI_NOT_FOUND);
    // A finished walk puts the cursor back to 0, the value from which a new walk starts.
    EXPECT_EQ(walk.endCursor, 0u);
  }
}

TEST_F(TokenWalk, PlainWalkRefusesANumberOutsideThePlainBandsAndKeepsIt) {
  // Plain 1, 2 (PEI) and 4, 5 (DXE); 3 and 6 are external; 7 lies past every token.
  Boot(SpacesDatabase({U32("P1", Phase::Pei), U32("P2", Phase::Pei), Ext(Phase::Pei, "A", 1), U32("D1", Phase::Dxe),
                       U32("D2", Phase::Dxe), Ext(Phase::Dxe, "A", 2)}));
  // 3 sits between the bands, 6 just after the DXE band. The last value is the largest UINTN,
  // where adding one would wrap to 0 and look like the start of a walk.
  for (UINTN number : {UINTN{3}, UINTN{6}, UINTN{7}, ~UINTN{0}}) {
    SCOPED_TRACE(number);
    UINTN cursor = number;
    EXPECT_EQ(driver->pcd->GetNextToken(nullptr, &cursor), EFI_NOT_FOUND);
    // Unlike the end of a walk, which clears the cursor, a refusal leaves the caller's number in
    // place.
    EXPECT_EQ(cursor, number);
  }
}

TEST_F(TokenWalk, SpaceWalkFollowsMapOrderFromThePeiPartIntoTheDxePart) {
  struct Case {
    const char *what;
    std::vector<imagekit::Token> tokens;
    const EFI_GUID *space;
    std::vector<UINTN> expected;
  };
  // The expected values are external numbers, not token numbers. In the interleaved cases both
  // spaces own a 7: the walk of A must step over B's 7 and later yield its own from the DXE part,
  // while the walk of B must end after its 7 although A has entries further on.
  const Case cases[] = {
      {"map order, not numeric order",
       {Ext(Phase::Pei, "A", 7), Ext(Phase::Pei, "A", 3), Ext(Phase::Dxe, "A", 9)},
       &kGuidA,
       {7, 3, 9}},
      {"space A of interleaved spaces",
       {Ext(Phase::Pei, "A", 1), Ext(Phase::Pei, "B", 7), Ext(Phase::Dxe, "A", 7), Ext(Phase::Dxe, "A", 9)},
       &kGuidA,
       {1, 7, 9}},
      {"space B of interleaved spaces",
       {Ext(Phase::Pei, "A", 1), Ext(Phase::Pei, "B", 7), Ext(Phase::Dxe, "A", 7), Ext(Phase::Dxe, "A", 9)},
       &kGuidB,
       {7}},
      {"a space of the DXE image only",
       {Ext(Phase::Pei, "A", 1), Ext(Phase::Dxe, "B", 7), Ext(Phase::Dxe, "B", 2)},
       &kGuidB,
       {7, 2}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    Boot(SpacesDatabase(c.tokens));
    const EFI_GUID copy = *c.space;  // the caller's own copy: spaces are compared by value
    const Walk walk = WalkFromZero(&copy);
    EXPECT_THAT(walk.yielded, ElementsAreArray(c.expected));
    EXPECT_EQ(walk.end, EFI_NOT_FOUND);
    EXPECT_EQ(walk.endCursor, 0u);
  }
}

TEST_F(TokenWalk, SpaceWalkRefusesAnUnknownSpaceOrNumberAndKeepsTheCursor) {
  Boot(SpacesDatabase({Ext(Phase::Pei, "A", 1), Ext(Phase::Dxe, "A", 9), U32("D1", Phase::Dxe)}));
  // The last number has 1 in its low 32 bits, and space A does hold 1. It must still be refused,
  // so the lookup has to compare the full number and not a truncated one.
  struct Case {
    const char *what;
    const EFI_GUID *space;
    UINTN number;
  } cases[] = {
      {"a space no image carries", &kGuidUnknown, 1},
      {"a space no image carries, from 0", &kGuidUnknown, 0},
      {"a number the space lacks", &kGuidA, 5},
      {"a number above 32 bits", &kGuidA, (UINTN{1} << 32) | 1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    UINTN cursor = c.number;
    EXPECT_EQ(driver->pcd->GetNextToken(c.space, &cursor), EFI_NOT_FOUND);
    EXPECT_EQ(cursor, c.number);
  }
}

TEST_F(TokenWalk, SpaceWalkWithoutExternalTokensIsNotFound) {
  Boot(SpacesDatabase({U32("P1", Phase::Pei), U32("D1", Phase::Dxe)}));
  UINTN cursor = 0;
  EXPECT_EQ(driver->pcd->GetNextToken(&kGuidA, &cursor), EFI_NOT_FOUND);
  EXPECT_EQ(cursor, 0u);
}

TEST_F(TokenWalk, APairPresentInBothImagesIsYieldedOnceAndTheWalkEnds) {
  // PEI (A,1), (A,7); DXE (A,7), (A,9): lookups of (A,7) reach the PEI token only.
  Boot(SpacesDatabase(
      {Ext(Phase::Pei, "A", 1), Ext(Phase::Pei, "A", 7), Ext(Phase::Dxe, "A", 7), Ext(Phase::Dxe, "A", 9)}));
  // After yielding the PEI 7, the next entry of the space is the DXE 7. Yielding it would leave
  // the cursor at 7 again, the next lookup would land on the PEI entry once more, and the walk
  // would repeat 7 forever. It has to go on to 9.
  const Walk walk = WalkFromZero(&kGuidA);
  EXPECT_THAT(walk.yielded, ElementsAre(1u, 7u, 9u));
  EXPECT_EQ(walk.end, EFI_NOT_FOUND);
  EXPECT_EQ(walk.endCursor, 0u);
}

TEST_F(TokenWalk, ARepeatedPairOfOneMapIsYieldedOnceAndTheWalkEnds) {
  // DXE map (A,7), (A,3), (A,8), then the third entry's number damaged into a second 7.
  imagekit::Images images =
      imagekit::Produce(SpacesDatabase({Ext(Phase::Dxe, "A", 7), Ext(Phase::Dxe, "A", 3), Ext(Phase::Dxe, "A", 8)}));
  // Map entries are 8 bytes long and begin with the external number, so the third one starts 2 * 8
  // = 16 bytes into the map.
  imagekit::PutU32(images.dxe, images.dxeLayout.externalMap + 2 * 8, 7);
  Boot(std::move(images));
  // A walk that yielded the second 7 would look it up as the first entry and go round 7, 3, 7, 3
  // without end.
  const Walk walk = WalkFromZero(&kGuidA);
  EXPECT_THAT(walk.yielded, ElementsAre(7u, 3u));
  EXPECT_EQ(walk.end, EFI_NOT_FOUND);
}

TEST_F(TokenWalk, NullCursorIsAnInvalidParameter) {
  Boot(SpacesDatabase({Ext(Phase::Pei, "A", 1), U32("D1", Phase::Dxe)}));
  // The null cursor is refused with and without a space, and through both protocols.
  EXPECT_EQ(driver->pcd->GetNextToken(nullptr, nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(driver->pcd->GetNextToken(&kGuidA, nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(driver->service->GetNextToken(nullptr, nullptr), EFI_INVALID_PARAMETER);
}

}  // namespace
