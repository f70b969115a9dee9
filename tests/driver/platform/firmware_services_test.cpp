// The services layer against hostfw's boot services: constructors, pool, section reads, the
// ServiceLock and the protocol watch.
#include "entry/driver_entry.h"
#include "platform/build_settings.h"
#include "platform/firmware_context.h"
#include "platform/pool.h"
#include "platform/protocol_watch.h"
#include "platform/section_read.h"
#include "platform/service_lock.h"

#include <hostfw/platform.h>
#include <pcdb/guids.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

// An entry point that leaves nothing behind, so the pool and event counts seen by the tests come
// from their own calls.
EFI_STATUS EFIAPI ReturnAtOnce(EFI_HANDLE, EFI_SYSTEM_TABLE *) { return EFI_SUCCESS; }

// A platform with an image booted that does nothing, and the layer's constructors run over its
// tables as the driver's entry would run them.
class FirmwareServices : public ::testing::Test {
 protected:
  // FirmwareContext is global, so it is cleared before each test as well as after it.
  void SetUp() override { ResetDriverForTests(); }
  // Returns the constructors' status, which tests of other parts ignore. Settings that shape the
  // boot, such as omitHobList or setDriverFile, are made before this call.
  EFI_STATUS Start() {
    EXPECT_EQ(platform.boot(ReturnAtOnce), EFI_SUCCESS);
    return RunLibraryConstructors(platform.imageHandle(), platform.systemTable());
  }
  // Fails any test that leaves a pool buffer outstanding, which is why the tests release every
  // buffer they are given.
  void TearDown() override {
    EXPECT_THAT(platform.faults(), ::testing::IsEmpty());
    EXPECT_EQ(platform.pool().outstandingCount, 0u);
    ResetDriverForTests();
  }
  hostfw::Platform platform;
};

TEST_F(FirmwareServices, ConstructorsRecordTheTablesAndTheHobList) {
  EXPECT_EQ(Start(), EFI_SUCCESS);
  EXPECT_EQ(FirmwareContext.ImageHandle, platform.imageHandle());
  EXPECT_EQ(FirmwareContext.SystemTable, platform.systemTable());
  EXPECT_EQ(FirmwareContext.BootServices, platform.bootServices());
  EXPECT_EQ(FirmwareContext.RuntimeServices, platform.runtimeServices());
  EXPECT_NE(FirmwareContext.FirstHob, nullptr);
  // A HOB list begins with the handoff HOB, and a HOB's first field is its 16-bit type.
  EXPECT_EQ(*static_cast<const UINT16 *>(FirmwareContext.FirstHob), EFI_HOB_TYPE_HANDOFF);
}

TEST_F(FirmwareServices, ConstructorsReportAMissingHobListAndLeaveItNull) {
  platform.omitHobList();
  EXPECT_EQ(Start(), EFI_NOT_FOUND);
  EXPECT_EQ(FirmwareContext.FirstHob, nullptr);
  // The error concerns the HOB list alone; the service tables must still have been recorded.
  EXPECT_EQ(FirmwareContext.BootServices, platform.bootServices());
}

TEST_F(FirmwareServices, PoolBuffersAreZeroedOrCopiedAndGivenBack) {
  Start();
  const std::vector<uint8_t> source{1, 2, 3, 4, 5};
  auto *zeroed = static_cast<uint8_t *>(AllocateZeroedBuffer(300));
  auto *copied = static_cast<uint8_t *>(AllocateCopiedBuffer(source.size(), source.data()));
  ASSERT_NE(zeroed, nullptr);
  ASSERT_NE(copied, nullptr);
  EXPECT_TRUE(std::all_of(zeroed, zeroed + 300, [](uint8_t b) { return b == 0; }));
  EXPECT_EQ(std::vector<uint8_t>(copied, copied + source.size()), source);
  ASSERT_EQ(platform.outstandingBlocks().size(), 2u);
  EXPECT_EQ(platform.outstandingBlocks()[0].type, EfiBootServicesData);
  EXPECT_EQ(ReleaseBuffer(zeroed), EFI_SUCCESS);
  EXPECT_EQ(ReleaseBuffer(copied), EFI_SUCCESS);
}

