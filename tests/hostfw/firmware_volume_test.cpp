/*
 * Checks ReadSection on the firmware volume that a booted platform exposes. SetUp adds one file
 * with three sections, boots with a trivial entry and fetches the volume protocol from the volume
 * handle; the tests then read sections through the read helper. They cover both buffer modes,
 * allocation from the pool and filling the caller's memory, and use the pool counters to show
 * which calls allocated and whether anything was left outstanding.
 */
#include "hostfw_test_support.h"

namespace hostfw::testing {
namespace {

const EFI_GUID kFirmwareVolume2Guid = EFI_FIRMWARE_VOLUME2_PROTOCOL_GUID;
const EFI_GUID kMissingFile = {0xdeadbeef, 0, 0, {0, 0, 0, 0, 0, 0, 0, 1}};

EFI_STATUS EFIAPI succeed(EFI_HANDLE, EFI_SYSTEM_TABLE *) { return EFI_SUCCESS; }

class FirmwareVolumeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The order of the sections matters to the tests. Instances count from 0 within the requested
    // type, so RAW instance 1 is {7, 8}, while EFI_SECTION_ALL counts across types and its
    // instance 1 is the first RAW section.
    platform.addFirmwareFile(kDriverFile,
                             {Section{EFI_SECTION_PE32, {0x4d, 0x5a}}, Section{EFI_SECTION_RAW, {1, 2, 3, 4, 5, 6}},
                              Section{EFI_SECTION_RAW, {7, 8}}});
    ASSERT_EQ(platform.boot(succeed), EFI_SUCCESS);
    void *interface = nullptr;
    ASSERT_EQ(platform.bootServices()->HandleProtocol(platform.volumeHandle(), mut(kFirmwareVolume2Guid), &interface),
              EFI_SUCCESS);
    volume = static_cast<EFI_FIRMWARE_VOLUME2_PROTOCOL *>(interface);
  }
  // Takes the file by reference and supplies This and the authentication output itself, so tests
  // that need a null or foreign argument call ReadSection directly.
  EFI_STATUS read(const EFI_GUID &file, EFI_SECTION_TYPE type, UINTN instance, void **buffer, UINTN *size) {
    UINT32 authentication = 0xFFFFFFFF;
    return volume->ReadSection(volume, &file, type, instance, buffer, size, &authentication);
  }

  Platform platform;
  EFI_FIRMWARE_VOLUME2_PROTOCOL *volume = nullptr;
};

