// Typed reads wider than the token: the Get slots load at most the token's own size (its width, or
// a pointer token's maximum size) and zero-extend the rest, so a value in the last byte of an
// image is read without touching the byte after it.
#include <pcdb_format/image_format.h>
#include "database/driver_state.h"

#include <driver_test.h>
#include <imagekit/patch.h>
#include <model_builders.h>

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

using imagekit::Phase;
using imagekit::Storage;
using imagekit::ValueType;
using pcdbtest::External;
using pcdbtest::PointerToken;
using pcdbtest::TypedToken;

const imagekit::Guid kVendor = pcdbtest::MakeGuid("7a7a7a7a-1111-4222-8333-444455556666");

// Model tokens 0-4: PEI UINT8, DXE UINT8, DXE HII UINT8, DXE VOID* of maximum size 2, DXE
// external UINT8 (number 5).
imagekit::Database NarrowTokens() {
  imagekit::Token hii = TypedToken("Hii", ValueType::Uint8, {0});
  hii.storage = Storage::Hii;
  hii.values[0].variable = {u"Narrow", kVendor, 0, 0, false};
  return pcdbtest::OneSpaceDatabase({TypedToken("Pei", ValueType::Uint8, {0}, Phase::Pei),
                                     TypedToken("Dxe", ValueType::Uint8, {0}), hii, PointerToken("Short", 2, {0, 0}),
                                     External(TypedToken("Ext", ValueType::Uint8, {0}), 5)});
}

// Appends `value` to the image as the last bytes of its span and returns their offset. The DXE
// image's ImageLength grows with it; the PEI image is first padded so that its value ends exactly
// where the HOB's 8-byte-rounded data ends.
uint32_t AppendAtTheEnd(imagekit::Images &images, bool pei, const std::vector<uint8_t> &value) {
  std::vector<uint8_t> &image = pei ? images.pei : images.dxe;
  if (pei) image.resize((image.size() + value.size() + 7) / 8 * 8 - value.size(), 0);
  const uint32_t at = image.size();
  image.insert(image.end(), value.begin(), value.end());
  if (!pei) imagekit::PutU32(image, HeaderImageLength, image.size());
  return at;
}

void MoveRecord(imagekit::Images &images, size_t model, uint32_t offset) {
  const uint32_t number = images.tokenNumber[model];
  const bool pei = number <= images.peiLayout.tokenCount;
  const imagekit::ImageLayout &layout = pei ? images.peiLayout : images.dxeLayout;
  std::vector<uint8_t> &image = pei ? images.pei : images.dxe;
  const size_t word = layout.tokenWordArray + 4 * (number - 1 - (pei ? 0 : images.peiLayout.tokenCount));
  imagekit::PutU32(image, word, (imagekit::GetU32(image, word) & ~RecordOffsetMask) | offset);
}

struct Case {
  const char *name;
  size_t model;
  std::vector<uint8_t> value;  // placed in the last bytes of the token's image
  UINT64 expected;             // what every slot wider than the value reads
};

const Case kCases[] = {
    {"a PEI UINT8 in the last byte of the HOB's data", 0, {0x5A}, 0x5A},
    {"a DXE UINT8 in the last byte of the expanded image", 1, {0xA5}, 0xA5},
    {"an HII UINT8 whose default is the image's last byte", 2, {0x3C}, 0x3C},
    {"a VOID* of maximum size 2 in the last two bytes", 3, {0x11, 0x22}, 0x2211},
};

class TypedReadBound : public pcdbtest::DriverTest {
 protected:
  void BootWithValueAtTheEnd(const Case &c) {
    imagekit::Images images = imagekit::Produce(NarrowTokens(), {.zeroFillTail = false});
    const bool pei = images.tokenNumber[c.model] <= images.peiLayout.tokenCount;
    const uint32_t at = AppendAtTheEnd(images, pei, c.value);
    if (c.model == 2) {
      // The HII token's record stays; its default storage moves.
      const uint32_t record = images.dxeLayout.recordOffset[images.tokenNumber[2] - 1 - images.peiLayout.tokenCount];
      imagekit::PutU32(images.dxe, record + VariableDefaultOffset, at);
    } else {
      MoveRecord(images, c.model, at);
    }
    Boot(std::move(images));
    ASSERT_EQ(driver->status, EFI_SUCCESS);
  }
  UINTN Number(size_t model) const { return driver->images.tokenNumber[model]; }
};

TEST_F(TypedReadBound, EveryWiderSlotZeroExtendsAValueInTheLastBytesOfItsImage) {
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.name);
    BootWithValueAtTheEnd(c);
    const UINTN token = Number(c.model);
    EXPECT_EQ(driver->service->DirectGet8(token), static_cast<UINT8>(c.expected));
    EXPECT_EQ(driver->service->DirectGetBool(token), static_cast<UINT8>(c.expected));
    EXPECT_EQ(driver->service->DirectGet16(token), static_cast<UINT16>(c.expected));
    EXPECT_EQ(driver->service->DirectGet32(token), c.expected);
    EXPECT_EQ(driver->service->DirectGet64(token), c.expected);
  }
}

TEST_F(TypedReadBound, SlotsByPairAreBoundedAlike) {
  imagekit::Images images = imagekit::Produce(NarrowTokens(), {.zeroFillTail = false});
  MoveRecord(images, 4, AppendAtTheEnd(images, false, {0x77}));
  Boot(std::move(images));
  ASSERT_EQ(driver->status, EFI_SUCCESS);
  const EFI_GUID space = pcdbtest::ToEfiGuid(pcdbtest::kSpaceGuid);
  EXPECT_EQ(driver->pcd->Get64(&space, 5), 0x77u);
  EXPECT_EQ(driver->pcd->Get32(&space, 5), 0x77u);
  EXPECT_EQ(driver->service->Get16(&space, 5), 0x77u);
  EXPECT_EQ(driver->service->Get64(&space, 5), 0x77u);
}

TEST_F(TypedReadBound, AReadOfTheLastByteStaysInsideAnImageOfExactlyItsSpan) {
  // The booted image lies in a pool block whose red zone only catches writes; a copy of exactly
  // the span's size on the heap makes a read past it visible to the address sanitizer.
  BootWithValueAtTheEnd(kCases[1]);
  std::vector<UINT8> exact(DriverState.DxeImage, DriverState.DxeImage + DriverState.DxeSpan);
  UINT8 *const resident = DriverState.DxeImage;
  DriverState.DxeImage = exact.data();
  const UINT64 wide = driver->service->DirectGet64(Number(1));
  const UINT32 middle = driver->service->DirectGet32(Number(1));
  DriverState.DxeImage = resident;
  EXPECT_EQ(wide, 0xA5u);
  EXPECT_EQ(middle, 0xA5u);
}

}  // namespace
