#include "platform/hob.h"
#include "entry/driver_entry.h"
#include "platform/firmware_context.h"

#include <hostfw/hob_list_builder.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

namespace {

constexpr EFI_GUID kWanted = {0x6a1e2f3c, 0x4d5b, 0x4a69, {0x87, 0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd}};
constexpr EFI_GUID kOther = {0x6a1e2f3c, 0x4d5b, 0x4a69, {0x87, 0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xce}};

const uint8_t *At(const std::vector<uint8_t> &list, size_t offset) { return list.data() + offset; }

// The HOB walk reads FirstHob from FirmwareContext; each test points it at its own list, placed
// where it lies (its PHIT's EfiEndOfHobList an address, as firmware hands it over).
class HobWalk : public ::testing::Test {
 protected:
  void Use(std::vector<uint8_t> &list) {
    hostfw::HobListBuilder::relocate(list);
    FirmwareContext.FirstHob = list.data();
  }
  void TearDown() override { ResetDriverForTests(); }
};

// PHIT (56 bytes), a resource HOB, a GUID HOB named kOther, kWanted twice (data 1 and 2), end.
std::vector<uint8_t> MixedList() {
  const uint8_t first[] = {1}, second[] = {2}, resource[40] = {};
  return hostfw::HobListBuilder()
      .phit()
      .addHob(EFI_HOB_TYPE_RESOURCE_DESCRIPTOR, resource)
      .addGuidHob(kOther, first)
      .addGuidHob(kWanted, first)
      .addGuidHob(kWanted, second)
      .end();
}
constexpr size_t kResourceAt = 56, kOtherAt = 56 + 48, kWantedAt = kOtherAt + 32, kSecondWantedAt = kWantedAt + 32;

TEST_F(HobWalk, FirstGuidHobSkipsOtherNamesAndTypesAndReturnsTheEarlierOfTwo) {
  std::vector<uint8_t> list = MixedList();
  Use(list);
  const auto *hob = static_cast<const uint8_t *>(FindFirstGuidHob(&kWanted));
  ASSERT_EQ(hob, At(list, kWantedAt));
  EXPECT_EQ(hob[24], 1);
}

TEST_F(HobWalk, NextGuidHobFromPastTheFirstFindsTheSecond) {
  const std::vector<uint8_t> list = MixedList();
  EXPECT_EQ(FindNextGuidHob(&kWanted, At(list, kWantedAt + 32)), At(list, kSecondWantedAt));
  EXPECT_EQ(FindNextGuidHob(&kWanted, At(list, kSecondWantedAt + 32)), nullptr);
}

TEST_F(HobWalk, NextHobCountsTheStartHobAsACandidateAndEndsAtTheMarker) {
  const std::vector<uint8_t> list = MixedList();
  EXPECT_EQ(FindNextHob(EFI_HOB_TYPE_HANDOFF, list.data()), list.data());
  EXPECT_EQ(FindNextHob(EFI_HOB_TYPE_RESOURCE_DESCRIPTOR, list.data()), At(list, kResourceAt));
  EXPECT_EQ(FindNextHob(EFI_HOB_TYPE_GUID_EXTENSION, At(list, kOtherAt)), At(list, kOtherAt));
  EXPECT_EQ(FindNextHob(EFI_HOB_TYPE_FV, list.data()), nullptr);
}

TEST_F(HobWalk, AMissingNameIsNullAtTheEndMarker) {
  const uint8_t data[] = {1};
  std::vector<uint8_t> list = hostfw::HobListBuilder().phit().addGuidHob(kOther, data).end();
  Use(list);
  EXPECT_EQ(FindFirstGuidHob(&kWanted), nullptr);
}

TEST_F(HobWalk, WhenThePhitGivesNoEndPastItselfTheWalkReliesOnTheEndMarker) {
  // Not placed: EfiEndOfHobList holds an offset, which lies before the PHIT's own end.
  std::vector<uint8_t> list = MixedList();
  FirmwareContext.FirstHob = list.data();
  EXPECT_EQ(FindFirstGuidHob(&kWanted), At(list, kWantedAt));
}

TEST_F(HobWalk, AWalkFromAnotherListOrAFirstHobThatIsNoPhitReliesOnTheEndMarker) {
  std::vector<uint8_t> list = MixedList(), other = MixedList();
  Use(list);
  hostfw::HobListBuilder::relocate(other);
  EXPECT_EQ(FindNextGuidHob(&kWanted, other.data()), At(other, kWantedAt));
  FirmwareContext.FirstHob = At(list, kResourceAt);
  EXPECT_EQ(FindFirstGuidHob(&kWanted), At(list, kWantedAt));
}

TEST_F(HobWalk, WithoutAHobListNothingIsFound) {
  FirmwareContext.FirstHob = nullptr;
  EXPECT_EQ(FindFirstGuidHob(&kWanted), nullptr);
}

void PutLength(std::vector<uint8_t> &list, size_t hob, size_t length) {
  list[hob + 2] = static_cast<uint8_t>(length);
  list[hob + 3] = static_cast<uint8_t>(length >> 8);
}

// The walk ends only at the end marker, at a HOB shorter than its header (it would stand still),
// or at one that runs past the list; every other HOB is skipped by its length.
TEST_F(HobWalk, TheWalkEndsOnlyWhereTheListCannotBeFollowed) {
  const uint8_t wantedData[] = {7}, eightBytes[8] = {}, resource[40] = {};
  struct Case {
    const char *name;
    std::function<std::vector<uint8_t>()> list;
    std::optional<size_t> found;  // where the kWanted HOB is found
  };
  const Case cases[] = {
      {"a HOB of length 0",
       [] {
         auto l = MixedList();
         PutLength(l, kResourceAt, 0);
         return l;
       },
       std::nullopt},
      {"a HOB of length 4",
       [] {
         auto l = MixedList();
         PutLength(l, kResourceAt, 4);
         return l;
       },
       std::nullopt},
      {"a GUID HOB too short for its name, before the one looked for",
       [&] {
         return hostfw::HobListBuilder()
             .phit()
             .addHob(EFI_HOB_TYPE_GUID_EXTENSION, eightBytes)
             .addGuidHob(kWanted, wantedData)
             .end();
       },
       56 + 16},
      {"a GUID HOB of just its header",
       [&] {
         return hostfw::HobListBuilder()
             .phit()
             .addHob(EFI_HOB_TYPE_GUID_EXTENSION, {})
             .addGuidHob(kWanted, wantedData)
             .end();
       },
       56 + 8},
      {"a HOB that runs past the end marker",
       [&] {
         auto l = hostfw::HobListBuilder().phit().addHob(EFI_HOB_TYPE_RESOURCE_DESCRIPTOR, resource).end();
         PutLength(l, 56, 48 + 8 + 24);  // over the end marker, to where a named HOB would start
         return l;
       },
       std::nullopt},
      {"the looked-for HOB running past the end marker",
       [&] {
         auto l = hostfw::HobListBuilder().phit().addGuidHob(kWanted, wantedData).end();
         PutLength(l, 56, 40);
         return l;
       },
       std::nullopt},
      {"the looked-for HOB ending at the end marker",
       [&] { return hostfw::HobListBuilder().phit().addGuidHob(kWanted, wantedData).end(); }, 56},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> list = c.list();
    Use(list);
    const void *hob = FindFirstGuidHob(&kWanted);
    if (c.found) {
      EXPECT_EQ(hob, At(list, *c.found));
    } else {
      EXPECT_EQ(hob, nullptr);
    }
  }
}

}  // namespace
