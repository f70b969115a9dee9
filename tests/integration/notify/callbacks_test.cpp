// Set-callback registration and cancellation through the published protocols, and the arguments a
// write passes to the callbacks.
#include "database/driver_state.h"
#include "driver_test.h"
#include "model_builders.h"
#include "notify/callback_recorder.h"

#include <functional>
#include <string>
#include <vector>

namespace pcdbtest {
namespace {

using imagekit::ValueType;

// Tokens 1 and 2 are plain; token 3 is external number 5 of the space.
class Callbacks : public DriverTest {
 protected:
  // The recorder is created after the boot because it needs the platform, and only once the driver
  // is known to have started.
  void SetUp() override {
    Boot(OneSpaceDatabase({TypedToken("A", ValueType::Uint32, {0, 0, 0, 0}),
                           TypedToken("B", ValueType::Uint32, {0, 0, 0, 0}),
                           External(TypedToken("E", ValueType::Uint32, {0, 0, 0, 0}), 5)}));
    ASSERT_EQ(driver->status, EFI_SUCCESS);
    recorder = std::make_unique<CallbackRecorder>(platform());
  }
  // The order matters: registrations are cancelled while the driver is still there to take the
  // calls, then the recorder goes, and the base class tears down last. The driver is tested first
  // because a failed set-up may not have produced one.
  void TearDown() override {
    if (driver) CancelEverywhere(driver->service, DriverState.TokenTotal);
    recorder.reset();
    DriverTest::TearDown();
  }
  // The null GUID means the token is given by its own number; callback is an index into
  // kCallbacks.
  EFI_STATUS Register(UINTN token, int callback) {
    return driver->service->CallbackOnSet(nullptr, token, kCallbacks[callback]);
  }
  EFI_STATUS Cancel(UINTN token, int callback) {
    return driver->service->CancelCallback(nullptr, token, kCallbacks[callback]);
  }
  // Clears the record first, so the result holds only the callbacks run by this one write, in call
  // order. It writes 1 each time, and tests call it repeatedly for the same token, so they also
  // rely on callbacks running when the value doesn't change.
  std::vector<int> SetAndRecord(UINTN token) {
    recorder->clear();
    EXPECT_EQ(driver->service->DirectSet32(token, 1), EFI_SUCCESS);
    return recorder->order();
  }

