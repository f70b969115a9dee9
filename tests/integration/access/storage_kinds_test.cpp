// Every storage kind, with one value and with one value per SKU, in the PEI and the DXE image: what
// a read returns (by token number and by pair) and what a write stores.
#include "driver_test.h"
#include "model_builders.h"
#include "notify/callback_recorder.h"

#include <hostfw/platform.h>

#include <cstring>
#include <string>
#include <vector>

namespace pcdbtest {
namespace {

using imagekit::Phase;
using imagekit::Storage;

const imagekit::Guid kVendor = MakeGuid("0c1d2e3f-4a5b-4c6d-8e7f-901a2b3c4d5e");
// Differs from 0, the default SKU, so that a read that ignored the active SKU would return other
// bytes.
constexpr uint64_t kActiveSku = 5;

// One row of the matrix. Its position in the list, not a field, supplies the row number that the
// helpers below turn into values, names and offsets.
struct KindCase {
  const char *label;
  Storage storage;
  Phase phase;
  bool perSku;
};

// String-backed kinds are pointer tokens of at most 8 bytes; the others are UINT32 tokens.
bool IsPointerKind(Storage storage) { return storage == Storage::String || storage == Storage::HiiString; }

// Five kinds, two phases and two SKU layouts give 20 rows, numbered 0 to 19 in this nesting order.
std::vector<KindCase> AllKindCases() {
  std::vector<KindCase> cases;
  const std::pair<const char *, Storage> kinds[] = {{"Data", Storage::Data},
                                                    {"String", Storage::String},
                                                    {"Vpd", Storage::Vpd},
                                                    {"Hii", Storage::Hii},
                                                    {"HiiString", Storage::HiiString}};
  for (const auto &[label, storage] : kinds) {
    for (Phase phase : {Phase::Pei, Phase::Dxe}) {
      for (bool perSku : {false, true}) cases.push_back({label, storage, phase, perSku});
    }
  }
  return cases;
}

std::string Describe(const KindCase &c) {
  return std::string(c.label) + (c.phase == Phase::Pei ? " PEI" : " DXE") + (c.perSku ? " per-SKU" : "");
}

// Row r's value for one SKU: four bytes that name the row and the SKU.
std::vector<uint8_t> RowValue(size_t row, uint64_t sku) {
  // Row 3 under SKU 5 gives 03 05 5a c3, so a wrong result shows whose value was read instead.
  return {static_cast<uint8_t>(row), static_cast<uint8_t>(sku), 0x5a, 0xc3};
}

std::u16string RowVariable(size_t row, uint64_t sku) {
  // Row 0 uses "KindA" and row 19 "KindT"; a SKU other than 0 adds "Sku". No two rows share a
  // variable, so one row's write cannot change what another reads.
  return u"Kind" + std::u16string(1, static_cast<char16_t>(u'A' + row)) + (sku != 0 ? u"Sku" : u"");
}

// Fills in the bytes, the VPD offset and the variable for every kind; the token's storage decides
// which of them count.
imagekit::SkuValue RowSkuValue(const KindCase &c, size_t row, uint64_t sku) {
  imagekit::SkuValue value = SkuBytes(sku, RowValue(row, sku));
  // Rows lie 0x20 apart and the two SKUs of a row 0x10 apart, so the four-byte values never
  // overlap: row 1 uses 0x120 and 0x130.
  value.vpdOffset = static_cast<uint32_t>(0x100 + row * 0x20 + (sku != 0 ? 0x10 : 0));
  value.variable = {RowVariable(row, sku), kVendor, 2, 0, false};
  return value;
}

// The single default value is set first, and a per-SKU row then replaces it with one value for SKU
// 0 and one for the active SKU. The pair number, 100 plus the row, must agree with NumberOf.
imagekit::Token RowToken(const KindCase &c, size_t row) {
  imagekit::Token token = IsPointerKind(c.storage)
                              ? PointerToken("Row" + std::to_string(row), 8, {}, c.storage, c.phase)
                              : TypedToken("Row" + std::to_string(row), imagekit::ValueType::Uint32, {}, c.phase);
  token.storage = c.storage;
  token.values = {RowSkuValue(c, row, 0)};
  if (c.perSku) token = PerSku(token, {RowSkuValue(c, row, 0), RowSkuValue(c, row, kActiveSku)});
  return External(token, static_cast<uint32_t>(100 + row));
}

class StorageKinds : public DriverTest {
 protected:
  void SetUp() override {
    std::vector<imagekit::Token> tokens;
    for (size_t row = 0; row < cases.size(); ++row) tokens.push_back(RowToken(cases[row], row));
    // All rows share one database that knows SKUs 0 and 5 and boots with 5 active, so rows with a
    // single value also show that they fall back to it.
    Boot(OneSpaceDatabase(tokens, {0, kActiveSku}, kActiveSku));
    ASSERT_EQ(driver->status, EFI_SUCCESS);
  }

