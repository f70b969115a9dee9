// Fault-injection sweeps: the k-th pool allocation, GetVariable or SetVariable of a read or a write
// fails, for every k the call makes (and it makes at least one). Whatever fails, the call reports
// the failure (a read: the token's default, exactly), gives back every buffer it took, and leaves
// no half-written variable behind.
#include "driver_test.h"
#include "model_builders.h"

#include <hostfw/platform.h>
#include <imagekit/patch.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace pcdbtest {
namespace {

using imagekit::Storage;
using imagekit::ValueType;

const imagekit::Guid kVendor = MakeGuid("2a3b4c5d-6e7f-4081-9203-a4b5c6d7e8f9");
const std::vector<uint8_t> kExisting = {0x11, 0x12, 0x13, 0x14};

// Token 1: a string token of 3 bytes whose buffer puts "Setup" at an odd string-pool offset, so
// that the sweeps cover the name's aligned copy; tokens 2 and 3: UINT32 fields of "Setup" at
// offsets 0 and 4.
imagekit::Database SweepFixture() {
  std::vector<imagekit::Token> tokens = {PointerToken("Odd", 3, {0}, Storage::String)};
  for (uint16_t field : {0, 4}) {
    imagekit::Token token = TypedToken("F" + std::to_string(field), ValueType::Uint32, {0xd0, 0xd1, 0xd2, 0xd3});
    token.storage = Storage::Hii;
    token.values[0].variable = {u"Setup", kVendor, field, 0, false};
    tokens.push_back(token);
  }
  return OneSpaceDatabase(tokens);
}

enum class Service { Allocation, GetVariable, SetVariable };

struct Operation {
  const char *label;
  bool variableExists;
  // Runs the call; returns TRUE when it reported success, FALSE when it reported the failure.
  std::function<bool(BootedDriver &)> run;
  // The variable after a successful call.
  std::vector<uint8_t> afterSuccess;
};

class FaultSweep : public DriverTest {
 protected:
  void BootFixture(bool variableExists) {
    Boot(SweepFixture(), {.beforeBoot = [&](hostfw::Platform &p) {
           if (variableExists) {
             ASSERT_EQ(p.setVariable(u"Setup", vendor, 0x3, kExisting), EFI_SUCCESS);
           }
         }});
    ASSERT_EQ(driver->status, EFI_SUCCESS);
    const imagekit::ImageLayout &layout = driver->images.dxeLayout;
    const uint32_t nameOffset = imagekit::GetU32(driver->images.dxe, layout.recordOffset[1]);
    ASSERT_EQ((layout.stringPool + nameOffset) % 2, 1u) << "the fixture no longer places the name at an odd offset";
  }

  // How often the operation calls the service when nothing fails.
  size_t CountUses(const Operation &op, Service service) {
    BootFixture(op.variableExists);
    const size_t allocations = platform().pool().totalAllocations;
    EXPECT_TRUE(op.run(*driver));
    if (service == Service::Allocation) return platform().pool().totalAllocations - allocations;
    size_t count = 0;
    const auto kind = service == Service::GetVariable ? hostfw::VariableCall::Get : hostfw::VariableCall::Set;
    for (const hostfw::VariableCall &call : platform().variableCalls()) count += call.kind == kind;
    return count;
  }

  void Inject(Service service, size_t k) {
    switch (service) {
      case Service::Allocation:
        platform().failAllocation(k);
        break;
      case Service::GetVariable:
        platform().failGetVariable(k, EFI_DEVICE_ERROR);
        break;
      case Service::SetVariable:
        platform().failSetVariable(k, EFI_DEVICE_ERROR);
        break;
    }
  }

  void Sweep(const Operation &op, Service service) {
    const size_t uses = CountUses(op, service);
    // An operation that stopped calling the service would pass a sweep of zero failures.
    ASSERT_GE(uses, 1u) << "the operation no longer calls the swept service";
    for (size_t k = 1; k <= uses; ++k) {
      SCOPED_TRACE("failing use " + std::to_string(k) + " of " + std::to_string(uses));
      BootFixture(op.variableExists);
      Inject(service, k);
      const bool succeeded = op.run(*driver);
      platform().clearFaultInjection();
      // Every use the operation makes is one it needs: none may fail unnoticed.
      EXPECT_FALSE(succeeded) << "the operation reported success although one of its uses failed";
      EXPECT_THAT(platform().faults(), ::testing::IsEmpty());
      EXPECT_EQ(platform().pool().outstandingCount, driver->keptAllocations);
      for (const hostfw::VariableCall &call : platform().variableCalls()) {
        // A NULL buffer for a non-zero size is what the service would refuse this way.
        EXPECT_NE(call.status, EFI_INVALID_PARAMETER);
      }
      auto stored = platform().variable(u"Setup", vendor);
      if (succeeded) {
        ASSERT_TRUE(stored.has_value());
        EXPECT_EQ(stored->second, op.afterSuccess);
      } else if (op.variableExists) {
        ASSERT_TRUE(stored.has_value());
        EXPECT_EQ(stored->second, kExisting);
      } else {
        EXPECT_FALSE(stored.has_value());
      }
    }
  }

