// FetchVariable: a whole variable into a pool buffer, or nothing handed out at all.
#include "access/variable_fetch.h"
#include "driver_test.h"
#include "model_builders.h"

#include <hostfw/platform.h>

#include <functional>
#include <string>
#include <vector>

namespace pcdbtest {
namespace {

class FetchVariableTest : public DriverTest {
 protected:
  // A failed boot stops each test here, before any expectation about the pool or the call log is
  // tried.
  void SetUp() override {
    Boot(OneSpaceDatabase({}));
    ASSERT_EQ(driver->status, EFI_SUCCESS);
  }
  // Counts the Get entries in the platform's call log. Failed calls count too: a fetch whose probe
  // reports a device error still shows 1.
  size_t GetCalls() const {
    size_t count = 0;
    for (const hostfw::VariableCall &call : driver->platform.variableCalls())
      count += call.kind == hostfw::VariableCall::Get;
    return count;
  }

  EFI_GUID vendor = ToEfiGuid(MakeGuid("77665544-3322-4110-8ffe-eddccbbaa998"));
  CHAR16 name[6] = u"Setup";
};

TEST_F(FetchVariableTest, HandsOutTheWholeVariableInAPoolBuffer) {
  ASSERT_EQ(platform().setVariable(name, vendor, 0x3, std::vector<uint8_t>{1, 2, 3, 4, 5}), EFI_SUCCESS);
  void *buffer = nullptr;
  UINTN size = 0;
  ASSERT_EQ(FetchVariable(&vendor, name, &buffer, &size), EFI_SUCCESS);
  ASSERT_EQ(size, 5u);
  const uint8_t *bytes = static_cast<const uint8_t *>(buffer);
  EXPECT_EQ(std::vector<uint8_t>(bytes, bytes + size), (std::vector<uint8_t>{1, 2, 3, 4, 5}));
  // The driver's own kept allocations are the baseline, and the one above it is the buffer just
  // handed out. It belongs to the caller, who returns it with FreePool.
  EXPECT_EQ(platform().pool().outstandingCount, driver->keptAllocations + 1);
  platform().bootServices()->FreePool(buffer);
}

TEST_F(FetchVariableTest, FailedFetchesHandOutNothingAndNeverPassANullBuffer) {
  struct Case {
    const char *label;
    bool exists;
    std::function<void(hostfw::Platform &)> inject;
    EFI_STATUS expected;
    size_t getCalls;
  };
  // Fault numbers count from 1: Get call 1 is the size probe, call 2 reads the data. A probe that
  // answers success gave no size to allocate, so EFI_NOT_FOUND is expected.
  const std::vector<Case> cases = {
      {"absent variable", false, [](hostfw::Platform &) {}, EFI_NOT_FOUND, 1},
      {"probe answering success", true, [](hostfw::Platform &p) { p.failGetVariable(1, EFI_SUCCESS); }, EFI_NOT_FOUND,
       1},
      {"probe failing", true, [](hostfw::Platform &p) { p.failGetVariable(1, EFI_DEVICE_ERROR); }, EFI_DEVICE_ERROR, 1},
      {"allocation failing", true, [](hostfw::Platform &p) { p.failAllocation(1); }, EFI_OUT_OF_RESOURCES, 1},
      {"second call failing", true, [](hostfw::Platform &p) { p.failGetVariable(2, EFI_DEVICE_ERROR); },
       EFI_DEVICE_ERROR, 2},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.label);
    // A fresh boot per case clears earlier faults and logged calls, so call numbers and GetCalls
    // start over.
    Boot(OneSpaceDatabase({}));
    if (c.exists) {
      ASSERT_EQ(platform().setVariable(name, vendor, 0x3, std::vector<uint8_t>{1, 2}), EFI_SUCCESS);
    }
    // Faults are armed after the variable is stored, so that storing it cannot use them up.
    c.inject(platform());
    // A non-null pointer and an unlikely size make any write to the outputs visible, even one of
    // NULL or 0.
    int sentinel = 0;
    void *buffer = &sentinel;
    UINTN size = 12345;
    EXPECT_EQ(FetchVariable(&vendor, name, &buffer, &size), c.expected);
    EXPECT_EQ(buffer, &sentinel);
    EXPECT_EQ(size, 12345u);
    EXPECT_EQ(GetCalls(), c.getCalls);
    // When the second call fails the buffer was already allocated, so this count proves it went
    // back to the pool.
    EXPECT_EQ(platform().pool().outstandingCount, driver->keptAllocations);
  }
}

}  // namespace
}  // namespace pcdbtest
