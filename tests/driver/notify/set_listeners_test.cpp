// NotifySetListeners called directly: token numbers that name no list touch nothing.
#include "driver_test.h"
#include "database/driver_state.h"
#include "model_builders.h"
#include "notify/set_listeners.h"

#include <vector>

namespace pcdbtest {
namespace {

int calls = 0;
void EFIAPI Counting(const EFI_GUID *, UINTN, void *, UINTN) { ++calls; }

class SetListenersTest : public DriverTest {
 protected:
  void SetUp() override {
    Boot(OneSpaceDatabase({TypedToken("A", imagekit::ValueType::Uint32, {0, 0, 0, 0}),
                           TypedToken("B", imagekit::ValueType::Uint32, {0, 0, 0, 0})}));
    ASSERT_EQ(driver->service->CallbackOnSet(nullptr, 1, Counting), EFI_SUCCESS);
    ASSERT_EQ(driver->service->CallbackOnSet(nullptr, 2, Counting), EFI_SUCCESS);
    calls = 0;
  }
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
  for (UINTN token : {UINTN{0}, UINTN{DriverState.TokenTotal + 1}, ~UINTN{0}}) {
    SCOPED_TRACE(token);
    NotifySetListeners(0, nullptr, GlobalTokenNumber{token}, &value, sizeof(value));
  }
  EXPECT_EQ(calls, 0);
}

}  // namespace
}  // namespace pcdbtest
