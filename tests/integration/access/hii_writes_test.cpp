// Writes of HII-backed tokens: the field is patched into the variable, which grows to take it, or
// the variable is composed from the defaults of every token stored in it; failures write nothing.
#include "driver_test.h"
#include "model_builders.h"

#include <hostfw/platform.h>

#include <string>
#include <vector>

namespace pcdbtest {
namespace {

using imagekit::Phase;
using imagekit::Storage;
using imagekit::ValueType;

const imagekit::Guid kVendor = MakeGuid("3e4f5a6b-7c8d-4e9f-a0b1-c2d3e4f5a6b7");
const imagekit::Guid kOtherVendor = MakeGuid("9a8b7c6d-5e4f-4a3b-8c2d-1e0f9a8b7c6d");

imagekit::Token HiiToken(std::string name, ValueType type, std::vector<uint8_t> defaults, std::u16string variable,
                         uint16_t fieldOffset, uint32_t attributes = 0, Phase phase = Phase::Dxe,
                         const imagekit::Guid &vendor = kVendor) {
  return Hii(TypedToken(std::move(name), type, std::move(defaults), phase),
             {std::move(variable), vendor, fieldOffset, attributes});
}

size_t CountCalls(const hostfw::Platform &platform, hostfw::VariableCall::Kind kind) {
  size_t count = 0;
  for (const hostfw::VariableCall &call : platform.variableCalls()) count += call.kind == kind;
  return count;
}

class HiiWrites : public DriverTest {
 protected:
  UINTN Token(size_t model) const { return driver->images.tokenNumber[model]; }
  EFI_GUID vendor = ToEfiGuid(kVendor);
};

// The record's attributes, when it has any, go to SetVariable: attributes that differ from the
// variable's own are refused by the variable service, and its status comes back.
TEST_F(HiiWrites, ExistingVariableGrowsToTakeTheFieldKeepingItsBytesWithTheRecordsOrItsOwnAttributes) {
  struct Case {
    UINT32 recordAttributes;
    EFI_STATUS expected;
  };
  // The variable's own attributes. The last row adds runtime access to them, which makes the
  // record disagree with the stored variable.
  constexpr UINT32 kOwn = EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS;
  const std::vector<uint8_t> existing = {1, 2, 3, 4};
  for (const Case &c : {Case{0, EFI_SUCCESS}, Case{kOwn, EFI_SUCCESS},
                        Case{kOwn | EFI_VARIABLE_RUNTIME_ACCESS, EFI_INVALID_PARAMETER}}) {
    SCOPED_TRACE(c.recordAttributes);
    // The variable is put in place before the driver boots and is 4 bytes long, while the field
    // covers bytes 8 to 11, so the write has to extend it.
    Boot(OneSpaceDatabase({HiiToken("Word", ValueType::Uint32, {0, 0, 0, 0}, u"Setup", 8, c.recordAttributes)}),
         {.beforeBoot = [&](hostfw::Platform &p) {
           ASSERT_EQ(p.setVariable(u"Setup", vendor, kOwn, existing), EFI_SUCCESS);
         }});
    EXPECT_EQ(driver->service->DirectSet32(Token(0), 0xcafebabe), c.expected);
    auto stored = platform().variable(u"Setup", vendor);
    ASSERT_TRUE(stored.has_value());
    // The attributes must be the original ones on each row, whether the write was accepted or
    // refused.
    EXPECT_EQ(stored->first, kOwn);
    if (c.expected == EFI_SUCCESS) {
      // Bytes 0 to 3 are the old content, 4 to 7 are the gap filled with zeros, and 8 to 11 are
      // 0xcafebabe with its lowest byte first.
      EXPECT_EQ(stored->second, (std::vector<uint8_t>{1, 2, 3, 4, 0, 0, 0, 0, 0xbe, 0xba, 0xfe, 0xca}));
    } else {
      EXPECT_EQ(stored->second, existing);
    }
  }
}

TEST_F(HiiWrites, MissingVariableIsComposedFromTheDefaultsOfEveryTokenOfThatNameAndGuidInBothImages) {
  struct Case {
    UINT32 recordAttributes;
    UINT32 expectedAttributes;
  };
  constexpr UINT32 kGiven = EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS;
  // Without attributes in the record a new variable gets 0x7: non-volatile, boot service and
  // runtime access. Attributes in the record are used as they are.
  for (const Case &c : {Case{0, 0x7}, Case{kGiven, kGiven}}) {
    SCOPED_TRACE(c.recordAttributes);
    // PeiFirst is plain data and adds nothing to the variable. OtherVendor and OtherName each
    // differ from the written token in one half of the key, GUID or name, and sit at offset 12,
    // past the last field that belongs.
    Boot(OneSpaceDatabase({
        TypedToken("PeiFirst", ValueType::Uint8, {0x99}, Phase::Pei),
        // The last PEI token contributes like every other.
        HiiToken("PeiField", ValueType::Uint16, {0xb0, 0xb1}, u"Setup", 0, 0, Phase::Pei),
        HiiToken("DxeField", ValueType::Uint32, {0xc0, 0xc1, 0xc2, 0xc3}, u"Setup", 2),
        HiiToken("OtherVendor", ValueType::Uint32, {0xee, 0xee, 0xee, 0xee}, u"Setup", 12, 0, Phase::Dxe, kOtherVendor),
        HiiToken("OtherName", ValueType::Uint32, {0xee, 0xee, 0xee, 0xee}, u"setup", 12),
        HiiToken("Written", ValueType::Uint32, {0xd0, 0xd1, 0xd2, 0xd3}, u"Setup", 8, c.recordAttributes),
    }));
    // Index 5 is "Written", the sixth token of the list; positions run on across the PEI and DXE
    // tokens.
    ASSERT_EQ(driver->service->DirectSet32(Token(5), 0x44332211), EFI_SUCCESS);
    auto stored = platform().variable(u"Setup", vendor);
    ASSERT_TRUE(stored.has_value());
    EXPECT_EQ(stored->first, c.expectedAttributes);
    // Bytes 0 and 1 come from the PEI token, 2 to 5 from DxeField, 6 and 7 belong to no token and
    // are zero, and 8 to 11 hold the written value in place of the default d0 to d3. Had one of
    // the other two tokens been counted, the variable would be 16 bytes long and end in 0xee.
    EXPECT_EQ(stored->second, (std::vector<uint8_t>{0xb0, 0xb1, 0xc0, 0xc1, 0xc2, 0xc3, 0, 0, 0x11, 0x22, 0x33, 0x44}));
    // Names are compared with their case, so "setup" is a different variable and is not created
    // along the way.
    EXPECT_FALSE(platform().variable(u"setup", vendor).has_value());
  }
}

// What a failing variable or pool service leaves: its status, the variable as it was, and for a
// pointer token the current size, which was stored before the variable calls.
TEST_F(HiiWrites, FailuresReturnTheirStatusAndWriteNothing) {
  struct Case {
    const char *label;
    bool variableExists;
    std::function<void(hostfw::Platform &)> inject;
    EFI_STATUS expected;
  };
  // The rows follow a write from its first variable call to its last. A probe that answers success
  // gives no size to work with, and passing that status on would tell the caller that the value
  // was stored, so the write reports EFI_DEVICE_ERROR.
  const std::vector<Case> cases = {
      {"size probe fails", true, [](hostfw::Platform &p) { p.failGetVariable(1, EFI_DEVICE_ERROR); }, EFI_DEVICE_ERROR},
      {"size probe answers success", true, [](hostfw::Platform &p) { p.failGetVariable(1, EFI_SUCCESS); },
       EFI_DEVICE_ERROR},
      {"second GetVariable fails", true, [](hostfw::Platform &p) { p.failGetVariable(2, EFI_DEVICE_ERROR); },
       EFI_DEVICE_ERROR},
      {"buffer for an existing variable", true, [](hostfw::Platform &p) { p.failAllocationsAfter(0); },
       EFI_OUT_OF_RESOURCES},
      {"buffer for a composed variable", false, [](hostfw::Platform &p) { p.failAllocationsAfter(0); },
       EFI_OUT_OF_RESOURCES},
      {"SetVariable fails", true, [](hostfw::Platform &p) { p.failSetVariable(1, EFI_WRITE_PROTECTED); },
       EFI_WRITE_PROTECTED},
  };
  const std::vector<uint8_t> existing = {1, 2, 3, 4, 5, 6, 7, 8};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.label);
    imagekit::Token blob = PointerToken("Blob", 8, {0xaa, 0xbb});
    blob.storage = Storage::Hii;
    blob.values[0].variable = {u"Blob", kVendor, 0, 0, false};
    Boot(OneSpaceDatabase({blob}), {.beforeBoot = [&](hostfw::Platform &p) {
           if (c.variableExists) {
             ASSERT_EQ(p.setVariable(u"Blob", vendor, 0x3, existing), EFI_SUCCESS);
           }
         }});
    // Faults are set only after the boot, so that they hit the calls of the write and not those of
    // the driver's start.
    c.inject(platform());
    std::vector<uint8_t> data = {0x10, 0x20, 0x30};
    UINTN size = data.size();
    EXPECT_EQ(driver->service->DirectSetPtr(Token(0), &size, data.data()), c.expected);
    // Faults are cleared before the checks, so that one that was not used up cannot disturb them.
    platform().clearFaultInjection();

