// The ServiceLock: reads and writes hold it (TPL_NOTIFY) around the variable calls, callbacks run
// outside it at the caller's TPL, and every call leaves the TPL as it found it.
#include "database/driver_state.h"
#include "driver_test.h"
#include "model_builders.h"
#include "notify/callback_recorder.h"

#include <hostfw/platform.h>

#include <functional>
#include <string>
#include <vector>

namespace pcdbtest {
namespace {

using imagekit::Storage;
using imagekit::ValueType;

const imagekit::Guid kVendor = MakeGuid("5d6e7f80-91a2-4b3c-8d4e-5f60718293a4");

// One token for each read path: "Field" is HII-backed and reached by the pair of space GUID and
// number 1, "Plain" is ordinary data and reached by token number.
imagekit::Database LockFixture() {
  imagekit::Token hii = External(TypedToken("Field", ValueType::Uint32, {1, 2, 3, 4}), 1);
  hii.storage = Storage::Hii;
  hii.values[0].variable = {u"Setup", kVendor, 0, 0, false};
  return OneSpaceDatabase({hii, TypedToken("Plain", ValueType::Uint32, {0, 0, 0, 0})});
}

class LockDiscipline : public DriverTest {
 protected:
  void SetUp() override { Boot(LockFixture()); }
  void TearDown() override {
    // Callbacks that a test left registered are cancelled while the driver is still there, so this
    // comes before the base class's TearDown. The check covers a boot that produced no driver.
    if (driver) CancelEverywhere(driver->service, DriverState.TokenTotal);
    DriverTest::TearDown();
  }
  EFI_GUID space = ToEfiGuid(kSpaceGuid);
};

TEST_F(LockDiscipline, VariableServicesRunAtTplNotifyInsideReadsAndWrites) {
  std::vector<EFI_TPL> seen;
  // The hook notes the TPL at the moment of each variable call, which is the only time the lock
  // can be seen from outside.
  platform().onVariableCall([&](const hostfw::VariableCall &) { seen.push_back(platform().currentTpl()); });
  // The order matters: the first write finds no variable and composes it, the read expects the 5
  // that write stored, and the last write finds a variable to patch.
  const std::vector<std::pair<const char *, std::function<void()>>> calls = {
      {"write composing the variable", [&] { EXPECT_EQ(driver->pcd->Set32(&space, 1, 5), EFI_SUCCESS); }},
      {"read", [&] { EXPECT_EQ(driver->pcd->Get32(&space, 1), 5u); }},
      {"write patching the variable", [&] { EXPECT_EQ(driver->pcd->Set32(&space, 1, 6), EFI_SUCCESS); }},
  };
  for (const auto &[label, call] : calls) {
    SCOPED_TRACE(label);
    seen.clear();
    call();
    // Without this check a call that never reached the variable service would pass, because the
    // loop below would have nothing to compare.
    EXPECT_FALSE(seen.empty());
    for (EFI_TPL tpl : seen) EXPECT_EQ(tpl, TPL_NOTIFY);
  }
}

// A read takes the lock on either path: the in-place one of a plain data token, and the general
// one (a slot wider than the token, an HII-backed token). The host build traps an acquire of a
// held lock, so every read of a lock marked held must stop there.
TEST_F(LockDiscipline, TypedReadsOfEitherPathTakeTheServiceLock) {
  // The threadsafe style starts the test binary again for each death check and runs this test in
  // the child up to that check, so the setup above it is repeated there.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const UINTN plain = driver->images.tokenNumber[1];
  // The same read must work while the lock is free, so that the deaths below can be put down to
  // the lock.
  ASSERT_EQ(driver->service->DirectGet32(plain), 0u);
  const std::vector<std::pair<const char *, std::function<void()>>> reads = {
      {"DirectGetBool in place", [&] { (void)driver->service->DirectGetBool(plain); }},
      {"DirectGet16 in place", [&] { (void)driver->service->DirectGet16(plain); }},
      {"DirectGet32 in place", [&] { (void)driver->service->DirectGet32(plain); }},
      {"DirectGet64, wider than the token", [&] { (void)driver->service->DirectGet64(plain); }},
      {"Get32 of an HII token", [&] { (void)driver->pcd->Get32(&space, 1); }},
  };
  for (const auto &[label, read] : reads) {
    SCOPED_TRACE(label);
    // The lock is marked held by hand, without raising the TPL. This happens in the child process
    // only, so the lock in the parent stays free for the next row.
    EXPECT_DEATH(
        {
          DriverState.ServiceLock.LockState = LockHeld;
          read();
        },
        "");
  }
}

TEST_F(LockDiscipline, CallbacksRunAtTheCallersTpl) {
  CallbackRecorder recorder(platform());
  // One callback is registered by token number with no GUID, the other by pair, so that both forms
  // of registration and of write are covered.
  ASSERT_EQ(driver->service->CallbackOnSet(nullptr, 2, kCallbacks[0]), EFI_SUCCESS);
  ASSERT_EQ(driver->pcd->CallbackOnSet(&space, 1, kCallbacks[1]), EFI_SUCCESS);
  // Both levels lie below TPL_NOTIFY, so a callback run under the lock would record a TPL that
  // matches neither.
  for (EFI_TPL caller : {TPL_APPLICATION, TPL_CALLBACK}) {
    SCOPED_TRACE(caller);
    recorder.clear();
    const EFI_TPL old = platform().bootServices()->RaiseTPL(caller);
    EXPECT_EQ(driver->service->DirectSet32(2, 1), EFI_SUCCESS);
    EXPECT_EQ(driver->pcd->Set32(&space, 1, 1), EFI_SUCCESS);
    platform().bootServices()->RestoreTPL(old);
    // The second round writes the value 1 again and still expects both callbacks: they run on each
    // write, not only when the value changes.
    ASSERT_EQ(recorder.calls.size(), 2u);
    for (const CallbackCall &call : recorder.calls) EXPECT_EQ(call.tpl, caller);
  }
}

TEST_F(LockDiscipline, EveryCallLeavesTheTplAsItFoundItFailuresIncluded) {
  CallbackRecorder recorder(platform());
  UINTN size = 4;
  uint8_t bytes[4] = {};
  // The rows build on each other: the first registration makes the second a duplicate and gives
  // DirectSet32 a callback to run, and the first cancel leaves the second nothing to remove.
  const std::vector<std::pair<const char *, std::function<void()>>> calls = {
      {"CallbackOnSet", [&] { (void)driver->service->CallbackOnSet(nullptr, 2, kCallbacks[0]); }},
      {"CallbackOnSet of a duplicate", [&] { (void)driver->service->CallbackOnSet(nullptr, 2, kCallbacks[0]); }},
      {"CallbackOnSet of no token", [&] { (void)driver->service->CallbackOnSet(nullptr, 0, kCallbacks[0]); }},
      {"DirectSet32 with a callback", [&] { (void)driver->service->DirectSet32(2, 1); }},
      {"DirectGet32", [&] { (void)driver->service->DirectGet32(2); }},
      {"Set32 of an HII token", [&] { (void)driver->pcd->Set32(&space, 1, 1); }},
      {"Get32 of an HII token", [&] { (void)driver->pcd->Get32(&space, 1); }},
      {"DirectSetPtr refused", [&] { (void)driver->service->DirectSetPtr(2, &size, bytes); }},
      {"Set32 refused by a variable failure",
       [&] {
         // The fault is set inside the row and cleared right after it, so that only this write
         // fails.
         platform().failSetVariable(1, EFI_DEVICE_ERROR);
         (void)driver->pcd->Set32(&space, 1, 2);
         platform().clearFaultInjection();
       }},
      {"CancelCallback", [&] { (void)driver->service->CancelCallback(nullptr, 2, kCallbacks[0]); }},
      {"CancelCallback of nothing", [&] { (void)driver->service->CancelCallback(nullptr, 2, kCallbacks[0]); }},
  };
  // Starting above TPL_APPLICATION shows up a call that drops to the lowest level instead of
  // restoring the one it found.
  const EFI_TPL old = platform().bootServices()->RaiseTPL(TPL_CALLBACK);
  for (const auto &[label, call] : calls) {
    SCOPED_TRACE(label);
    call();
    EXPECT_EQ(platform().currentTpl(), TPL_CALLBACK);
  }
  platform().bootServices()->RestoreTPL(old);
}

}  // namespace
}  // namespace pcdbtest
