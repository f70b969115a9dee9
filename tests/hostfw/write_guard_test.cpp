/*
 * Tests the write guard protocol, which a platform can install more than once, from both sides:
 * the protocol is called through the interface found on a handle, and the requests are read back
 * from the platform by instance number. The lock point divides a platform's life in two, since
 * requests are granted before it and denied after it, yet recorded in both cases.
 */
#include <pcdb/write_guard_protocol.h>

#include "hostfw_test_support.h"

namespace hostfw::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::Pair;

const EFI_GUID kWriteGuardGuid = VARIABLE_WRITE_GUARD_PROTOCOL_GUID;

// Goes by handle, because a lookup by GUID alone could not tell two instances apart.
VARIABLE_WRITE_GUARD_PROTOCOL *guardOn(Platform &platform, EFI_HANDLE handle) {
  void *interface = nullptr;
  EXPECT_EQ(platform.bootServices()->HandleProtocol(handle, mut(kWriteGuardGuid), &interface), EFI_SUCCESS);
  return static_cast<VARIABLE_WRITE_GUARD_PROTOCOL *>(interface);
}

TEST(WriteGuard, EachInstanceRecordsItsRequestsInOrder) {
  Platform platform;
  EFI_HANDLE firstHandle = platform.installWriteGuard();
  EFI_HANDLE secondHandle = platform.installWriteGuard();
  EXPECT_NE(firstHandle, secondHandle);
  VARIABLE_WRITE_GUARD_PROTOCOL *first = guardOn(platform, firstHandle);
  VARIABLE_WRITE_GUARD_PROTOCOL *second = guardOn(platform, secondHandle);
  EXPECT_EQ(first->RequestWriteGuard(first, mut(u"A"), mut(kVendor)), EFI_SUCCESS);
  EXPECT_EQ(first->RequestWriteGuard(first, mut(u"B"), mut(kOtherVendor)), EFI_SUCCESS);
  EXPECT_EQ(first->RequestWriteGuard(first, mut(u"A"), mut(kVendor)), EFI_SUCCESS);  // repeats are recorded
  EXPECT_EQ(second->RequestWriteGuard(second, mut(u"C"), mut(kVendor)), EFI_SUCCESS);

  EXPECT_THAT(platform.writeGuardRequests(0),
              ElementsAre(Pair(u"A", GuidIs(kVendor)), Pair(u"B", GuidIs(kOtherVendor)), Pair(u"A", GuidIs(kVendor))));
  EXPECT_THAT(platform.writeGuardRequests(1), ElementsAre(Pair(u"C", GuidIs(kVendor))));
  // Two instances have the numbers 0 and 1.
  EXPECT_THROW(platform.writeGuardRequests(2), std::out_of_range);
  // Null arguments are refused and leave no record, so the count below stays at 3.
  EXPECT_EQ(first->RequestWriteGuard(first, nullptr, mut(kVendor)), EFI_INVALID_PARAMETER);
  EXPECT_EQ(first->RequestWriteGuard(first, mut(u"A"), nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(platform.writeGuardRequests(0).size(), 3u);
}

TEST(WriteGuard, InstallingItSignalsWatchersAtEveryInstall) {
  Platform platform;
  std::vector<NotifyCall> log;
  NotifyRecorder recorder{&platform, "guard", &log};
  EFI_EVENT event = createRecordingEvent(platform, TPL_CALLBACK, recorder);
  void *registration = nullptr;
  // Registered before the installs, since the count of 2 expects a signal for each one.
  ASSERT_EQ(platform.bootServices()->RegisterProtocolNotify(mut(kWriteGuardGuid), event, &registration), EFI_SUCCESS);
  platform.installWriteGuard();
  platform.installWriteGuard();
  EXPECT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0].tpl, TPL_CALLBACK);
}

TEST(WriteGuard, RequestsAfterTheLockPointAreRecordedButRefused) {
  Platform platform;
  VARIABLE_WRITE_GUARD_PROTOCOL *guard = guardOn(platform, platform.installWriteGuard());
  platform.lockWriteGuards();
  EXPECT_EQ(guard->RequestWriteGuard(guard, mut(u"Late"), mut(kVendor)), EFI_ACCESS_DENIED);
  EXPECT_THAT(platform.writeGuardRequests(0), ElementsAre(Pair(u"Late", GuidIs(kVendor))));
  uint8_t one = 1;
  // The denied request guards nothing, so this write succeeds although the lock point has passed.
  EXPECT_EQ(
      platform.runtimeServices()->SetVariable(mut(u"Late"), mut(kVendor), EFI_VARIABLE_BOOTSERVICE_ACCESS, 1, &one),
      EFI_SUCCESS);
  EXPECT_THAT(platform.faults(), IsEmpty());
}

}  // namespace
}  // namespace hostfw::testing