  EFI_GUID vendor = ToEfiGuid(kVendor);
};

const Operation kRead = {"read of an existing variable", true,
                         [](BootedDriver &d) {
                           // A read reports no status: the variable's bytes are its success, and a
                           // failed fetch must leave exactly the token's default.
                           const UINT32 value = d.service->DirectGet32(2);
                           if (value == 0x14131211u) return true;
                           EXPECT_EQ(value, 0xd3d2d1d0u) << "neither the variable's value nor the default";
                           return false;
                         },
                         kExisting};
const Operation kPatch = {"write patching an existing variable",
                          true,
                          [](BootedDriver &d) { return d.service->DirectSet32(3, 0x24232221) == EFI_SUCCESS; },
                          {0x11, 0x12, 0x13, 0x14, 0x21, 0x22, 0x23, 0x24}};
const Operation kCompose = {"write composing a missing variable",
                            false,
                            [](BootedDriver &d) { return d.service->DirectSet32(3, 0x24232221) == EFI_SUCCESS; },
                            {0xd0, 0xd1, 0xd2, 0xd3, 0x21, 0x22, 0x23, 0x24}};

// A variable that grows between the size probe and the read: the second GetVariable answers
// EFI_BUFFER_TOO_SMALL. The call fails like any other failed use, and a write leaves the grown
// variable as it is.
hostfw::Platform *growingPlatform = nullptr;
EFI_GET_VARIABLE originalGetVariable = nullptr;
const std::vector<uint8_t> kGrown = {0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17, 0x18, 0x19};

EFI_STATUS EFIAPI GrowAfterTheProbe(CHAR16 *name, EFI_GUID *guid, UINT32 *attributes, UINTN *size, void *data) {
  const EFI_STATUS status = originalGetVariable(name, guid, attributes, size, data);
  if (growingPlatform != nullptr && status == EFI_BUFFER_TOO_SMALL) {
    EXPECT_EQ(growingPlatform->setVariable(u"Setup", *guid, 0x3, kGrown), EFI_SUCCESS);
    growingPlatform = nullptr;  // once
  }
  return status;
}

TEST_F(FaultSweep, AVariableThatGrowsBetweenProbeAndReadFailsTheCall) {
  for (const Operation *op : {&kRead, &kPatch}) {
    SCOPED_TRACE(op->label);
    BootFixture(true);
    EFI_RUNTIME_SERVICES *runtime = platform().runtimeServices();
    originalGetVariable = runtime->GetVariable;
    runtime->GetVariable = &GrowAfterTheProbe;
    growingPlatform = &platform();
    EXPECT_FALSE(op->run(*driver));
    EXPECT_EQ(growingPlatform, nullptr) << "the probe was never answered EFI_BUFFER_TOO_SMALL";
    growingPlatform = nullptr;
    runtime->GetVariable = originalGetVariable;
    size_t gets = 0;
    for (const hostfw::VariableCall &call : platform().variableCalls()) {
      if (call.kind == hostfw::VariableCall::Get) {
        ++gets;
        if (gets == 2) {
          EXPECT_EQ(call.status, EFI_BUFFER_TOO_SMALL);
        }
      }
      EXPECT_NE(call.kind, hostfw::VariableCall::Set) << "a write after a failed read of the variable";
    }
    EXPECT_EQ(gets, 2u);
    EXPECT_EQ(platform().pool().outstandingCount, driver->keptAllocations);
    auto stored = platform().variable(u"Setup", vendor);
    ASSERT_TRUE(stored.has_value());
    EXPECT_EQ(stored->second, kGrown);
  }
}

TEST_F(FaultSweep, EveryFailingAllocationOfAReadOrWriteGivesBackWhatItTook) {
  for (const Operation *op : {&kRead, &kPatch, &kCompose}) {
    SCOPED_TRACE(op->label);
    Sweep(*op, Service::Allocation);
  }
}

TEST_F(FaultSweep, EveryFailingGetVariableOfAReadOrWriteGivesBackWhatItTook) {
  for (const Operation *op : {&kRead, &kPatch, &kCompose}) {
    SCOPED_TRACE(op->label);
    Sweep(*op, Service::GetVariable);
  }
}

TEST_F(FaultSweep, EveryFailingSetVariableOfAWriteGivesBackWhatItTook) {
  for (const Operation *op : {&kPatch, &kCompose}) {
    SCOPED_TRACE(op->label);
    Sweep(*op, Service::SetVariable);
  }
}

}  // namespace
}  // namespace pcdbtest
