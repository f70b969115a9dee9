// StorePointerSize: the current-size entry it writes, and the tokens whose sizes it must leave.
#include "access/pointer_size_store.h"
#include <pcdb_format/image_format.h>
#include "database/driver_state.h"
#include "database/token_resolution.h"
#include "driver_test.h"
#include "model_builders.h"

#include <vector>

namespace pcdbtest {
namespace {

using imagekit::Storage;
using imagekit::ValueType;

// Model 0: a pointer token (max 16) with values for SKUs 0, 3, 5; model 1: a UINT16 token; model 2:
// a plain pointer token (max 8) whose entries follow model 0's; model 3: a VPD pointer token.
imagekit::Database SizeFixture(uint64_t activeSku) {
  imagekit::Token vpd = PointerToken("Vpd", 4, {1, 2, 3, 4}, Storage::Vpd);
  return OneSpaceDatabase(
      {PerSku(PointerToken("Skued", 16, {}), {SkuBytes(0, {1}), SkuBytes(3, {1, 2}), SkuBytes(5, {1, 2, 3})}),
       TypedToken("Word", ValueType::Uint16, {0, 0}), PointerToken("Plain", 8, {1, 2}), vpd},
      {0, 3, 5, 7}, activeSku);
}

class StorePointerSizeTest : public DriverTest {
 protected:
  // The DXE image's SizeArray, entry by entry.
  std::vector<uint16_t> Entries(size_t count) {
    const ImageView dxe = TokenImage(ImageChoice::Dxe);
    std::vector<uint16_t> entries;
    for (size_t i = 0; i < count; ++i) entries.push_back(dxe.SizeEntry(i));
    return entries;
  }
  GlobalTokenIndex IndexOf(size_t model) const { return GlobalTokenIndex{driver->images.tokenNumber[model] - 1}; }
};

TEST_F(StorePointerSizeTest, SkuTokenSizeLandsInTheActiveSkusEntryOrTheFirstListedOne) {
  struct Case {
    uint64_t activeSku;
    size_t entry;  // 1 + position in the token's list, or 1 when the SKU is not listed
  };
  for (const Case &c : {Case{5, 3}, Case{3, 2}, Case{0, 1}, Case{7, 1}}) {
    SCOPED_TRACE(c.activeSku);
    Boot(SizeFixture(c.activeSku));
    std::vector<uint16_t> expected = Entries(8);
    UINTN size = 9;
    ASSERT_TRUE(StorePointerSize(IndexOf(0), &size));
    expected[c.entry] = 9;
    EXPECT_EQ(Entries(8), expected);
    EXPECT_EQ(driver->service->DirectGetSize(IndexOf(0).Value + 1), 9u) << "the size queried is the size stored";
  }
}

TEST_F(StorePointerSizeTest, RefusesVpdTokensTypedTokensAndSizesAboveTheMaximum) {
  Boot(SizeFixture(0));
  const std::vector<uint16_t> before = Entries(8);
  struct Case {
    const char *label;
    size_t model;
    UINTN sizeIn;
    UINTN sizeOut;
  };
  for (const Case &c : {Case{"VPD token", 3, 2, 2}, Case{"typed token", 1, 2, 2}, Case{"above the maximum", 2, 9, 8},
                        Case{"all-ones size", 2, ~UINTN{0}, 8}}) {
    SCOPED_TRACE(c.label);
    UINTN size = c.sizeIn;
    EXPECT_FALSE(StorePointerSize(IndexOf(c.model), &size));
    EXPECT_EQ(size, c.sizeOut);
    EXPECT_EQ(Entries(8), before);
  }
}

}  // namespace
}  // namespace pcdbtest
