// GetSku and SetSku, and what the current SKU does to the reads, writes and sizes of per-SKU
// tokens in both images.
#include "catalogue_databases.h"

#include <driver_test.h>
#include <imagekit/patch.h>

#include <gtest/gtest.h>

#include <vector>

namespace {

using catalogue_test::SpacesDatabase;
using catalogue_test::U32;
using imagekit::Phase;
using pcdbtest::PerSku;
using pcdbtest::PointerToken;
using pcdbtest::SkuBytes;

// Little-endian bytes of a UINT32 element, so 10 becomes {10, 0, 0, 0}.
std::vector<uint8_t> Le32(uint32_t value) {
  return {uint8_t(value), uint8_t(value >> 8), uint8_t(value >> 16), uint8_t(value >> 24)};
}

// SKUs 0, 3 and 7. Token 1: PEI UINT32 {0: 10, 3: 13}; token 2: PEI VOID* of 4 bytes {7: 3 bytes,
// 0: 1 byte}; token 3: DXE UINT32 {0: 20, 7: 27}; token 4: DXE VOID* of 8 bytes {0: 2 bytes,
// 3: 5 bytes}.
imagekit::Database SkuDatabase(std::vector<uint64_t> skuIds = {0, 3, 7}, uint64_t activeSku = 0) {
  imagekit::Token pei = PerSku(U32("PeiLong", Phase::Pei), {SkuBytes(0, Le32(10)), SkuBytes(3, Le32(13))});
  imagekit::Token dxe = PerSku(U32("DxeLong", Phase::Dxe), {SkuBytes(0, Le32(20)), SkuBytes(7, Le32(27))});
  // SKU 7 is listed before 0 on purpose. It makes the first listed element differ from the SKU 0
  // element, which tells the two fallback rules apart.
  imagekit::Token peiBlob = PerSku(PointerToken("PeiBlob", 4, {}, imagekit::Storage::Data, Phase::Pei),
                                   {SkuBytes(7, {1, 2, 3}), SkuBytes(0, {1})});
  imagekit::Token blob = PerSku(PointerToken("Blob", 8, {}), {SkuBytes(0, {1, 2}), SkuBytes(3, {1, 2, 3, 4, 5})});
  peiBlob.space = blob.space = "A";
  // The PEI tokens come first and the order here gives the token numbers 1 to 4 that the tests use
  // as literals.
  imagekit::Database database = SpacesDatabase({pei, peiBlob, dxe, blob});
  database.skuIds = std::move(skuIds);
  database.activeSku = activeSku;
  return database;
}

class SkuSelection : public pcdbtest::DriverTest {
 protected:
  // Asks both information protocols, so each check of the current SKU also proves that they agree.
  UINTN Sku() {
    const UINTN sku = driver->getPcdInfo->GetSku();
    EXPECT_EQ(driver->tokenInfo->GetSku(), sku);
    return sku;
  }
};

TEST_F(SkuSelection, SetSkuTakesAListedIdAndSelectsSkuZeroForAnyOther) {
  Boot(SkuDatabase());
  // Both unlisted ids, 5 and the all-ones value, follow a step that selected 7. A result of 0
  // therefore shows a real switch to SKU 0 and not a request that was ignored.
  struct Step {
    UINTN requested;
    UINTN current;
  } steps[] = {{3, 3}, {7, 7}, {5, 0}, {7, 7}, {~UINTN{0}, 0}, {0, 0}};
  for (const Step &step : steps) {
    SCOPED_TRACE(step.requested);
    driver->pcd->SetSku(step.requested);
    EXPECT_EQ(Sku(), step.current);
  }
}

TEST_F(SkuSelection, WithAnEmptySkuListEveryIdSelectsSkuZero) {
  // SKU 4 stays current until SetSku runs, even though the (DXE) list no longer holds it.
  imagekit::Images images = imagekit::Produce(SkuDatabase({0, 4}, 4));
  // Clearing the first 64-bit word of the list makes it empty, so the SetSku(4) below no longer
  // finds the id that is current at boot.
  imagekit::PutU64(images.dxe, images.dxeLayout.skuIdList, 0);
  Boot(std::move(images));
  EXPECT_EQ(Sku(), 4u);
  driver->service->SetSku(4);
  EXPECT_EQ(Sku(), 0u);
}

TEST_F(SkuSelection, ReadsAndSizesFollowTheCurrentSkuInBothImages) {
  Boot(SkuDatabase());
  // For SKU 3, PeiBlob has no element of its own and reports 3 bytes, the size listed first (SKU
  // 7), not the 1 byte of SKU 0. For SKU 7, PeiLong falls back to the 10 of SKU 0.
  struct Case {
    UINTN sku;
    UINT32 pei;
    UINTN peiBlobSize;
    UINT32 dxe;
    UINTN blobSize;
  } cases[] = {
      // Unlisted SKUs: values fall back to SKU 0, pointer sizes to the SKU listed first.
      {3, 13, 3, 20, 5},
      {7, 10, 3, 27, 2},
      {0, 10, 1, 20, 2},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.sku);
    driver->service->SetSku(c.sku);
    EXPECT_EQ(driver->service->DirectGet32(1), c.pei);
    EXPECT_EQ(driver->service->DirectGetSize(2), c.peiBlobSize);
    EXPECT_EQ(driver->service->DirectGet32(3), c.dxe);
    EXPECT_EQ(driver->service->DirectGetSize(4), c.blobSize);
  }
}

TEST_F(SkuSelection, WritesChangeOnlyTheCurrentSkusValue) {
  Boot(SkuDatabase());
  // Each token is written under a SKU it has its own element for. Under an unlisted one the value
  // falls back to SKU 0, and the two values could not be told apart.
  struct Case {
    UINTN token;
    UINTN writtenSku;
    UINT32 otherSkuValue;
  } cases[] = {{1, 3, 10}, {3, 7, 20}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.token);
    driver->service->SetSku(c.writtenSku);
    ASSERT_EQ(driver->service->DirectSet32(c.token, 99), EFI_SUCCESS);
    driver->service->SetSku(0);
    EXPECT_EQ(driver->service->DirectGet32(c.token), c.otherSkuValue);
    driver->service->SetSku(c.writtenSku);
    EXPECT_EQ(driver->service->DirectGet32(c.token), 99u);
  }
  struct PointerCase {
    UINTN token;
    UINTN writtenSku;
    UINTN otherSkuSize;
  } pointerCases[] = {{2, 0, 3}, {4, 3, 2}};
  for (const PointerCase &c : pointerCases) {
    SCOPED_TRACE(c.token);
    // Four bytes fit both maxima, 4 and 8, and differ from every size stored at the start, so the
    // new size cannot be mistaken for an old one.
    UINTN size = 4;
    uint8_t bytes[4] = {9, 9, 9, 9};
    driver->service->SetSku(c.writtenSku);
    ASSERT_EQ(driver->service->DirectSetPtr(c.token, &size, bytes), EFI_SUCCESS);
    EXPECT_EQ(driver->service->DirectGetSize(c.token), 4u);
    // Switches to the token's other element: token 2, written under 0, is checked at 7 with 3
    // bytes, and token 4, written under 3, is checked at 0 with 2 bytes.
    driver->service->SetSku(c.writtenSku == 0 ? 7 : 0);
    EXPECT_EQ(driver->service->DirectGetSize(c.token), c.otherSkuSize);
  }
}

}  // namespace