  UINTN TokenOf(size_t row) const { return driver->images.tokenNumber[row]; }
  UINTN NumberOf(size_t row) const { return 100 + row; }

  // The value as the read slots of both forms see it; the two must agree.
  std::vector<uint8_t> Read(size_t row) {
    if (!IsPointerKind(cases[row].storage)) {
      const UINT32 byNumber = driver->service->DirectGet32(TokenOf(row));
      EXPECT_EQ(driver->pcd->Get32(&space, NumberOf(row)), byNumber);
      std::vector<uint8_t> bytes(4);
      std::memcpy(bytes.data(), &byNumber, 4);
      return bytes;
    }
    const uint8_t *value = static_cast<const uint8_t *>(driver->service->DirectGetPtr(TokenOf(row)));
    // Compares addresses, not contents: both forms must lead to the same storage.
    EXPECT_EQ(driver->pcd->GetPtr(&space, NumberOf(row)), value);
    // An empty result makes the caller's comparison fail, where building the vector from a null
    // pointer would crash.
    if (value == nullptr) return {};
    // The length is the token's current size, so a value of four bytes is compared as four
    // although the maximum is 8.
    return std::vector<uint8_t>(value, value + driver->pcd->GetSize(&space, NumberOf(row)));
  }

  // A write by pair of four new bytes.
  EFI_STATUS Write(size_t row, std::vector<uint8_t> bytes) {
    // A UINT32 row copies exactly four bytes out of the vector, so callers must pass at least that
    // many. A pointer row passes its size by address, hence the local variable.
    if (!IsPointerKind(cases[row].storage)) {
      UINT32 value;
      std::memcpy(&value, bytes.data(), 4);
      return driver->pcd->Set32(&space, NumberOf(row), value);
    }
    UINTN size = bytes.size();
    return driver->pcd->SetPtr(&space, NumberOf(row), &size, bytes.data());
  }

  const std::vector<KindCase> cases = AllKindCases();
  EFI_GUID space = ToEfiGuid(kSpaceGuid);
};

TEST_F(StorageKinds, ReadsReturnTheActiveSkusValueByNumberAndByPair) {
  for (size_t row = 0; row < cases.size(); ++row) {
    SCOPED_TRACE(Describe(cases[row]));
    // A row with a value per SKU must give the one for SKU 5; the other rows hold only the value
    // for SKU 0.
    EXPECT_EQ(Read(row), RowValue(row, cases[row].perSku ? kActiveSku : 0));
  }
}

TEST_F(StorageKinds, WritesStoreWhatTheNextReadReturnsAndVpdRefusesAfterItsCallbacks) {
  CallbackRecorder recorder(platform());
  const EFI_GUID vendor = ToEfiGuid(kVendor);
  for (size_t row = 0; row < cases.size(); ++row) {
    SCOPED_TRACE(Describe(cases[row]));
    const KindCase &c = cases[row];
    const uint64_t sku = c.perSku ? kActiveSku : 0;
    recorder.clear();
    ASSERT_EQ(driver->service->CallbackOnSet(nullptr, TokenOf(row), kCallbacks[0]), EFI_SUCCESS);

    const std::vector<uint8_t> written = {0xe1, 0xe2, 0xe3, static_cast<uint8_t>(row)};
    const EFI_STATUS status = Write(row, written);

    // The callback must have run exactly once, also for a VPD token, whose write is refused all
    // the same.
    EXPECT_EQ(recorder.order(), std::vector<int>{0});
    if (c.storage == Storage::Vpd) {
      EXPECT_EQ(status, EFI_INVALID_PARAMETER);
      // The refused write must leave the original value readable.
      EXPECT_EQ(Read(row), RowValue(row, sku));
    } else {
      EXPECT_EQ(status, EFI_SUCCESS);
      EXPECT_EQ(Read(row), written);
    }
    if (c.storage == Storage::Hii || c.storage == Storage::HiiString) {
      // The write went to the variable that the active SKU's record names, at its field offset.
      auto stored = platform().variable(RowVariable(row, sku), vendor);
      ASSERT_TRUE(stored.has_value());
      // The field starts at byte 2, so two bytes are skipped, and the variable must end right
      // after the four written ones.
      EXPECT_EQ(std::vector<uint8_t>(stored->second.begin() + 2, stored->second.end()), written);
      if (c.perSku) {
        // The default SKU's variable must not appear: its record belongs to the same token but is
        // not the active one.
        EXPECT_FALSE(platform().variable(RowVariable(row, 0), vendor).has_value());
      }
    }
    // EFI_SUCCESS here also shows that the write left the registration in place.
    EXPECT_EQ(driver->service->CancelCallback(nullptr, TokenOf(row), kCallbacks[0]), EFI_SUCCESS);
  }
}

}  // namespace
}  // namespace pcdbtest
