#include "entry/driver_entry.h"
#include "platform/firmware_context.h"
#include "platform/hob.h"

#include <hostfw/hob_list_builder.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace {

constexpr EFI_GUID kWanted = {0x6a1e2f3c, 0x4d5b, 0x4a69, {0x87, 0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd}};
constexpr EFI_GUID kOther = {0x6a1e2f3c, 0x4d5b, 0x4a69, {0x87, 0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xce}};

const uint8_t *At(const std::vector<uint8_t> &list, size_t offset) { return list.data() + offset; }

// The HOB walk reads FirstHob from FirmwareContext; each test points it at its own list.
class HobWalk : public ::testing::Test {
 protected:
  void Use(const std::vector<uint8_t> &list) { FirmwareContext.FirstHob = list.data(); }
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
  const std::vector<uint8_t> list = MixedList();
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
  const std::vector<uint8_t> list = hostfw::HobListBuilder().phit().addGuidHob(kOther, data).end();
  Use(list);
  EXPECT_EQ(FindFirstGuidHob(&kWanted), nullptr);
}

TEST_F(HobWalk, WithoutAHobListNothingIsFound) {
  FirmwareContext.FirstHob = nullptr;
  EXPECT_EQ(FindFirstGuidHob(&kWanted), nullptr);
}

TEST_F(HobWalk, AHobShorterThanItsHeaderEndsTheWalkInsteadOfStandingStill) {
  for (uint16_t length : {0, 4}) {
    SCOPED_TRACE(length);
    std::vector<uint8_t> list = MixedList();
    list[kResourceAt + 2] = static_cast<uint8_t>(length);
    list[kResourceAt + 3] = 0;
    Use(list);
    EXPECT_EQ(FindFirstGuidHob(&kWanted), nullptr);
  }
}

TEST_F(HobWalk, AGuidHobTooShortForItsNameEndsTheWalk) {
  std::vector<uint8_t> list = MixedList();
  list[kOtherAt + 2] = 16;  // HobLength 16: header and half a name
  Use(list);
  EXPECT_EQ(FindFirstGuidHob(&kWanted), nullptr);
}

}  // namespace
