// The size rules and refusals of value writes, which callbacks run for them, and when the value is
// taken from the caller's data.
#include "database/driver_state.h"
#include "driver_test.h"
#include "model_builders.h"
#include "notify/callback_recorder.h"
#include "platform/build_settings.h"

#include <imagekit/patch.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace pcdbtest {
namespace {

using imagekit::Storage;
using imagekit::ValueType;

// Model indices of the fixture's tokens.
enum Fixture : size_t {
  // These values index tokenNumber through Token(), so their order must match the order in which
  // WriteFixture lists its tokens. Inserting a token in one place and not in the other shifts
  // every later index onto the wrong token.
  kWord16,
  kWord16External,
  kBlob,
  kBlobExternal,
  kFlag,
  kVpdWord,
  kWord32External,
  kFlagExternal,
  kWord64External
};

// Builds one space whose external numbers are 7, 8, 10, 11 and 12. Number 99 must stay unused,
// because several tests use it as the pair that maps to no token.
imagekit::Database WriteFixture() {
  imagekit::Token vpd = TypedToken("VpdWord", ValueType::Uint32, {0x0d, 0x0c, 0x0b, 0x0a});
  vpd.storage = Storage::Vpd;
  // The nonzero offset keeps this token's address from coming to 0 where VpdRegionBase is 0.
  // Snapshot would otherwise get a null pointer for it together with a size of 4.
  vpd.values[0].vpdOffset = 0x40;
  return OneSpaceDatabase({
      TypedToken("Word16", ValueType::Uint16, {0x34, 0x12}),
      External(TypedToken("Word16External", ValueType::Uint16, {0x78, 0x56}), 7),
      PointerToken("Blob", 8, {1, 2, 3, 4}),
      External(PointerToken("BlobExternal", 8, {5, 6, 7, 8}), 8),
      TypedToken("Flag", ValueType::Boolean, {0x01}),
      vpd,
      External(TypedToken("Word32External", ValueType::Uint32, {1, 0, 0, 0}), 10),
      External(TypedToken("FlagExternal", ValueType::Boolean, {0x00}), 11),
      External(TypedToken("Word64External", ValueType::Uint64, {1, 2, 3, 4, 5, 6, 7, 8}), 12),
  });
}

class WriteRules : public DriverTest {
 protected:
  // Every test starts from the booted fixture. A test that needs a patched image calls Boot a
  // second time and then addresses its single token as number 1.
  void SetUp() override {
    Boot(WriteFixture());
    // A fatal failure here makes GoogleTest skip the test body but still run TearDown, which is
    // why TearDown checks driver first.
    ASSERT_EQ(driver->status, EFI_SUCCESS);
  }
  void TearDown() override {
    // The tests register callbacks and do not cancel them themselves. This has to come before the
    // base TearDown because it still calls through driver->service and reads the token count from
    // DriverState.
    if (driver) CancelEverywhere(driver->service, DriverState.TokenTotal);
    DriverTest::TearDown();
  }
  // Translates a position in the model into the number the driver knows the token by. The two
  // differ at least by their base, since model indices start at 0 and token numbers at 1.
  UINTN Token(size_t model) const { return driver->images.tokenNumber[model]; }

  // Every token's value bytes and size, read by token number.
  std::vector<std::vector<uint8_t>> Snapshot() {
    std::vector<std::vector<uint8_t>> values;
    // Token numbers run from 1 to TokenTotal inclusive, and 0 names no token. Each token needs a
    // current value here, as a null pointer with a nonzero size would be read from.
    for (UINTN t = 1; t <= DriverState.TokenTotal; ++t) {
      const uint8_t *value = static_cast<const uint8_t *>(driver->service->DirectGetPtr(t));
      // The vector's length is the current size, so comparing two snapshots also catches a write
      // that changed a VOID* token's size and left its bytes alone.
      values.emplace_back(value, value + driver->service->DirectGetSize(t));
    }
    return values;
  }
  // The null space makes t a token number, which reaches external tokens as well as plain ones. A
  // failed ASSERT leaves this helper but does not stop the test that called it.
  void RegisterOnEveryToken(EFI_PCD_PROTOCOL_CALLBACK callback) {
    for (UINTN t = 1; t <= DriverState.TokenTotal; ++t) {
      ASSERT_EQ(driver->service->CallbackOnSet(nullptr, t, callback), EFI_SUCCESS);
    }
  }