TEST_F(FirmwareServices, ARefusedAllocationYieldsNull) {
  Start();
  const uint8_t source[4] = {};
  for (int kind = 0; kind < 3; ++kind) {
    SCOPED_TRACE(kind);
    // Armed again on each pass so that every variant meets a refusal. The zeroing and copying ones
    // must notice the null before they write to it.
    platform.failAllocation(1);
    void *buffer = kind == 0   ? AllocateBuffer(16)
                   : kind == 1 ? AllocateZeroedBuffer(16)
                               : AllocateCopiedBuffer(4, source);
    EXPECT_EQ(buffer, nullptr);
  }
}

TEST_F(FirmwareServices, OwnRawSectionIsReadFromTheVolumeTheImageCameFrom) {
  const std::vector<uint8_t> content{0xde, 0xad, 0xbe, 0xef, 0x01};
  platform.addFirmwareFile(OwnFileGuid, {hostfw::Section{EFI_SECTION_RAW, content}});
  platform.setDriverFile(OwnFileGuid);
  Start();
  EXPECT_EQ(ImageDeviceHandle(platform.imageHandle()), platform.volumeHandle());
  void *buffer = nullptr;
  UINTN size = 0;
  ASSERT_EQ(ReadOwnRawSection(EFI_SECTION_RAW, 0, &buffer, &size), EFI_SUCCESS);
  ASSERT_NE(buffer, nullptr);
  EXPECT_EQ(std::vector<uint8_t>(static_cast<uint8_t *>(buffer), static_cast<uint8_t *>(buffer) + size), content);
  // The buffer belongs to the caller after a successful read.
  EXPECT_EQ(ReleaseBuffer(buffer), EFI_SUCCESS);
}

TEST_F(FirmwareServices, AVolumeErrorIsPassedOn) {
  platform.addFirmwareFile(OwnFileGuid, {hostfw::Section{EFI_SECTION_RAW, {1, 2, 3}}});
  platform.setDriverFile(OwnFileGuid);
  Start();
  void *buffer = nullptr;
  UINTN size = 0;
  // The file exists but holds only a RAW section, so asking for PE32 finds nothing.
  EXPECT_EQ(ReadOwnRawSection(EFI_SECTION_PE32, 0, &buffer, &size), EFI_NOT_FOUND);
  // Now the section asked for does exist, so the error can only be the injected one, and it must
  // come back unchanged.
  platform.failReadSection(EFI_DEVICE_ERROR);
  EXPECT_EQ(ReadOwnRawSection(EFI_SECTION_RAW, 0, &buffer, &size), EFI_DEVICE_ERROR);
}

TEST_F(FirmwareServices, AHandleWithoutAVolumeIsNotFoundAndTheBufferStaysAsItWas) {
  Start();
  // A recognisable address and the size 77 stand in the outputs, so any write to them on the
  // failure path would be seen.
  int sentinel = 0;
  void *buffer = &sentinel;
  UINTN size = 77;
  EXPECT_EQ(ReadFileSection(platform.imageHandle(), &OwnFileGuid, EFI_SECTION_RAW, 0, &buffer, &size), EFI_NOT_FOUND);
  EXPECT_EQ(buffer, &sentinel);
  EXPECT_EQ(size, 77u);
}

TEST_F(FirmwareServices, AnImageWithoutALoadedImageHasNoDeviceAndItsSectionIsNotFound) {
  platform.addFirmwareFile(OwnFileGuid, {hostfw::Section{EFI_SECTION_RAW, {1, 2, 3}}});
  platform.setDriverFile(OwnFileGuid);
  // The file is still in the volume, so the failure below comes from having no device handle to
  // look it up on.
  platform.omitLoadedImage();
  Start();
  EXPECT_EQ(ImageDeviceHandle(platform.imageHandle()), nullptr);
  void *buffer = nullptr;
  UINTN size = 0;
  EXPECT_EQ(ReadOwnRawSection(EFI_SECTION_RAW, 0, &buffer, &size), EFI_NOT_FOUND);
}

