// Reads of HII-backed tokens: the variable's field is copied over the token's value storage on
// each read, within the storage's bounds, and the storage is what the read returns.
#include "database/driver_state.h"
#include "driver_test.h"
#include "model_builders.h"

#include <hostfw/platform.h>

#include <cstring>
#include <string>
#include <vector>

namespace pcdbtest {
namespace {

using imagekit::Storage;
using imagekit::ValueType;

const imagekit::Guid kVendor = MakeGuid("6b0e2c4d-8f1a-4b3c-9d5e-7f8091a2b3c4");
constexpr UINT32 kAttributes = EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS;

imagekit::Token HiiToken(std::string name, ValueType type, std::vector<uint8_t> defaults, std::u16string variable,
                         uint16_t fieldOffset, uint16_t maxSize = 0) {
  imagekit::Token token = type == ValueType::Pointer ? PointerToken(std::move(name), maxSize, std::move(defaults))
                                                     : TypedToken(std::move(name), type, std::move(defaults));
  return Hii(std::move(token), {std::move(variable), kVendor, fieldOffset});
}

// The helpers change variables through the platform, not through the driver, so a test sees the
// new bytes only if the next read fetches them itself.
class HiiReads : public DriverTest {
 protected:
  void SetVariable(const std::u16string &name, std::vector<uint8_t> data) {
    ASSERT_EQ(platform().setVariable(name, vendor, kAttributes, data), EFI_SUCCESS);
  }
  void DeleteVariable(const std::u16string &name) {
    // Setting a variable to no data is how the UEFI variable service deletes it.
    ASSERT_EQ(platform().setVariable(name, vendor, kAttributes, {}), EFI_SUCCESS);
  }
  // Maps a token's position in the list given to OneSpaceDatabase to its number in the built
  // images. It needs a booted driver.
  UINTN Token(size_t model) const { return driver->images.tokenNumber[model]; }