  EFI_GUID space = ToEfiGuid(kSpaceGuid);
};

// By number the size is checked first, by pair the callbacks come first. DirectSet32 on Word16
// stops at 4 against 2 bytes with no callback, while Set32 on the pair (space, 7) runs one and is
// then refused. The VPD token passes the size check with 4 against 4, so its callback runs before
// the refusal. Null arguments and missing tokens are refused before any callback.
TEST_F(WriteRules, RefusedWritesStoreNothingAndRunCallbacksOnlyWhenByPairOrPlainNumberPastTheSizeCheck) {
  CallbackRecorder recorder(platform());
  // One callback per token means that an expected count of 1 stands for exactly one run of the
  // write's callbacks.
  RegisterOnEveryToken(kCallbacks[0]);
  struct Case {
    const char *label;
    // Typed writes take no size pointer, so their lambdas ignore this argument and size keeps the
    // value of sizeIn. The case with a NULL size ignores it too and passes nullptr instead.
    std::function<EFI_STATUS(UINTN *size)> write;
    UINTN sizeIn;
    EFI_STATUS expected;
    size_t callbacks;  // each with TokenDataSize sizeIn
    // A VOID* write above the maximum reports the maximum back, so 9 going in comes out as 8.
    // Every other refusal leaves the caller's size as it was.
    UINTN sizeOut;
  };
  // The largest UINTN catches a size check that adds to the size before comparing it, since the
  // sum would wrap round to a small number and pass.
  constexpr UINTN kAllOnes = ~static_cast<UINTN>(0);
  // The first byte differs from the first byte of each token this buffer is offered to, so a write
  // that slipped through would show in the snapshot. Sixteen bytes also cover the 9-byte requests.
  uint8_t buffer[16] = {0xee};
  const std::vector<Case> cases = {
      {"DirectSet32 on a UINT16 token", [&](UINTN *) { return driver->service->DirectSet32(Token(kWord16), 1); }, 4,
       EFI_INVALID_PARAMETER, 0, 4},
      {"Set32 by pair on a UINT16 token", [&](UINTN *) { return driver->pcd->Set32(&space, 7, 1); }, 4,
       EFI_INVALID_PARAMETER, 1, 4},
      {"DirectSetPtr above the maximum",
       [&](UINTN *size) { return driver->service->DirectSetPtr(Token(kBlob), size, buffer); }, 9, EFI_INVALID_PARAMETER,
       0, 8},
      {"DirectSetPtr of an all-ones size",
       [&](UINTN *size) { return driver->service->DirectSetPtr(Token(kBlob), size, buffer); }, kAllOnes,
       EFI_INVALID_PARAMETER, 0, 8},
      {"SetPtr by pair above the maximum", [&](UINTN *size) { return driver->pcd->SetPtr(&space, 8, size, buffer); }, 9,
       EFI_INVALID_PARAMETER, 1, 8},
      {"DirectSetPtr on a typed token",
       [&](UINTN *size) { return driver->service->DirectSetPtr(Token(kWord16), size, buffer); }, 2,
       EFI_INVALID_PARAMETER, 0, 2},
      {"SetPtr by pair on a typed token", [&](UINTN *size) { return driver->pcd->SetPtr(&space, 10, size, buffer); }, 4,
       EFI_INVALID_PARAMETER, 1, 4},
      {"DirectSet32 on a VPD token", [&](UINTN *) { return driver->service->DirectSet32(Token(kVpdWord), 1); }, 4,
       EFI_INVALID_PARAMETER, 1, 4},
      {"DirectSetPtr with a NULL size",
       [&](UINTN *) { return driver->service->DirectSetPtr(Token(kBlob), nullptr, buffer); }, 0, EFI_INVALID_PARAMETER,
       0, 0},
      {"SetPtr by pair with a NULL buffer", [&](UINTN *size) { return driver->pcd->SetPtr(&space, 8, size, nullptr); },
       2, EFI_INVALID_PARAMETER, 0, 2},
      {"DirectSet16 on token 0", [&](UINTN *) { return driver->service->DirectSet16(0, 1); }, 2, EFI_NOT_FOUND, 0, 2},
      {"DirectSet16 past the last token",
       [&](UINTN *) { return driver->service->DirectSet16(DriverState.TokenTotal + 1, 1); }, 2, EFI_NOT_FOUND, 0, 2},
      {"Set16 by a pair that maps to no token", [&](UINTN *) { return driver->pcd->Set16(&space, 99, 1); }, 2,
       EFI_NOT_FOUND, 0, 2},
  };
  // One snapshot serves the whole table, because no case may change anything and each is compared
  // with the state before the first.
  const auto before = Snapshot();
  for (const Case &c : cases) {
    SCOPED_TRACE(c.label);
    recorder.clear();
    // A fresh copy for each case, since a refused pointer write may replace it with the maximum.
    UINTN size = c.sizeIn;
    EXPECT_EQ(c.write(&size), c.expected);
    EXPECT_EQ(size, c.sizeOut);
    ASSERT_EQ(recorder.calls.size(), c.callbacks);
    // The callback sees the size the caller asked for, before it is corrected: SetPtr of 9 bytes
    // shows it 9, although the caller gets 8 back.
    for (const CallbackCall &call : recorder.calls) EXPECT_EQ(call.size, c.sizeIn);
    EXPECT_EQ(Snapshot(), before);
  }
}

TEST_F(WriteRules, PointerWritesStoreTheBytesAndTheCurrentSizeSizeZeroIncluded) {
  // Blob starts with 4 of its 8 bytes in use, so the lengths shrink it, fill it and then empty it.
  // Zero comes after 8 so that a write of size 0 that was ignored would leave 8 behind and fail
  // the size check.
  for (UINTN length : {UINTN{3}, UINTN{8}, UINTN{0}}) {
    SCOPED_TRACE(length);
    const uint8_t bytes[8] = {0x91, 0x92, 0x93, 0x94, 0x95, 0x96, 0x97, 0x98};
    UINTN size = length;
    // The service takes a non-const buffer because callbacks may change the data. No callback is
    // registered in this test, so nothing writes through the cast into the const array, which
    // would be undefined behaviour.
    ASSERT_EQ(driver->service->DirectSetPtr(Token(kBlob), &size, const_cast<uint8_t *>(bytes)), EFI_SUCCESS);
    EXPECT_EQ(size, length);
    EXPECT_EQ(driver->service->DirectGetSize(Token(kBlob)), length);
    // For length 0 this compares no bytes, and the size check above carries that round alone.
    EXPECT_EQ(std::memcmp(driver->service->DirectGetPtr(Token(kBlob)), bytes, length), 0);
  }
}

TEST_F(WriteRules, ExternalTokenWrittenByNumberIsStoredWithoutCallbacksEvenThoseRegisteredByPair) {
  CallbackRecorder recorder(platform());
  // The registration uses the pair and the write below uses the token number of the same token.
  // The route of the write decides whether callbacks run, not the way they were registered.
  ASSERT_EQ(driver->pcd->CallbackOnSet(&space, 7, kCallbacks[0]), EFI_SUCCESS);
  EXPECT_EQ(driver->service->DirectSet16(Token(kWord16External), 0xbeef), EFI_SUCCESS);
  // Reading back by pair shows that both routes reach one stored value.
  EXPECT_EQ(driver->pcd->Get16(&space, 7), 0xbeef);
  EXPECT_TRUE(recorder.calls.empty());
}

TEST_F(WriteRules, BooleanAndUint8BytesAreStoredAndReadUnchanged) {
  // A BOOLEAN is kept as a raw byte and is not reduced to 0 or 1, so 0x02 comes back as 0x02. The
  // UINT8 calls accept the same token because both types are one byte wide.
  EXPECT_EQ(driver->service->DirectSetBool(Token(kFlag), 0x02), EFI_SUCCESS);
  EXPECT_EQ(driver->service->DirectGetBool(Token(kFlag)), 0x02);
  EXPECT_EQ(driver->service->DirectGet8(Token(kFlag)), 0x02);
  EXPECT_EQ(driver->service->DirectSet8(Token(kFlag), 0x80), EFI_SUCCESS);
  EXPECT_EQ(driver->service->DirectGetBool(Token(kFlag)), 0x80);

  // The same checks by pair, on the external token numbered 11.
  EXPECT_EQ(driver->pcd->SetBool(&space, 11, 0x03), EFI_SUCCESS);
  EXPECT_EQ(driver->pcd->GetBool(&space, 11), 0x03);
  EXPECT_EQ(driver->pcd->Get8(&space, 11), 0x03);
  EXPECT_EQ(driver->pcd->Set8(&space, 11, 0xfe), EFI_SUCCESS);
  EXPECT_EQ(driver->pcd->GetBool(&space, 11), 0xfe);
}

// Both protocols publish a Set64 by pair: each stores the eight bytes it is given, and refuses a
// token of another width.
TEST_F(WriteRules, Set64ByPairOfBothProtocolsStoresEightBytesAndRefusesOtherWidths) {
  // The two protocols' function pointers are called directly, so a slot wired to a setter of
  // another width would fail under its own label.
  const std::pair<const char *, EFI_PCD_PROTOCOL_SET_64> slots[] = {
      {"EFI_PCD_PROTOCOL", driver->pcd->Set64}, {"PCD_TOKEN_SERVICE_PROTOCOL", driver->service->Set64}};
  UINT64 value = 0x1122334455667788ull;
  for (const auto &[label, set64] : slots) {
    SCOPED_TRACE(label);
    EXPECT_EQ(set64(&space, 12, value), EFI_SUCCESS);
    EXPECT_EQ(driver->pcd->Get64(&space, 12), value);
    EXPECT_EQ(driver->service->DirectGet64(Token(kWord64External)), value);
    // Eight bytes do not fit a four-byte token. The read below must still give the 1 it was built
    // with, which shows that no part of the value was stored.
    EXPECT_EQ(set64(&space, 10, value), EFI_INVALID_PARAMETER);  // a UINT32 token
    EXPECT_EQ(driver->pcd->Get32(&space, 10), 1u);
    EXPECT_EQ(set64(&space, 99, value), EFI_NOT_FOUND);
    // The second slot gets the complement, 0xeeddccbbaa998877, so the value left by the first slot
    // cannot satisfy its reads.
    value = ~value;
  }
}

// The value is taken from the caller's data only after the last callback returned.
TEST_F(WriteRules, CallbackThatRewritesTheDataChangesWhatIsStored) {
  CallbackRecorder recorder(platform());
  // The two callbacks build on each other: 0x4242 is cleared to 0x0000, then the low byte is set,
  // giving 0x0007. Run the other way round they would leave 0, and without the first one the
  // result would be 0x4207.
  recorder.onCall(0, [](const CallbackCall &call) { std::memset(call.data, 0, call.size); });
  recorder.onCall(1, [](const CallbackCall &call) { *static_cast<uint8_t *>(call.data) = 7; });
  for (bool byPair : {false, true}) {
    SCOPED_TRACE(byPair ? "by pair" : "by number");
    // The external token is written by pair and the plain one by number, since a write by number
    // to an external token runs no callbacks.
    const size_t model = byPair ? kWord16External : kWord16;
    ASSERT_EQ(driver->service->CallbackOnSet(nullptr, Token(model), kCallbacks[0]), EFI_SUCCESS);
    ASSERT_EQ(driver->service->CallbackOnSet(nullptr, Token(model), kCallbacks[1]), EFI_SUCCESS);
    const EFI_STATUS status =
        byPair ? driver->pcd->Set16(&space, 7, 0x4242) : driver->service->DirectSet16(Token(model), 0x4242);
    EXPECT_EQ(status, EFI_SUCCESS);
    EXPECT_EQ(driver->service->DirectGet16(Token(model)), 7);
  }
}

TEST_F(WriteRules, ReadsOfNumbersAndPairsThatNameNoTokenGiveZeroAndNull) {
  // The first number past the range, which with 0 covers both ends.
  const UINTN past = DriverState.TokenTotal + 1;
  for (UINTN t : {UINTN{0}, past}) {
    SCOPED_TRACE(t);
    EXPECT_EQ(driver->service->DirectGet8(t), 0);
    EXPECT_EQ(driver->service->DirectGet16(t), 0);
    EXPECT_EQ(driver->service->DirectGet32(t), 0u);
    EXPECT_EQ(driver->service->DirectGet64(t), 0u);
    EXPECT_EQ(driver->service->DirectGetPtr(t), nullptr);
  }
  const EFI_GUID unknownSpace = ToEfiGuid(MakeGuid("00000000-1111-2222-3333-444444444444"));
  // Each pair is wrong in one part only: 99 is unused in a known space, and 7 exists in the
  // fixture's space but not in the unknown one.
  const std::vector<std::pair<const EFI_GUID *, UINTN>> pairs = {{&space, 99}, {&unknownSpace, 7}};
  for (const auto &[guid, number] : pairs) {
    EXPECT_EQ(driver->pcd->Get8(guid, number), 0);
    EXPECT_EQ(driver->pcd->GetBool(guid, number), 0);
    EXPECT_EQ(driver->pcd->Get16(guid, number), 0);
    EXPECT_EQ(driver->pcd->Get32(guid, number), 0u);
    EXPECT_EQ(driver->pcd->Get64(guid, number), 0u);
    EXPECT_EQ(driver->pcd->GetPtr(guid, number), nullptr);
  }
}

// A SKU token whose list holds neither the active id nor 0 has no current element.
TEST_F(WriteRules, SkuTokenWithoutAnElementForTheActiveSkuReadsNullAndRefusesWrites) {
  imagekit::Database database = OneSpaceDatabase(
      {PerSku(TypedToken("Skued", ValueType::Uint32, {}), {SkuBytes(0, {1, 0, 0, 0}), SkuBytes(3, {3, 0, 0, 0})})},
      {0, 3}, 3);
  imagekit::Images images = imagekit::Produce(database);
  // Rewrite the token's SKU ids 0 and 3 as 8 and 9.
  const uint32_t record = images.dxeLayout.recordOffset[0];
  // The second word of the token's record holds the offset of its SKU list. The ids start 8 bytes
  // into that list and take 8 bytes each, so the two lie at list + 8 and list + 16.
  const uint32_t list = imagekit::GetU32(images.dxe, record + 4);
  imagekit::PutU64(images.dxe, list + 8, 8);
  imagekit::PutU64(images.dxe, list + 16, 9);
  // The images are patched before the boot, with the active SKU still 3. The lookup then misses
  // both 3 and the fallback 0.
  Boot(std::move(images));
  ASSERT_EQ(driver->status, EFI_SUCCESS);
  CallbackRecorder recorder(platform());
  ASSERT_EQ(driver->service->CallbackOnSet(nullptr, 1, kCallbacks[0]), EFI_SUCCESS);

  EXPECT_EQ(driver->service->DirectGetPtr(1), nullptr);
  EXPECT_EQ(driver->service->DirectGet32(1), 0u);
  EXPECT_EQ(driver->service->DirectSet32(1, 5), EFI_NOT_FOUND);
  // The 4-byte size matches the token, so the write gets as far as the callback before the missing
  // element refuses it.
  EXPECT_EQ(recorder.calls.size(), 1u);
}

// VpdRegionBase plus a VPD token's offset, summed in 32 bits, may come to 0 (with the firmware
// build's base of 0, an offset of 0 does): that address is no value, on every read slot.
TEST_F(WriteRules, VpdTokenWhoseAddressComesToZeroReadsNullAndZeroOnEverySlot) {
  imagekit::Token vpd = External(TypedToken("VpdAtZero", ValueType::Uint64, {1, 2, 3, 4, 5, 6, 7, 8}), 3);
  vpd.storage = Storage::Vpd;
  imagekit::Images images = imagekit::Produce(OneSpaceDatabase({vpd}));
  // The first word of a VPD token's record is its offset. Storing the negated base makes the
  // 32-bit sum wrap to 0: a base of 0x1000 would give 0xfffff000, and adding 0x1000 leaves 0.
  imagekit::PutU32(images.dxe, images.dxeLayout.recordOffset[0], static_cast<uint32_t>(0u - VpdRegionBase));
  Boot(std::move(images));
  ASSERT_EQ(driver->status, EFI_SUCCESS);

  EXPECT_EQ(driver->service->DirectGetPtr(1), nullptr);
  EXPECT_EQ(driver->service->DirectGet8(1), 0);
  EXPECT_EQ(driver->service->DirectGet16(1), 0);
  EXPECT_EQ(driver->service->DirectGet32(1), 0u);
  EXPECT_EQ(driver->service->DirectGet64(1), 0u);
  EXPECT_EQ(driver->service->DirectGetBool(1), 0);
  // The pair (space, 3) names the same token 1, so the reads by pair must treat the zero address
  // as the reads by number do.
  EXPECT_EQ(driver->pcd->Get32(&space, 3), 0u);
  EXPECT_EQ(driver->pcd->Get64(&space, 3), 0u);
}

}  // namespace
}  // namespace pcdbtest