TEST_F(FirmwareVolumeTest, ReadSectionWithANullBufferAllocatesItFromThePool) {
  struct Case {
    EFI_SECTION_TYPE type;
    UINTN instance;
    std::vector<uint8_t> expected;
  };
  const Case cases[] = {
      {EFI_SECTION_RAW, 0, {1, 2, 3, 4, 5, 6}},
      {EFI_SECTION_RAW, 1, {7, 8}},
      {EFI_SECTION_PE32, 0, {0x4d, 0x5a}},
      {EFI_SECTION_ALL, 1, {1, 2, 3, 4, 5, 6}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(::testing::Message() << "type " << int(c.type) << " instance " << c.instance);
    // Reset for each case, because a null pointer here is what asks ReadSection to allocate; a
    // leftover one would be taken as a caller's buffer.
    void *buffer = nullptr;
    UINTN size = 0;
    ASSERT_EQ(read(kDriverFile, c.type, c.instance, &buffer, &size), EFI_SUCCESS);
    ASSERT_EQ(size, c.expected.size());
    EXPECT_EQ(std::vector<uint8_t>(static_cast<uint8_t *>(buffer), static_cast<uint8_t *>(buffer) + size), c.expected);
    // The count is exactly 1 each time only because every pass frees its buffer at the end.
    ASSERT_EQ(platform.pool().outstandingCount, 1u);
    EXPECT_EQ(platform.outstandingBlocks()[0].owner, "ReadSection");
    EXPECT_EQ(platform.bootServices()->FreePool(buffer), EFI_SUCCESS);
  }
  EXPECT_TRUE(platform.faults().empty());
}

TEST_F(FirmwareVolumeTest, MissingFilesAndSectionsAreNotFoundAndAllocateNothing) {
  void *buffer = nullptr;
  UINTN size = 0;
  EXPECT_EQ(read(kMissingFile, EFI_SECTION_RAW, 0, &buffer, &size), EFI_NOT_FOUND);
  // The file has two RAW sections, instances 0 and 1, so 2 is the first index past the end.
  EXPECT_EQ(read(kDriverFile, EFI_SECTION_RAW, 2, &buffer, &size), EFI_NOT_FOUND);
  EXPECT_EQ(read(kDriverFile, EFI_SECTION_TE, 0, &buffer, &size), EFI_NOT_FOUND);
  EXPECT_EQ(buffer, nullptr);
  EXPECT_EQ(platform.pool().totalAllocations, 0u);
}

TEST_F(FirmwareVolumeTest, ACallerBufferIsFilledAndAShortOneGetsTheTruncatedSectionAndAWarning) {
  uint8_t buffer[5];
  std::memset(buffer, 0xEE, sizeof buffer);
  void *target = buffer;
  UINTN size = 4;  // the fifth byte is a sentinel
  // Four of the six bytes are copied and size is raised to the full length, 6, telling the caller
  // how much to provide. The status is a warning, not an error, so the truncated data is still
  // delivered.
  EXPECT_EQ(read(kDriverFile, EFI_SECTION_RAW, 0, &target, &size), EFI_WARN_BUFFER_TOO_SMALL);
  EXPECT_EQ(size, 6u);
  EXPECT_EQ(target, buffer);
  EXPECT_THAT(buffer, ::testing::ElementsAre(1, 2, 3, 4, 0xEE));

  uint8_t exact[2];
  target = exact;
  size = sizeof exact;
  EXPECT_EQ(read(kDriverFile, EFI_SECTION_RAW, 1, &target, &size), EFI_SUCCESS);
  EXPECT_THAT(exact, ::testing::ElementsAre(7, 8));
  EXPECT_EQ(platform.pool().totalAllocations, 0u);
}

TEST_F(FirmwareVolumeTest, InjectedFailuresReachTheCaller) {
  void *buffer = nullptr;
  UINTN size = 0;
  platform.failReadSection(EFI_DEVICE_ERROR);
  EXPECT_EQ(read(kDriverFile, EFI_SECTION_RAW, 0, &buffer, &size), EFI_DEVICE_ERROR);
  // Lifts the ReadSection failure first; otherwise it could hide the allocation failure tested
  // next.
  platform.clearFaultInjection();
  platform.failAllocation(1);
  EXPECT_EQ(read(kDriverFile, EFI_SECTION_RAW, 0, &buffer, &size), EFI_OUT_OF_RESOURCES);
  // A failed allocation must leave the caller's pointer null, so nothing looks like a buffer to be
  // freed.
  EXPECT_EQ(buffer, nullptr);
  EXPECT_EQ(platform.pool().outstandingCount, 0u);
}

TEST_F(FirmwareVolumeTest, ReadSectionChecksItsArguments) {
  void *buffer = nullptr;
  UINTN size = 0;
  UINT32 authentication = 0;
  // A copy with identical contents at another address: ReadSection must reject it by identity,
  // since its fields alone cannot tell it from the real volume.
  EFI_FIRMWARE_VOLUME2_PROTOCOL stranger = *volume;
  EXPECT_EQ(volume->ReadSection(&stranger, &kDriverFile, EFI_SECTION_RAW, 0, &buffer, &size, &authentication),
            EFI_INVALID_PARAMETER);
  EXPECT_EQ(volume->ReadSection(volume, nullptr, EFI_SECTION_RAW, 0, &buffer, &size, &authentication),
            EFI_INVALID_PARAMETER);
  EXPECT_EQ(volume->ReadSection(volume, &kDriverFile, EFI_SECTION_RAW, 0, nullptr, &size, &authentication),
            EFI_INVALID_PARAMETER);
  EXPECT_EQ(volume->ReadSection(volume, &kDriverFile, EFI_SECTION_RAW, 0, &buffer, nullptr, &authentication),
            EFI_INVALID_PARAMETER);
}

TEST(FirmwareVolumeFiles, AFileNameMayBeAddedOnlyOnce) {
  Platform platform;
  platform.addFirmwareFile(kDriverFile, {});
  // The name alone decides, as neither call has any sections; the first is accepted even so.
  EXPECT_THROW(platform.addFirmwareFile(kDriverFile, {}), std::invalid_argument);
}

}  // namespace
}  // namespace hostfw::testing