    // Only the write-protected row gets as far as SetVariable. The write that set up the variable
    // before the boot must not show in this count, since rows with an existing variable expect 0.
    EXPECT_EQ(CountCalls(platform(), hostfw::VariableCall::Set), c.expected == EFI_WRITE_PROTECTED ? 1u : 0u);
    auto stored = platform().variable(u"Blob", vendor);
    EXPECT_EQ(stored.has_value(), c.variableExists);
    if (stored) {
      EXPECT_EQ(stored->second, existing);
    }
    // The size is 3, that of the refused data, and not 2, that of the default.
    EXPECT_EQ(driver->service->DirectGetSize(Token(0)), 3u);
  }
}

// A field write replaces the variable's data: with EFI_VARIABLE_APPEND_WRITE in the record, the
// variable service would append the whole variable, report success, and reads would keep the old
// field. The write is refused instead, and nothing is written.
TEST_F(HiiWrites, RecordAttributesThatAppendAreRefusedAndWriteNothing) {
  constexpr UINT32 kOwn = EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;
  const std::vector<uint8_t> existing = {1, 2, 3, 4};
  for (bool variableExists : {true, false}) {
    SCOPED_TRACE(variableExists);
    Boot(OneSpaceDatabase(
             {HiiToken("Word", ValueType::Uint32, {5, 0, 0, 0}, u"Setup", 0, kOwn | EFI_VARIABLE_APPEND_WRITE)}),
         {.beforeBoot = [&](hostfw::Platform &p) {
           if (variableExists) {
             ASSERT_EQ(p.setVariable(u"Setup", vendor, kOwn, existing), EFI_SUCCESS);
           }
         }});
    EXPECT_EQ(driver->service->DirectSet32(Token(0), 2), EFI_INVALID_PARAMETER);
    EXPECT_EQ(CountCalls(platform(), hostfw::VariableCall::Set), 0u);
    auto stored = platform().variable(u"Setup", vendor);
    EXPECT_EQ(stored.has_value(), variableExists);
    if (stored) {
      EXPECT_EQ(stored->second, existing);
    }
  }
}

}  // namespace
}  // namespace pcdbtest