  EFI_GUID vendor = ToEfiGuid(kVendor);
};

TEST_F(HiiReads, TokenReadsItsDefaultUntilTheVariableExistsThenEachReadRefreshesAndTheLastValueOutlivesIt) {
  Boot(OneSpaceDatabase({HiiToken("Word", ValueType::Uint32, {0x44, 0x33, 0x22, 0x11}, u"Setup", 4)}));
  const UINTN token = Token(0);
  EXPECT_EQ(driver->service->DirectGet32(token), 0x11223344u);

  // The field starts at byte 4, so the four zeros are skipped and 01 02 03 04, lowest byte first,
  // reads as 0x04030201.
  SetVariable(u"Setup", {0, 0, 0, 0, 0x01, 0x02, 0x03, 0x04});
  EXPECT_EQ(driver->service->DirectGet32(token), 0x04030201u);

  SetVariable(u"Setup", {0, 0, 0, 0, 0xaa, 0xbb, 0xcc, 0xdd});
  EXPECT_EQ(driver->service->DirectGet32(token), 0xddccbbaau);

  // With the variable gone there is nothing to copy, and the storage still holds aa bb cc dd from
  // the read before. The default was overwritten by the first refresh and does not come back.
  DeleteVariable(u"Setup");
  EXPECT_EQ(driver->service->DirectGet32(token), 0xddccbbaau);
}

TEST_F(HiiReads, VariableShorterThanTheFieldCopiesNothing) {
  // One boot serves all four lengths because none of them may change the storage; a 0x5a copied by
  // one would also show in the reads after it. Lengths 3 and 1 lie below the field offset, where
  // an unsigned length minus offset would wrap to a huge count.
  Boot(OneSpaceDatabase({HiiToken("Word", ValueType::Uint32, {0x44, 0x33, 0x22, 0x11}, u"Setup", 4)}));
  // The field spans bytes 4 to 7: a variable that ends inside it, at its start or before it.
  for (size_t length : {7, 4, 3, 1}) {
    SCOPED_TRACE(length);
    SetVariable(u"Setup", std::vector<uint8_t>(length, 0x5a));
    EXPECT_EQ(driver->service->DirectGet32(Token(0)), 0x11223344u);
  }
}

// Unlike a typed token, which needs its whole field present, a pointer token takes a partial one.
// The variable has 10 bytes and the field starts at 4, so 6 bytes are copied and the last 10 of
// the 16 keep their defaults, 0xd6 to 0xdf.
TEST_F(HiiReads, PointerReadCopiesWhatTheVariableHoldsPastTheFieldUpToTheMaximum) {
  std::vector<uint8_t> defaults(16);
  for (size_t i = 0; i < defaults.size(); ++i) defaults[i] = static_cast<uint8_t>(0xd0 + i);
  Boot(OneSpaceDatabase({HiiToken("Blob", ValueType::Pointer, defaults, u"Blob", 4, 16)}));
  const UINTN token = Token(0);
  SetVariable(u"Blob", {0, 0, 0, 0, 0x61, 0x62, 0x63, 0x64, 0x65, 0x66});

  const uint8_t *value = static_cast<const uint8_t *>(driver->service->DirectGetPtr(token));
  ASSERT_NE(value, nullptr);
  std::vector<uint8_t> expected = defaults;
  std::memcpy(expected.data(), "abcdef", 6);
  EXPECT_EQ(std::vector<uint8_t>(value, value + 16), expected);
  EXPECT_EQ(driver->service->DirectGetSize(token), 16u) << "a read never changes the current size";
}

// Both reads must give the same address: the refresh happens in place, so a pointer obtained
// earlier shows the new bytes too.
TEST_F(HiiReads, PointerReadReturnsTheValueStorageNotTheReleasedVariableBuffer) {
  Boot(OneSpaceDatabase({HiiToken("Blob", ValueType::Pointer, {1, 2, 3, 4}, u"Blob", 0, 4)}));
  const void *before = driver->service->DirectGetPtr(Token(0));
  SetVariable(u"Blob", {9, 8, 7, 6});
  const uint8_t *after = static_cast<const uint8_t *>(driver->service->DirectGetPtr(Token(0)));
  EXPECT_EQ(after, before);
  EXPECT_EQ(std::vector<uint8_t>(after, after + 4), (std::vector<uint8_t>{9, 8, 7, 6}));
}

// The storage of a token holds its own size only: a wider typed read, or a pointer read of a typed
// token, must not copy more of the variable over the bytes that follow (here the next token's
// default, whose variable never exists).
TEST_F(HiiReads, ReadsWiderThanTheTokenCopyOnlyTheTokensOwnSize) {
  struct Case {
    const char *label;
    std::function<void(BootedDriver &, UINTN)> read;
  };
  const std::vector<Case> cases = {
      {"Get64", [](BootedDriver &d, UINTN t) { (void)d.service->DirectGet64(t); }},
      {"Get32", [](BootedDriver &d, UINTN t) { (void)d.service->DirectGet32(t); }},
      {"GetPtr", [](BootedDriver &d, UINTN t) { (void)d.service->DirectGetPtr(t); }},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.label);
    // Each case boots afresh, so that both storages start from their defaults and no earlier read
    // hides what this one does.
    Boot(OneSpaceDatabase({HiiToken("Narrow", ValueType::Uint16, {0x01, 0x02}, u"Wide", 0),
                           HiiToken("Next", ValueType::Uint16, {0x55, 0x66}, u"Absent", 0)}));
    // Eight bytes are enough to satisfy the widest read, so only the token's own size can limit
    // the copy.
    SetVariable(u"Wide", {0xa1, 0xa2, 0xa3, 0xa4, 0xa5, 0xa6, 0xa7, 0xa8});
    // The result is dropped because only the effect on the storage counts. A copy of four bytes
    // would put a3 a4 into the token that follows, which would then read 0xa4a3 and not 0x6655.
    c.read(*driver, Token(0));
    EXPECT_EQ(driver->service->DirectGet16(Token(0)), 0xa2a1);
    EXPECT_EQ(driver->service->DirectGet16(Token(1)), 0x6655);
  }
}

// A variable service that answers the size probe with EFI_SUCCESS has handed out no data: the
// read must not use a buffer or size it never got.
TEST_F(HiiReads, SizeProbeAnsweringSuccessLeavesTheStorageAsItWas) {
  Boot(OneSpaceDatabase({HiiToken("Word", ValueType::Uint32, {0x44, 0x33, 0x22, 0x11}, u"Setup", 0)}));
  SetVariable(u"Setup", {1, 2, 3, 4});
  // A probe for the size normally ends in EFI_BUFFER_TOO_SMALL with the size filled in. Here the
  // first GetVariable answers EFI_SUCCESS instead, although the variable exists and could have
  // been read.
  platform().failGetVariable(1, EFI_SUCCESS);
  EXPECT_EQ(driver->service->DirectGet32(Token(0)), 0x11223344u);
  size_t gets = 0;
  for (const hostfw::VariableCall &call : platform().variableCalls()) gets += call.kind == hostfw::VariableCall::Get;
  EXPECT_EQ(gets, 1u) << "nothing is fetched after a probe that gave no size";
}

TEST_F(HiiReads, HiiStringTokensStorageLiesInTheStringPool) {
  imagekit::Token token = HiiToken("Text", ValueType::Pointer, {'h', 'i', 0, 0}, u"Text", 0, 4);
  token.storage = Storage::HiiString;
  Boot(OneSpaceDatabase({token}));
  const uint8_t *value = static_cast<const uint8_t *>(driver->service->DirectGetPtr(Token(0)));
  const imagekit::ImageLayout &layout = driver->images.dxeLayout;
  const uint8_t *pool = DriverState.DxeImage + layout.stringPool;
  ASSERT_NE(value, nullptr);
  EXPECT_GE(value, pool);
  // The upper bound is the end of the image with its zero-filled part, not the end of the pool, so
  // it only rules out addresses past the whole image.
  EXPECT_LT(value, DriverState.DxeImage + layout.imageLength + layout.zeroFillSize);
  EXPECT_EQ(std::vector<uint8_t>(value, value + 4), (std::vector<uint8_t>{'h', 'i', 0, 0}));
  // The new text fills the maximum of 4 bytes, its terminator included, so building the string
  // below stops inside the token's storage.
  SetVariable(u"Text", {'o', 'k', '!', 0});
  EXPECT_EQ(std::string(static_cast<const char *>(driver->service->DirectGetPtr(Token(0)))), "ok!");
}

}  // namespace
}  // namespace pcdbtest
