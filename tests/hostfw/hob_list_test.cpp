/*
 * Checks the HOB list from two sides: as raw bytes built by HobListBuilder, and as the table that
 * Platform::boot publishes under the HOB list GUID. Both are read back with walkHobs, whose views
 * point into the list itself, so the list must stay in place while they are used. The platform
 * tests queue their HOBs first, boot with an entry point that does nothing, then find the list
 * through configurationTable. The last test leaves HOBs aside and follows entry count and header
 * CRC through InstallConfigurationTable.
 */
#include "hostfw_test_support.h"

namespace hostfw::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::Field;

const EFI_GUID kHobListGuid = EFI_HOB_LIST_GUID;

// Goes through memcpy because the field is reached by a byte pointer; reading it through a cast to
// uint64_t would break the aliasing rules and might be misaligned.
uint64_t readU64(const uint8_t *at) {
  uint64_t value;
  std::memcpy(&value, at, sizeof value);
  return value;
}

TEST(HobListBuilder, LaysOutThePhitThenEachHobPaddedTo8ThenTheEndMarker) {
  const std::vector<uint8_t> data = {1, 2, 3, 4, 5};
  const std::vector<uint8_t> body = {0xAA, 0xBB};
  std::vector<uint8_t> list = HobListBuilder().phit(7).addGuidHob(kVendor, data).addHob(EFI_HOB_TYPE_CPU, body).end();

  const std::vector<HobView> hobs = walkHobs(list.data());
  ASSERT_EQ(hobs.size(), 4u);
  EXPECT_EQ(hobs[0].type, EFI_HOB_TYPE_HANDOFF);
  EXPECT_EQ(hobs[0].length, sizeof(EFI_HOB_HANDOFF_INFO_TABLE));
  EFI_HOB_HANDOFF_INFO_TABLE phit;
  std::memcpy(&phit, hobs[0].start, sizeof phit);
  EXPECT_EQ(phit.Version, uint32_t(EFI_HOB_HANDOFF_TABLE_VERSION));
  EXPECT_EQ(phit.BootMode, 7u);

  EXPECT_EQ(hobs[1].type, EFI_HOB_TYPE_GUID_EXTENSION);
  EXPECT_EQ(hobs[1].length, 32u);  // 24 + 5 rounded up to 8
  EFI_GUID name;
  // The name follows the 8-byte generic header, so the caller's data starts at 8 + 16 = 24.
  std::memcpy(&name, hobs[1].start + 8, sizeof name);
  EXPECT_THAT(name, GuidIs(kVendor));
  EXPECT_EQ(std::vector<uint8_t>(hobs[1].start + 24, hobs[1].start + 29), data);
  // The data ends at 24 + 5 = 29; the three bytes up to 32 are padding, counted in the length and
  // zeroed.
  EXPECT_EQ(std::vector<uint8_t>(hobs[1].start + 29, hobs[1].start + 32), std::vector<uint8_t>(3, 0));

  EXPECT_EQ(hobs[2].type, EFI_HOB_TYPE_CPU);
  // 8 bytes of header and 2 of body make 10, rounded up to 16.
  EXPECT_EQ(hobs[2].length, 16u);
  EXPECT_EQ(hobs[2].start[8], 0xAA);

  EXPECT_EQ(hobs[3].type, EFI_HOB_TYPE_END_OF_HOB_LIST);
  EXPECT_EQ(hobs[3].length, 8u);
  // The end marker is the last 8 bytes of the vector, with nothing after it.
  EXPECT_EQ(size_t(hobs[3].start - list.data()) + 8, list.size());
  // Until relocated, EfiEndOfHobList holds the end marker's offset.
  const size_t field = offsetof(EFI_HOB_HANDOFF_INFO_TABLE, EfiEndOfHobList);
  EXPECT_EQ(readU64(&list[field]), uint64_t(hobs[3].start - list.data()));
  // Turns the offset into an address inside this vector's buffer, so the result holds only while
  // the vector keeps that buffer.
  HobListBuilder::relocate(list);
  EXPECT_EQ(readU64(&list[field]), reinterpret_cast<uintptr_t>(hobs[3].start));
}

TEST(HobListBuilder, RefusesMisuse) {
  // The PHIT has to come first and only once. The end marker's type is refused as a bad argument,
  // because end() is what closes the list.
  EXPECT_THROW(HobListBuilder().addHob(EFI_HOB_TYPE_CPU, {}), std::logic_error);
  EXPECT_THROW(HobListBuilder().phit().phit(), std::logic_error);
  EXPECT_THROW(HobListBuilder().phit().addHob(EFI_HOB_TYPE_END_OF_HOB_LIST, {}), std::invalid_argument);
  // HobLength is a UINT16 and tops out at 65535, so 65536 bytes of data cannot be described even
  // before the 24 bytes of header and name.
  const std::vector<uint8_t> huge(0x10000);
  EXPECT_THROW(HobListBuilder().phit().addGuidHob(kVendor, huge), std::length_error);
}

EFI_STATUS EFIAPI succeed(EFI_HANDLE, EFI_SYSTEM_TABLE *) { return EFI_SUCCESS; }