  std::unique_ptr<CallbackRecorder> recorder;
  EFI_GUID space = ToEfiGuid(kSpaceGuid);
};

TEST_F(Callbacks, RunInRegistrationOrderAndCancellingOneLeavesTheOthers) {
  // Registered as 2, 0, 1 so that registration order can't be mistaken for index order.
  ASSERT_EQ(Register(1, 2), EFI_SUCCESS);
  ASSERT_EQ(Register(1, 0), EFI_SUCCESS);
  ASSERT_EQ(Register(1, 1), EFI_SUCCESS);
  EXPECT_EQ(SetAndRecord(1), (std::vector<int>{2, 0, 1}));
  // Removes the first entry of the list; the other two must stay linked and in order.
  ASSERT_EQ(Cancel(1, 2), EFI_SUCCESS);
  EXPECT_EQ(SetAndRecord(1), (std::vector<int>{0, 1}));
  EXPECT_TRUE(SetAndRecord(2).empty()) << "another token's writes run none of them";
}

TEST_F(Callbacks, DuplicateRegistrationSucceedsAndChangesNothing) {
  ASSERT_EQ(Register(1, 0), EFI_SUCCESS);
  ASSERT_EQ(Register(1, 1), EFI_SUCCESS);
  // The repeat must neither add a second entry nor move callback 0 behind callback 1.
  EXPECT_EQ(Register(1, 0), EFI_SUCCESS);
  EXPECT_EQ(SetAndRecord(1), (std::vector<int>{0, 1}));
  EXPECT_EQ(Cancel(1, 0), EFI_SUCCESS);
  // One cancellation was enough to remove callback 0, which shows that the duplicate left no entry
  // of its own.
  EXPECT_EQ(Cancel(1, 0), EFI_INVALID_PARAMETER);
  EXPECT_EQ(SetAndRecord(1), std::vector<int>{1});
}

TEST_F(Callbacks, RegistrationByPairAndByTheNumberItMapsToAreOneAndCancelByEitherFormRemovesIt) {
  struct Form {
    const char *label;
    std::function<EFI_STATUS()> cancel;
  };
  // The pair of the space and number 5 maps to token 3, so both entries cancel the same
  // registration.
  const std::vector<Form> forms = {
      {"by pair", [&] { return driver->pcd->CancelCallback(&space, 5, kCallbacks[0]); }},
      {"by number", [&] { return Cancel(3, 0); }},
  };
  for (const Form &form : forms) {
    SCOPED_TRACE(form.label);
    ASSERT_EQ(driver->pcd->CallbackOnSet(&space, 5, kCallbacks[0]), EFI_SUCCESS);
    // Same token and same callback as the registration by pair, so this counts as a duplicate and
    // the write below runs the callback once.
    ASSERT_EQ(Register(3, 0), EFI_SUCCESS);
    recorder->clear();
    ASSERT_EQ(driver->pcd->Set32(&space, 5, 1), EFI_SUCCESS);
    EXPECT_EQ(recorder->order(), std::vector<int>{0});
    EXPECT_EQ(form.cancel(), EFI_SUCCESS);
    recorder->clear();
    // A single cancellation has to silence both registrations. It also leaves the list empty for
    // the next form.
    ASSERT_EQ(driver->pcd->Set32(&space, 5, 1), EFI_SUCCESS);
    EXPECT_TRUE(recorder->calls.empty());
  }
}

TEST_F(Callbacks, CancellingForOneTokenLeavesTheRegistrationForAnother) {
  ASSERT_EQ(Register(1, 0), EFI_SUCCESS);
  ASSERT_EQ(Register(2, 0), EFI_SUCCESS);
  ASSERT_EQ(Cancel(1, 0), EFI_SUCCESS);
  EXPECT_TRUE(SetAndRecord(1).empty());
  EXPECT_EQ(SetAndRecord(2), std::vector<int>{0});
  // Token 1 is valid here, so the error concerns the callback and not the token.
  EXPECT_EQ(Cancel(1, 1), EFI_INVALID_PARAMETER) << "never registered";
}

TEST_F(Callbacks, OnlyTheLow32BitsOfAnExternalNumberCount) {
  // This is 4294967301, whose low 32 bits are 5. It needs a 64-bit UINTN.
  const UINTN aliased = (UINTN{1} << 32) + 5;
  ASSERT_EQ(driver->pcd->CallbackOnSet(&space, aliased, kCallbacks[0]), EFI_SUCCESS);
  ASSERT_EQ(driver->pcd->Set32(&space, aliased, 0x77), EFI_SUCCESS);
  ASSERT_EQ(recorder->calls.size(), 1u);
  // The callback is handed the reduced number, not the one the caller passed.
  EXPECT_EQ(recorder->calls[0].token, 5u);
  EXPECT_EQ(driver->pcd->Get32(&space, 5), 0x77u);
  EXPECT_EQ(driver->pcd->CancelCallback(&space, 5, kCallbacks[0]), EFI_SUCCESS);
}

TEST_F(Callbacks, WriteByPairPassesTheCallersGuidAndTheExternalNumberWriteByNumberPassesNullAndTheNumber) {
  ASSERT_EQ(Register(3, 0), EFI_SUCCESS);
  ASSERT_EQ(Register(1, 0), EFI_SUCCESS);
  // Equal in value to the fixture's space but at another address, so the pointer comparison below
  // shows that the callback receives the caller's own pointer.
  EFI_GUID callersCopy = space;
  ASSERT_EQ(driver->pcd->Set32(&callersCopy, 5, 0x01020304), EFI_SUCCESS);
  ASSERT_EQ(driver->service->DirectSet32(1, 0x0a0b0c0d), EFI_SUCCESS);
  // Stops the test here if a call is missing, since the lines below index both entries.
  ASSERT_EQ(recorder->calls.size(), 2u);
  const CallbackCall &byPair = recorder->calls[0];
  EXPECT_EQ(byPair.guid, &callersCopy);
  EXPECT_EQ(byPair.token, 5u);
  EXPECT_EQ(byPair.size, 4u);
  // The bytes are in little-endian order, so 0x01020304 is seen as 4, 3, 2, 1.
  EXPECT_EQ(byPair.bytes, (std::vector<uint8_t>{4, 3, 2, 1}));
  const CallbackCall &byNumber = recorder->calls[1];
  EXPECT_EQ(byNumber.guid, nullptr);
  EXPECT_EQ(byNumber.token, 1u);
  EXPECT_EQ(byNumber.bytes, (std::vector<uint8_t>{0x0d, 0x0c, 0x0b, 0x0a}));
}

TEST_F(Callbacks, NumbersAndPairsThatNameNoTokenAreRefusedAndNullCallbacksAreInvalid) {
  const EFI_GUID unknown = ToEfiGuid(MakeGuid("deadbeef-0000-4000-8000-000000000001"));
  struct Case {
    const char *label;
    const EFI_GUID *guid;
    UINTN token;
  };
  // With three tokens, the number past the last is 4. The space maps only number 5, so 6 finds
  // nothing, and 5 itself is refused under a different GUID.
  const std::vector<Case> cases = {{"token 0", nullptr, 0},
                                   {"past the last token", nullptr, DriverState.TokenTotal + 1},
                                   {"unmapped number", &space, 6},
                                   {"unknown space", &unknown, 5}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(driver->pcd->CallbackOnSet(c.guid, c.token, kCallbacks[0]), EFI_NOT_FOUND);
    EXPECT_EQ(driver->pcd->CancelCallback(c.guid, c.token, kCallbacks[0]), EFI_NOT_FOUND);
  }
  // Token 1 exists, so a null callback gets a different error from a token that can't be found.
  EXPECT_EQ(driver->service->CallbackOnSet(nullptr, 1, nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(driver->service->CancelCallback(nullptr, 1, nullptr), EFI_INVALID_PARAMETER);
  // None of the refused calls may leave an allocation behind.
  EXPECT_EQ(platform().pool().outstandingCount, driver->keptAllocations);
}

TEST_F(Callbacks, FailedRegistrationLeavesTheListUnchanged) {
  ASSERT_EQ(Register(1, 0), EFI_SUCCESS);
  // Makes the allocation of the new list node fail.
  platform().failAllocation(1);
  EXPECT_EQ(Register(1, 1), EFI_OUT_OF_RESOURCES);
  // Lifted before anything else runs, so that the later registration can allocate again.
  platform().clearFaultInjection();
  EXPECT_EQ(SetAndRecord(1), std::vector<int>{0});
  // The failed callback must not be found in the list, not even as a partly added entry.
  EXPECT_EQ(Cancel(1, 1), EFI_INVALID_PARAMETER);
  // A later registration makes the node that the failed one could not.
  EXPECT_EQ(Register(1, 1), EFI_SUCCESS);
  EXPECT_EQ(SetAndRecord(1), (std::vector<int>{0, 1}));
}

TEST_F(Callbacks, CancellingEveryRegistrationGivesBackEveryNode) {
  for (UINTN token = 1; token <= 3; ++token) {
    for (int callback = 0; callback < 3; ++callback) ASSERT_EQ(Register(token, callback), EFI_SUCCESS);
  }
  // One allocation for each registration: three tokens times three callbacks makes nine on top of
  // those the driver keeps.
  EXPECT_EQ(platform().pool().outstandingCount, driver->keptAllocations + 9);
  for (UINTN token = 1; token <= 3; ++token) {
    for (int callback = 0; callback < 3; ++callback) ASSERT_EQ(Cancel(token, callback), EFI_SUCCESS);
  }
  EXPECT_EQ(platform().pool().outstandingCount, driver->keptAllocations);
}

}  // namespace
}  // namespace pcdbtest
