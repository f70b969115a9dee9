// NotifySetListeners called directly: token numbers that name no list touch nothing.
#include "notify/set_listeners.h"
#include "database/driver_state.h"
#include "driver_test.h"
#include "model_builders.h"

#include <string>
#include <vector>

namespace pcdbtest {
namespace {

// The callback signature has no context argument, so the count lives at file scope. It outlives
// each test, which is why SetUp resets it.
int calls = 0;
void EFIAPI Counting(const EFI_GUID *, UINTN, void *, UINTN) { ++calls; }

// Registers the same callback on both tokens, then has the tests call NotifySetListeners directly.
// The count shows how many lists ran: running both instead of one would give 2.
class SetListenersTest : public DriverTest {
 protected:
  void SetUp() override {
    Boot(OneSpaceDatabase({TypedToken("A", imagekit::ValueType::Uint32, {0, 0, 0, 0}),
                           TypedToken("B", imagekit::ValueType::Uint32, {0, 0, 0, 0})}));
    ASSERT_EQ(driver->service->CallbackOnSet(nullptr, 1, Counting), EFI_SUCCESS);
    ASSERT_EQ(driver->service->CallbackOnSet(nullptr, 2, Counting), EFI_SUCCESS);
    calls = 0;
  }
  // The cancellations need the booted driver's service, so they come before the base class's
  // TearDown. Their success also shows that the test left both registrations in place.
  void TearDown() override {
    EXPECT_EQ(driver->service->CancelCallback(nullptr, 1, Counting), EFI_SUCCESS);
    EXPECT_EQ(driver->service->CancelCallback(nullptr, 2, Counting), EFI_SUCCESS);
    DriverTest::TearDown();
  }
};

TEST_F(SetListenersTest, RunsTheListOfTheTokenItIsGivenAtTheCallersTpl) {
  UINT32 value = 0;
  NotifySetListeners(0, nullptr, GlobalTokenNumber{2}, &value, sizeof(value));
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(platform().currentTpl(), TPL_APPLICATION);
}

TEST_F(SetListenersTest, NumbersOutsideOneToTokenTotalRunNothing) {
  UINT32 value = 0;
  // With two tokens these are 0, 3 and the largest UINTN. Zero matters because subtracting one
  // from it to get an index would wrap around to that largest value.
  for (UINTN token : {UINTN{0}, UINTN{DriverState.TokenTotal + 1}, ~UINTN{0}}) {
    SCOPED_TRACE(token);
    NotifySetListeners(0, nullptr, GlobalTokenNumber{token}, &value, sizeof(value));
  }
  EXPECT_EQ(calls, 0);
}

std::vector<UINTN> called;
// RecordingToken and RecordingAgain do the same thing but are separate functions, so one token can
// hold both and each can be cancelled by itself.
void EFIAPI RecordingToken(const EFI_GUID *, UINTN TokenNumber, void *, UINTN) { called.push_back(TokenNumber); }
void EFIAPI RecordingAgain(const EFI_GUID *, UINTN TokenNumber, void *, UINTN) { called.push_back(TokenNumber); }

// A write runs the callbacks of its own token and no other, whichever word of the watch bits the
// token falls in, and a token stays watched for as long as one of its callbacks is registered.
class WatchedTokensTest : public DriverTest {
 protected:
  // Enough tokens to have numbers on both sides of 64 and to reach 128, the next multiple.
  static constexpr UINTN kTokens = 128;
  void SetUp() override {
    std::vector<imagekit::Token> tokens;
    for (UINTN i = 0; i < kTokens; ++i)
      tokens.push_back(TypedToken("T" + std::to_string(i), imagekit::ValueType::Uint32, {0, 0, 0, 0}));
    Boot(OneSpaceDatabase(tokens));
    ASSERT_EQ(DriverState.TokenTotal, kTokens);
  }
  // The tokens whose callbacks a write to each token in turn runs.
  std::vector<UINTN> WriteEveryToken() {
    // Cleared first, so the result describes this round of writes alone, in ascending token order.
    called.clear();
    UINT32 value = 0;
    for (UINTN token = 1; token <= kTokens; ++token)
      NotifySetListeners(0, nullptr, GlobalTokenNumber{token}, &value, sizeof(value));
    return called;
  }
};

TEST_F(WatchedTokensTest, AWriteRunsTheCallbacksOfItsTokenOnlyAcrossWordBoundaries) {
  // Includes the numbers on either side of 64 and the last two, so a bit position that is off by
  // one shows up as a missing or an extra callback.
  const std::vector<UINTN> watched = {1, 63, 64, 65, 127, 128};
  for (UINTN token : watched) ASSERT_EQ(driver->service->CallbackOnSet(nullptr, token, RecordingToken), EFI_SUCCESS);
  EXPECT_EQ(WriteEveryToken(), watched);
  for (UINTN token : watched) ASSERT_EQ(driver->service->CancelCallback(nullptr, token, RecordingToken), EFI_SUCCESS);
  EXPECT_TRUE(WriteEveryToken().empty());
}

TEST_F(WatchedTokensTest, ATokenStaysWatchedUntilItsLastCallbackIsCancelled) {
  ASSERT_EQ(driver->service->CallbackOnSet(nullptr, 64, RecordingToken), EFI_SUCCESS);
  ASSERT_EQ(driver->service->CallbackOnSet(nullptr, 64, RecordingAgain), EFI_SUCCESS);
  ASSERT_EQ(driver->service->CallbackOnSet(nullptr, 65, RecordingToken), EFI_SUCCESS);
  // Both callbacks on token 64 record the same number, so this comparison does not depend on which
  // of them runs first.
  EXPECT_EQ(WriteEveryToken(), (std::vector<UINTN>{64, 64, 65}));
  ASSERT_EQ(driver->service->CancelCallback(nullptr, 64, RecordingToken), EFI_SUCCESS);
  // Cancelling one callback must not clear the token's watch bit while the other is still
  // registered.
  EXPECT_EQ(WriteEveryToken(), (std::vector<UINTN>{64, 65}));
  ASSERT_EQ(driver->service->CancelCallback(nullptr, 64, RecordingAgain), EFI_SUCCESS);
  EXPECT_EQ(WriteEveryToken(), (std::vector<UINTN>{65}));
  ASSERT_EQ(driver->service->CancelCallback(nullptr, 65, RecordingToken), EFI_SUCCESS);
}

}  // namespace
}  // namespace pcdbtest
