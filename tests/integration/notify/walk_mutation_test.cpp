// Callbacks that change their own token's list, or set their token again, while a write runs the
// list. A cancelled callback is never called after its cancellation returned, its node is freed
// once (hostfw reports a second free as a fault), and a callback registered during a walk waits
// for the next write.
#include "database/driver_state.h"
#include "driver_test.h"
#include "model_builders.h"
#include "notify/callback_recorder.h"

#include <memory>
#include <vector>

namespace pcdbtest {
namespace {

using imagekit::ValueType;

constexpr UINTN kToken = 1;

class WalkMutation : public DriverTest {
 protected:
  void SetUp() override {
    Boot(OneSpaceDatabase({TypedToken("Watched", ValueType::Uint32, {0, 0, 0, 0})}));
    ASSERT_EQ(driver->status, EFI_SUCCESS);
    recorder = std::make_unique<CallbackRecorder>(platform());
    for (int callback : {0, 1, 2}) ASSERT_EQ(Register(callback), EFI_SUCCESS);
  }
  void TearDown() override {
    if (driver) CancelEverywhere(driver->service, DriverState.TokenTotal);
    recorder.reset();
    DriverTest::TearDown();
  }
  EFI_STATUS Register(int callback) { return driver->service->CallbackOnSet(nullptr, kToken, kCallbacks[callback]); }
  EFI_STATUS Cancel(int callback) { return driver->service->CancelCallback(nullptr, kToken, kCallbacks[callback]); }
  EFI_STATUS Set(UINT32 value) { return driver->service->DirectSet32(kToken, value); }
  std::vector<int> SetAndRecord(UINT32 value = 1) {
    recorder->clear();
    EXPECT_EQ(Set(value), EFI_SUCCESS);
    return recorder->order();
  }
  // Outstanding nodes beyond what the driver kept at boot.
  size_t Nodes() { return platform().pool().outstandingCount - driver->keptAllocations; }

  std::unique_ptr<CallbackRecorder> recorder;
};

TEST_F(WalkMutation, CallbackCancellingItselfIsNotCalledAgainAndTheWalkGoesOn) {
  recorder->onCall(1, [&](const CallbackCall &) { EXPECT_EQ(Cancel(1), EFI_SUCCESS); });
  EXPECT_EQ(SetAndRecord(), (std::vector<int>{0, 1, 2}));
  EXPECT_EQ(Nodes(), 2u);
  EXPECT_EQ(SetAndRecord(), (std::vector<int>{0, 2}));
  EXPECT_EQ(Cancel(1), EFI_INVALID_PARAMETER);
}

TEST_F(WalkMutation, CallbackCancellingALaterOneKeepsItFromBeingCalled) {
  recorder->onCall(0, [&](const CallbackCall &) { EXPECT_EQ(Cancel(1), EFI_SUCCESS); });
  EXPECT_EQ(SetAndRecord(), (std::vector<int>{0, 2}));
  EXPECT_EQ(Nodes(), 2u);
}

TEST_F(WalkMutation, CallbackCancellingAnEarlierOneAndItsSuccessorLetsTheWalkEnd) {
  recorder->onCall(1, [&](const CallbackCall &) {
    EXPECT_EQ(Cancel(0), EFI_SUCCESS);
    EXPECT_EQ(Cancel(2), EFI_SUCCESS);
  });
  EXPECT_EQ(SetAndRecord(), (std::vector<int>{0, 1}));
  recorder->onCall(1, nullptr);
  EXPECT_EQ(SetAndRecord(), std::vector<int>{1});
  EXPECT_EQ(Nodes(), 1u);
}

TEST_F(WalkMutation, CallbackRegisteredDuringAWalkWaitsForTheNextWrite) {
  recorder->onCall(0, [&](const CallbackCall &) { EXPECT_EQ(Register(3), EFI_SUCCESS); });
  EXPECT_EQ(SetAndRecord(), (std::vector<int>{0, 1, 2}));
  EXPECT_EQ(SetAndRecord(), (std::vector<int>{0, 1, 2, 3}));
}

TEST_F(WalkMutation, CallbackCancelledAndRegisteredAgainDuringAWalkIsCalledOnceByTheNextWrite) {
  recorder->onCall(1, [&](const CallbackCall &) {
    EXPECT_EQ(Cancel(1), EFI_SUCCESS);
    EXPECT_EQ(Register(1), EFI_SUCCESS);
  });
  EXPECT_EQ(SetAndRecord(), (std::vector<int>{0, 1, 2}));
  recorder->onCall(1, nullptr);
  EXPECT_EQ(SetAndRecord(), (std::vector<int>{0, 2, 1}));
  EXPECT_EQ(Nodes(), 3u);
}

TEST_F(WalkMutation, CallbackSettingItsTokenAgainRunsANestedWalkAndTheOuterWriteStoresLast) {
  bool nested = false;
  recorder->onCall(0, [&](const CallbackCall &) {
    if (nested) return;
    nested = true;
    EXPECT_EQ(Set(2), EFI_SUCCESS);
  });
  EXPECT_EQ(SetAndRecord(1), (std::vector<int>{0, 0, 1, 2, 1, 2}));
  EXPECT_EQ(driver->service->DirectGet32(kToken), 1u);
}

TEST_F(WalkMutation, CallbackThatCancelsItselfAndSetsItsTokenAgainIsNotCalledByTheNestedWalk) {
  bool done = false;
  recorder->onCall(0, [&](const CallbackCall &) {
    if (done) return;
    done = true;
    EXPECT_EQ(Cancel(0), EFI_SUCCESS);
    EXPECT_EQ(Set(2), EFI_SUCCESS);
  });
  EXPECT_EQ(SetAndRecord(1), (std::vector<int>{0, 1, 2, 1, 2}));
  EXPECT_EQ(Nodes(), 2u);
}

// The outer walk is calling 0 when the nested walk, started by 0, cancels it: the node outlives
// both cancellation and nested walk, and the outer walk frees it as it steps on.
TEST_F(WalkMutation, CallbackCancelledInANestedWalkWhileTheOuterWalkHoldsItIsFreedOnce) {
  bool nested = false;
  recorder->onCall(0, [&](const CallbackCall &) {
    if (nested) return;
    nested = true;
    EXPECT_EQ(Set(2), EFI_SUCCESS);
  });
  recorder->onCall(1, [&](const CallbackCall &) {
    if (!nested) return;
    (void)Cancel(0);
  });
  EXPECT_EQ(SetAndRecord(1), (std::vector<int>{0, 0, 1, 2, 1, 2}));
  EXPECT_EQ(Nodes(), 2u);
  EXPECT_EQ(SetAndRecord(), (std::vector<int>{1, 2}));
}

// 0 cancels itself from the nested walk that its first call started: both walks hold it then, the
// nested one leaves it linked, and the outer one frees it.
TEST_F(WalkMutation, CallbackCancellingItselfWhileBothWalksHoldItIsFreedByTheOuterOne) {
  int calls = 0;
  recorder->onCall(0, [&](const CallbackCall &) {
    if (++calls == 1) {
      EXPECT_EQ(Set(2), EFI_SUCCESS);
    } else {
      EXPECT_EQ(Cancel(0), EFI_SUCCESS);
    }
  });
  EXPECT_EQ(SetAndRecord(1), (std::vector<int>{0, 0, 1, 2, 1, 2}));
  EXPECT_EQ(Nodes(), 2u);
  EXPECT_EQ(SetAndRecord(), (std::vector<int>{1, 2}));
}

}  // namespace
}  // namespace pcdbtest
