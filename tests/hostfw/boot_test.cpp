/*
 * Boots a simulated platform with small entry points and checks what the dispatcher gives them and
 * what it makes of their return. Platform::boot calls observingEntry, which copies its arguments,
 * the current TPL and the results of its protocol lookups into the file-scope observed; the test
 * compares that record with the platform's own view once boot has returned. The fixture resets
 * this shared state before each test, so the tests must not overlap in one process.
 */
#include "hostfw_test_support.h"

namespace hostfw::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

const EFI_GUID kLoadedImageGuid = EFI_LOADED_IMAGE_PROTOCOL_GUID;
const EFI_GUID kFirmwareVolume2Guid = EFI_FIRMWARE_VOLUME2_PROTOCOL_GUID;

// What an entry point saw when the dispatcher called it.
struct EntryObservation {
  int calls = 0;
  EFI_HANDLE imageHandle = nullptr;
  EFI_SYSTEM_TABLE *systemTable = nullptr;
  EFI_TPL tpl = 0;
  EFI_STATUS loadedImageStatus = EFI_SUCCESS;
  EFI_LOADED_IMAGE_PROTOCOL *loadedImage = nullptr;
  EFI_STATUS volumeStatus = EFI_SUCCESS;
};
// Kept at file scope because an entry point receives only the image handle and the system table,
// leaving no argument through which a test could pass its own record.
EntryObservation observed;
// Points at the fixture's platform from SetUp to TearDown; observingEntry dereferences it
// unchecked, so it may only run in that span.
Platform *booting = nullptr;
EFI_STATUS entryResult = EFI_SUCCESS;

EFI_STATUS EFIAPI observingEntry(EFI_HANDLE imageHandle, EFI_SYSTEM_TABLE *systemTable) {
  ++observed.calls;
  observed.imageHandle = imageHandle;
  observed.systemTable = systemTable;
  observed.tpl = booting->currentTpl();
  void *interface = nullptr;
  observed.loadedImageStatus =
      systemTable->BootServices->HandleProtocol(imageHandle, mut(kLoadedImageGuid), &interface);
  observed.loadedImage = static_cast<EFI_LOADED_IMAGE_PROTOCOL *>(interface);
  // Without a device the lookup is skipped and volumeStatus keeps its initial EFI_SUCCESS, so that
  // value proves a lookup only when DeviceHandle is known to be set.
  if (observed.loadedImage != nullptr && observed.loadedImage->DeviceHandle != nullptr)
    observed.volumeStatus = systemTable->BootServices->HandleProtocol(observed.loadedImage->DeviceHandle,
                                                                      mut(kFirmwareVolume2Guid), &interface);
  return entryResult;
}

class BootTest : public ::testing::Test {
 protected:
  void SetUp() override {
    observed = {};
    booting = &platform;
    entryResult = EFI_SUCCESS;
  }
  void TearDown() override { booting = nullptr; }
  Platform platform;
};

TEST_F(BootTest, TheEntryRunsAtApplicationTplWithALoadedImageFromTheVolume) {
  platform.addFirmwareFile(kDriverFile, {Section{EFI_SECTION_RAW, {1}}});
  platform.setDriverFile(kDriverFile);
  // A status other than the default shows that boot hands back the entry's own result.
  entryResult = EFI_VOLUME_CORRUPTED;
  EXPECT_EQ(platform.boot(observingEntry), EFI_VOLUME_CORRUPTED);

  ASSERT_EQ(observed.calls, 1);
  EXPECT_EQ(observed.tpl, TPL_APPLICATION);
  EXPECT_EQ(observed.imageHandle, platform.imageHandle());
  EXPECT_EQ(observed.systemTable, platform.systemTable());
  ASSERT_EQ(observed.loadedImageStatus, EFI_SUCCESS);
  const EFI_LOADED_IMAGE_PROTOCOL &image = *observed.loadedImage;
  EXPECT_EQ(image.Revision, uint32_t(EFI_LOADED_IMAGE_PROTOCOL_REVISION));
  EXPECT_EQ(image.SystemTable, platform.systemTable());
  EXPECT_EQ(image.DeviceHandle, platform.volumeHandle());
  EXPECT_EQ(image.ImageDataType, EfiBootServicesData);
  EXPECT_EQ(observed.volumeStatus, EFI_SUCCESS);
  // FilePath: the PI firmware-file node naming the driver's file, then the end node.
  ASSERT_NE(image.FilePath, nullptr);
  const auto *node = reinterpret_cast<const uint8_t *>(image.FilePath);
  EXPECT_EQ(node[0], 0x04);
  EXPECT_EQ(node[1], 0x06);
  // The node is a 4-byte header plus a 16-byte GUID, 20 bytes in all, so the name is read at
  // offset 4 and the end node starts at offset 20.
  EXPECT_EQ(node[2], 20);
  EFI_GUID file;
  std::memcpy(&file, node + 4, sizeof file);
  EXPECT_THAT(file, GuidIs(kDriverFile));
  EXPECT_EQ(node[20], END_DEVICE_PATH_TYPE);
  EXPECT_THAT(platform.handlesWith(kFirmwareVolume2Guid), ElementsAre(platform.volumeHandle()));
  EXPECT_THAT(platform.faults(), IsEmpty());
}

TEST_F(BootTest, WithoutADriverFileTheLoadedImageHasNoDevice) {
  ASSERT_EQ(platform.boot(observingEntry), EFI_SUCCESS);
  ASSERT_EQ(observed.loadedImageStatus, EFI_SUCCESS);
  EXPECT_EQ(observed.loadedImage->DeviceHandle, nullptr);
  EXPECT_EQ(observed.loadedImage->FilePath, nullptr);
}

TEST_F(BootTest, OmitLoadedImageLeavesTheImageHandleWithoutTheProtocol) {
  platform.setDriverFile(kDriverFile);
  platform.omitLoadedImage();
  ASSERT_EQ(platform.boot(observingEntry), EFI_SUCCESS);
  EXPECT_EQ(observed.loadedImageStatus, EFI_UNSUPPORTED);
  EXPECT_THAT(platform.protocolsOn(platform.imageHandle()), IsEmpty());
}

TEST_F(BootTest, EveryBootGetsItsOwnImageHandleOverTheSameVolume) {
  ASSERT_EQ(platform.boot(observingEntry), EFI_SUCCESS);
  EFI_HANDLE first = platform.imageHandle();
  EFI_HANDLE volume = platform.volumeHandle();
  ASSERT_EQ(platform.boot(observingEntry), EFI_SUCCESS);
  EXPECT_NE(platform.imageHandle(), first);
  EXPECT_EQ(platform.volumeHandle(), volume);
  // The first image's handle keeps its protocol after the second boot, so both are counted.
  EXPECT_EQ(platform.handlesWith(kLoadedImageGuid).size(), 2u);
}

EFI_STATUS EFIAPI returnsAtCallback(EFI_HANDLE, EFI_SYSTEM_TABLE *systemTable) {
  // The old TPL is dropped and never restored, so the entry returns at TPL_CALLBACK, the 8 in the
  // expected fault. The fault is recorded apart from the status, which stays EFI_SUCCESS.
  systemTable->BootServices->RaiseTPL(TPL_CALLBACK);
  return EFI_SUCCESS;
}

TEST_F(BootTest, AnEntryThatReturnsAtARaisedTplIsAFault) {
  EXPECT_EQ(platform.boot(returnsAtCallback), EFI_SUCCESS);
  EXPECT_THAT(platform.faults(), HasFaultContaining("returned at TPL 8"));
}

}  // namespace
}  // namespace hostfw::testing