TEST_F(FirmwareServices, TheServiceLockRaisesToNotifyAndRestoresTheTplInForceBefore) {
  Start();
  for (EFI_TPL before : {TPL_APPLICATION, TPL_CALLBACK, TPL_NOTIFY}) {
    SCOPED_TRACE(before);
    // Each pass puts the caller at a chosen level and restores the outer one at the end. RaiseTPL
    // may not be used to go down, so a pass must not start at a level left over from the one
    // before.
    const EFI_TPL outer = platform.bootServices()->RaiseTPL(before);
    ServiceLockRecord lock = InitialServiceLock;
    AcquireServiceLock(&lock);
    EXPECT_EQ(platform.currentTpl(), TPL_NOTIFY);
    EXPECT_EQ(lock.LockState, LockHeld);
    ReleaseServiceLock(&lock);
    // Going back to a fixed level such as TPL_APPLICATION would pass the first case and fail the
    // other two.
    EXPECT_EQ(platform.currentTpl(), before);
    EXPECT_EQ(lock.LockState, LockFree);
    platform.bootServices()->RestoreTPL(outer);
  }
}

TEST_F(FirmwareServices, ASecondAcquireOfAHeldLockIsTrapped) {
  Start();
  // In this style the child process runs the test again from the start, including Start(), and
  // only the child dies.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        ServiceLockRecord lock = InitialServiceLock;
        AcquireServiceLock(&lock);
        AcquireServiceLock(&lock);
      },
      "");
}

struct WatchRecord {
  int calls = 0;
  EFI_TPL tpl = 0;
};

void EFIAPI CountCall(EFI_EVENT, void *context) {
  auto *record = static_cast<WatchRecord *>(context);
  ++record->calls;
  // Boot services offer no call that just reads the TPL, but RaiseTPL returns the previous one.
  // Raising to TPL_HIGH_LEVEL is allowed from any level, and the next line undoes it.
  record->tpl = FirmwareContext.BootServices->RaiseTPL(TPL_HIGH_LEVEL);
  FirmwareContext.BootServices->RestoreTPL(record->tpl);
}

TEST_F(FirmwareServices, AWatchRunsOnceAtOnceAndAgainAtEveryLaterInstallation) {
  // The protocol is already installed when the watch begins, so the first call cannot come from a
  // new installation. The second installation then brings the count to 2.
  platform.installWriteGuard();
  Start();
  EFI_GUID guard = VARIABLE_WRITE_GUARD_PROTOCOL_GUID;
  WatchRecord record;
  void *registration = nullptr;
  EXPECT_NE(WatchForProtocol(&guard, TPL_CALLBACK, CountCall, &record, &registration), nullptr);
  EXPECT_NE(registration, nullptr);
  EXPECT_EQ(record.calls, 1);
  EXPECT_EQ(record.tpl, TPL_CALLBACK);
  platform.installWriteGuard();
  EXPECT_EQ(record.calls, 2);
  EXPECT_EQ(platform.protocolNotifyCount(), 1u);
}

TEST_F(FirmwareServices, AWatchWhoseEventCannotBeCreatedRegistersAndSignalsNothing) {
  Start();
  platform.failCreateEvent(EFI_OUT_OF_RESOURCES);
  EFI_GUID guard = VARIABLE_WRITE_GUARD_PROTOCOL_GUID;
  WatchRecord record;
  void *registration = nullptr;
  EXPECT_EQ(WatchForProtocol(&guard, TPL_CALLBACK, CountCall, &record, &registration), nullptr);
  platform.installWriteGuard();
  // The protocol is installed after the failed watch, so a registration left behind would show up
  // as a call.
  EXPECT_EQ(record.calls, 0);
  EXPECT_EQ(platform.protocolNotifyCount(), 0u);
  EXPECT_EQ(platform.eventCount(), 0u);
}

}  // namespace
