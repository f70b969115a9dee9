// StoreVariableField at its edges: a field whose end does not fit in UINTN, and a variable that no
// token's default fills as far as the field.
#include "access/variable_store.h"
#include "driver_test.h"
#include "model_builders.h"

#include <hostfw/platform.h>

#include <cstdint>
#include <vector>

namespace pcdbtest {
namespace {

class VariableStoreTest : public DriverTest {
 protected:
  void SetUp() override {
    Boot(OneSpaceDatabase({}));
    ASSERT_EQ(driver->status, EFI_SUCCESS);
  }

  EFI_GUID vendor = ToEfiGuid(MakeGuid("5e4d3c2b-1a09-4f8e-8d7c-6b5a49382716"));
  CHAR16 name[7] = u"Unused";
  const uint8_t data[2] = {0xa1, 0xa2};
};

TEST_F(VariableStoreTest, AFieldWhoseEndOverflowsIsRefusedBeforeAnyVariableCall) {
  EXPECT_EQ(StoreVariableField(&vendor, name, 0, data, SIZE_MAX, 2), EFI_INVALID_PARAMETER);
  EXPECT_EQ(StoreVariableField(&vendor, name, 0, data, 2, SIZE_MAX - 1), EFI_INVALID_PARAMETER);
  EXPECT_TRUE(platform().variableCalls().empty());
  EXPECT_FALSE(platform().variable(name, vendor).has_value());
}

// No token of the images names the variable: its defaults are empty, and the composed variable
// reaches exactly to the field's end, zeros before it.
TEST_F(VariableStoreTest, AComposedVariableShorterThanTheFieldGrowsToTakeIt) {
  ASSERT_EQ(StoreVariableField(&vendor, name, 0, data, sizeof data, 4), EFI_SUCCESS);
  auto stored = platform().variable(name, vendor);
  ASSERT_TRUE(stored.has_value());
  EXPECT_EQ(stored->second, (std::vector<uint8_t>{0, 0, 0, 0, 0xa1, 0xa2}));
  EXPECT_EQ(platform().pool().outstandingCount, driver->keptAllocations);
}

}  // namespace
}  // namespace pcdbtest