TEST(PlatformHobList, BootPublishesTheHobsInOrderThroughTheConfigurationTable) {
  Platform platform;
  platform.addGuidHob(kVendor, {9, 8, 7});
  platform.addHob(EFI_HOB_TYPE_CPU, {0x30, 0x10});
  platform.addGuidHob(kOtherVendor, {});
  ASSERT_EQ(platform.boot(succeed), EFI_SUCCESS);

  void *list = configurationTable(platform, kHobListGuid);
  ASSERT_NE(list, nullptr);
  // Lengths are multiples of 8, so an aligned start keeps every following HOB aligned too.
  EXPECT_EQ(reinterpret_cast<uintptr_t>(list) % 8, 0u);
  const std::vector<HobView> hobs = walkHobs(list);
  EXPECT_THAT(
      hobs, ElementsAre(Field(&HobView::type, EFI_HOB_TYPE_HANDOFF), Field(&HobView::type, EFI_HOB_TYPE_GUID_EXTENSION),
                        Field(&HobView::type, EFI_HOB_TYPE_CPU), Field(&HobView::type, EFI_HOB_TYPE_GUID_EXTENSION),
                        Field(&HobView::type, EFI_HOB_TYPE_END_OF_HOB_LIST)));
  EXPECT_EQ(hobs[1].start[24], 9);
  // Empty data leaves just header and name, 8 + 16 = 24, which needs no padding.
  EXPECT_EQ(hobs[3].length, 24u);
  // Unlike the builder's raw output, the published list is already relocated: the field holds the
  // end marker's address.
  EXPECT_EQ(readU64(hobs[0].start + offsetof(EFI_HOB_HANDOFF_INFO_TABLE, EfiEndOfHobList)),
            reinterpret_cast<uintptr_t>(hobs[4].start));
  // Once boot has published the list, adding to it is an error.
  EXPECT_THROW(platform.addGuidHob(kVendor, {}), std::logic_error);
}

TEST(PlatformHobList, AGuidExtensionHobWhoseBodyCannotHoldItsNameIsRefusedWithTheReason) {
  Platform platform;
  // No name at all, and a name one byte short.
  for (size_t size : {0, 15}) {
    SCOPED_TRACE(size);
    try {
      platform.addHob(EFI_HOB_TYPE_GUID_EXTENSION, std::vector<uint8_t>(size));
      ADD_FAILURE() << "accepted";
    } catch (const std::invalid_argument &e) {
      EXPECT_THAT(e.what(), ::testing::HasSubstr("16-byte name; this one has " + std::to_string(size) + " bytes"));
    }
  }
  // A body of just the name is a GUID HOB without data.
  platform.addHob(EFI_HOB_TYPE_GUID_EXTENSION, std::vector<uint8_t>(16, 0x11));
  ASSERT_EQ(platform.boot(succeed), EFI_SUCCESS);
  const std::vector<HobView> hobs = walkHobs(configurationTable(platform, kHobListGuid));
  // The PHIT, the accepted HOB and the end marker: the two refused ones left nothing behind.
  ASSERT_EQ(hobs.size(), 3u);
  EXPECT_EQ(hobs[1].length, 24u);
}

TEST(PlatformHobList, OmitHobListLeavesTheConfigurationTableWithoutIt) {
  Platform platform;
  platform.addGuidHob(kVendor, {1});
  platform.omitHobList();
  ASSERT_EQ(platform.boot(succeed), EFI_SUCCESS);
  EXPECT_EQ(configurationTable(platform, kHobListGuid), nullptr);
  EXPECT_EQ(platform.systemTable()->NumberOfTableEntries, 0u);
}

TEST(ConfigurationTable, InstallAddsReplacesAndRemovesEntriesAndKeepsTheCrc) {
  Platform platform;
  EFI_BOOT_SERVICES *bs = platform.bootServices();
  EFI_SYSTEM_TABLE *st = platform.systemTable();
  // The stored CRC is computed with its own field as zero, so the check zeroes that field in a
  // copy and leaves the live table untouched.
  auto crcHolds = [&] {
    EFI_SYSTEM_TABLE copy = *st;
    copy.Hdr.CRC32 = 0;
    UINT32 crc = 0;
    EXPECT_EQ(bs->CalculateCrc32(&copy, sizeof copy, &crc), EFI_SUCCESS);
    return crc == st->Hdr.CRC32;
  };
  int first = 0, second = 0, third = 0;
  EXPECT_EQ(bs->InstallConfigurationTable(mut(kVendor), &first), EFI_SUCCESS);
  EXPECT_EQ(bs->InstallConfigurationTable(mut(kOtherVendor), &second), EFI_SUCCESS);
  EXPECT_EQ(st->NumberOfTableEntries, 2u);
  EXPECT_TRUE(crcHolds());
  // A GUID that is already present has its pointer replaced, so the count stays at 2.
  EXPECT_EQ(bs->InstallConfigurationTable(mut(kVendor), &third), EFI_SUCCESS);
  EXPECT_EQ(st->NumberOfTableEntries, 2u);
  EXPECT_EQ(configurationTable(platform, kVendor), &third);
  // A null table pointer means removal, which is why repeating it below finds nothing to remove.
  EXPECT_EQ(bs->InstallConfigurationTable(mut(kVendor), nullptr), EFI_SUCCESS);
  EXPECT_EQ(st->NumberOfTableEntries, 1u);
  EXPECT_EQ(configurationTable(platform, kVendor), nullptr);
  EXPECT_TRUE(crcHolds());
  EXPECT_EQ(bs->InstallConfigurationTable(mut(kVendor), nullptr), EFI_NOT_FOUND);
  EXPECT_EQ(bs->InstallConfigurationTable(nullptr, &first), EFI_INVALID_PARAMETER);
}

}  // namespace
}  // namespace hostfw::testing
