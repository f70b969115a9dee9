// Start-up in hostfw: what the entry publishes, what it assembles, and how it refuses.
#include <pcdb_format/image_format.h>
#include "database/driver_state.h"

#include <driver_test.h>
#include <hostfw/guid_text.h>
#include <imagekit/patch.h>
#include <model_builders.h>
#include <pcdb/guids.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace {

using imagekit::Phase;
using imagekit::ValueType;
using pcdbtest::External;
using pcdbtest::OneSpaceDatabase;
using pcdbtest::TypedToken;

// The first entry also serves as the reference: the one-handle test takes its handle list from
// there and compares the lists of all the entries with it.
const EFI_GUID kPublished[] = {PCD_TOKEN_SERVICE_PROTOCOL_GUID, EFI_PCD_PROTOCOL_GUID, PCD_TOKEN_INFO_PROTOCOL_GUID,
                               EFI_GET_PCD_INFO_PROTOCOL_GUID};

// `count` UINT32 tokens of one phase, the last `external` of them external (numbers 1, 2, ...).
std::vector<imagekit::Token> Tokens(Phase phase, size_t count, size_t external, const std::string &prefix) {
  // The caller must keep external at or below count. The subtraction further down is unsigned, so
  // a larger external would wrap to a huge bound and leave no token external.
  std::vector<imagekit::Token> tokens;
  for (size_t i = 0; i < count; ++i) {
    // The first byte is the low byte of the UINT32, so token i holds the value i and a test can
    // tell from a value which token it reached. Beyond 256 tokens the values would repeat.
    imagekit::Token token = TypedToken(prefix + std::to_string(i), ValueType::Uint32, {uint8_t(i), 0, 0, 0}, phase);
    // With count 10 and external 4 the bound is 6, so indexes 6 to 9 become external and get the
    // numbers 7 to 10. The number is the position within its own phase, counted from 1.
    if (i >= count - external) token = External(std::move(token), static_cast<uint32_t>(i + 1));
    tokens.push_back(std::move(token));
  }
  return tokens;
}

// PEI: 10 tokens, 4 external. DXE: 20 tokens, 5 external.
imagekit::Database TenAndTwenty() {
  // Both phases number their external tokens from their own position, yet share one token space:
  // PEI takes 7 to 10 and DXE 16 to 20. Other counts must keep these ranges apart, or a number
  // would name two tokens.
  std::vector<imagekit::Token> tokens = Tokens(Phase::Pei, 10, 4, "Pei");
  for (imagekit::Token &token : Tokens(Phase::Dxe, 20, 5, "Dxe")) tokens.push_back(std::move(token));
  return OneSpaceDatabase(std::move(tokens));
}

// Three tokens with the values 0, 1 and 2, of which the last is external with number 3.
imagekit::Database DxeOnly() { return OneSpaceDatabase(Tokens(Phase::Dxe, 3, 1, "Dxe")); }

// Sorting makes the comparison independent of the order in which a handle lists its protocols,
// while a missing, extra or repeated GUID still shows.
std::vector<std::string> Texts(const std::vector<EFI_GUID> &guids) {
  std::vector<std::string> texts;
  for (const EFI_GUID &guid : guids) texts.push_back(hostfw::guidText(guid));
  std::sort(texts.begin(), texts.end());
  return texts;
}

class Startup : public pcdbtest::DriverTest {
 protected:
  // No handle carries any of the four protocols and no watch was started.
  void ExpectNothingPublished() {
    // Each GUID is looked up on its own, so a start that published only part of the set and then
    // failed is caught as well.
    for (const EFI_GUID &guid : kPublished) EXPECT_THAT(platform().handlesWith(guid), ::testing::IsEmpty());
    EXPECT_EQ(platform().protocolNotifyCount(), 0u);
    EXPECT_EQ(platform().eventCount(), 0u);
  }
};

TEST_F(Startup, OneHandleCarriesExactlyTheFourProtocols) {
  Boot(TenAndTwenty());
  ASSERT_EQ(driver->status, EFI_SUCCESS);
  // The list must hold one handle before its first element is read, hence the fatal check that
  // follows.
  const std::vector<EFI_HANDLE> handles = platform().handlesWith(kPublished[0]);
  ASSERT_EQ(handles.size(), 1u);
  EXPECT_EQ(handles[0], DriverState.ServiceHandle);
  for (const EFI_GUID &guid : kPublished) EXPECT_EQ(platform().handlesWith(guid), handles);
  // The lookups above show that the four are present. Comparing the handle's whole list also shows
  // that it carries nothing else.
  EXPECT_EQ(Texts(platform().protocolsOn(handles[0])),
            Texts(std::vector<EFI_GUID>(std::begin(kPublished), std::end(kPublished))));
  EXPECT_EQ(platform().protocolNotifyCount(), 1u);
}

// The counts of both headers decide which token numbers exist, which of them the plain walk
// yields, and which external numbers each image's map serves: all seen through the slots.
TEST_F(Startup, CountsOfBothHeadersShapeTheTokenNumbersAndTheWalks) {
  Boot(TenAndTwenty());
  ASSERT_EQ(driver->status, EFI_SUCCESS);
  // TokenTotal: PEI 1..10 hold the values 0..9, DXE 11..30 the values 0..19; 0 and 31 are no tokens.
  for (UINTN token = 1; token <= 30; ++token) {
    SCOPED_TRACE(token);
    EXPECT_EQ(driver->service->DirectGetSize(token), 4u);
    // Token 10 gives 9, the last PEI value, and token 11 gives 0, the first DXE value, so the
    // boundary between the two images is checked from both sides.
    EXPECT_EQ(driver->service->DirectGet32(token), token <= 10 ? token - 1 : token - 11);
  }
  EXPECT_EQ(driver->service->DirectGetSize(0), 0u);
  EXPECT_EQ(driver->service->DirectGetSize(31), 0u);

  // The plain counts: the first 6 PEI and the first 15 DXE tokens, in two bands.
  std::vector<UINTN> plain;
  UINTN cursor = 0;
  // The walk starts from cursor 0 and each call moves the cursor on in place. The limit of 64
  // steps, well above the 21 tokens expected, ends the test even if the walk never reports its
  // end.
  for (int step = 0; step < 64 && driver->pcd->GetNextToken(nullptr, &cursor) == EFI_SUCCESS; ++step) {
    plain.push_back(cursor);
  }
  std::vector<UINTN> expectedPlain;
  // The gap from 7 to 10 holds the external PEI tokens, so the walk has to jump from 6 to 11. It
  // stops at 25 because 26 to 30 are external too.
  for (UINTN token = 1; token <= 6; ++token) expectedPlain.push_back(token);
  for (UINTN token = 11; token <= 25; ++token) expectedPlain.push_back(token);
  EXPECT_EQ(plain, expectedPlain);

  // Both maps: external numbers 7..10 are PEI tokens 7..10, 16..20 DXE tokens 26..30.
  const EFI_GUID space = pcdbtest::ToEfiGuid(pcdbtest::kSpaceGuid);
  for (UINTN number = 1; number <= 21; ++number) {
    SCOPED_TRACE(number);
    const bool mapped = (number >= 7 && number <= 10) || (number >= 16 && number <= 20);
    // An unmapped number such as 12 gives size 0 and value 0. The smallest mapped value is 6, for
    // number 7, so a failed lookup can't pass for a mapped one.
    EXPECT_EQ(driver->pcd->GetSize(&space, number), mapped ? 4u : 0u);
    EXPECT_EQ(driver->pcd->Get32(&space, number), mapped ? number - 1 : 0u);
  }
  // Both GUID arrays name the one space: the space walk yields it once.
  const EFI_GUID *spaceCursor = nullptr;
  // A null cursor starts the space walk. The second call reports the end and also sets the cursor
  // back to null.
  ASSERT_EQ(driver->pcd->GetNextTokenSpace(&spaceCursor), EFI_SUCCESS);
  ASSERT_NE(spaceCursor, nullptr);
  EXPECT_EQ(std::memcmp(spaceCursor, &space, sizeof space), 0);
  EXPECT_EQ(driver->pcd->GetNextTokenSpace(&spaceCursor), EFI_NOT_FOUND);
  EXPECT_EQ(spaceCursor, nullptr);
}

TEST_F(Startup, WithoutAPeiHobEveryTokenNumberBelongsToTheDxeImage) {
  imagekit::Images images = imagekit::Produce(DxeOnly());
  // The id is written into the DXE header after the images are produced, so the GetSku check below
  // shows that this header supplies the active SKU when there is no PEI image.
  imagekit::PutU64(images.dxe, HeaderActiveSkuId, 3);
  Boot(std::move(images), {.peiHob = false, .beforeBoot = nullptr});
  ASSERT_EQ(driver->status, EFI_SUCCESS);
  EXPECT_TRUE(
      std::all_of(DriverState.PeiImage, DriverState.PeiImage + ImageHeaderSize, [](UINT8 b) { return b == 0; }));
  // With no PEI tokens the DXE tokens start at number 1, which is why the total equals the DXE
  // count of 3.
  EXPECT_TRUE(DriverState.PeiImageEmpty);
  EXPECT_TRUE(DriverState.PeiExternalMapEmpty);
  EXPECT_EQ(DriverState.PeiTokenCount, 0u);
  EXPECT_EQ(DriverState.TokenTotal, 3u);
  EXPECT_EQ(driver->tokenInfo->GetSku(), 3u);
  // Token 1 is the DXE image's first token, whose UINT32 value is 0.
  EXPECT_EQ(driver->service->DirectGetSize(1), 4u);
  // The value 1 belongs to the second DXE token, so a shift in the numbering by even one token
  // would show here.
  EXPECT_EQ(driver->service->DirectGet32(2), 1u);
}

TEST_F(Startup, WithoutAHobListThePeiImageCountsAsAbsent) {
  // Here the whole HOB list is missing, not just the PEI image's entry, and the driver has to
  // start in the same way.
  Boot(DxeOnly(), {.beforeBoot = [](hostfw::Platform &platform) { platform.omitHobList(); }});
  ASSERT_EQ(driver->status, EFI_SUCCESS);
  EXPECT_TRUE(DriverState.PeiImageEmpty);
  EXPECT_EQ(DriverState.TokenTotal, 3u);
  // Token 3 is the external one. It can still be read by its token number, and its value is 2.
  EXPECT_EQ(driver->service->DirectGet32(3), 2u);
}

TEST_F(Startup, ThePeiImagesActiveSkuIsCopiedEvenWhenItHasNoTokens) {
  for (bool peiTokens : {true, false}) {
    SCOPED_TRACE(peiTokens);
    // DxeOnly still produces a PEI image, only one without tokens, so the second round has a PEI
    // header to read although the image counts as empty.
    imagekit::Images images = imagekit::Produce(peiTokens ? TenAndTwenty() : DxeOnly());
    imagekit::PutU64(images.pei, HeaderActiveSkuId, 5);
    imagekit::PutU64(images.dxe, HeaderActiveSkuId, 3);
    Boot(std::move(images));
    ASSERT_EQ(driver->status, EFI_SUCCESS);
    // The two headers hold different ids, 5 and 3, so reading 5 shows that the PEI header wins in
    // both rounds.
    EXPECT_EQ(driver->getPcdInfo->GetSku(), 5u);
    EXPECT_EQ(DriverState.PeiImageEmpty, peiTokens ? FALSE : TRUE);
  }
}

TEST_F(Startup, WithoutZeroFillTheDxeImageIsAnExactCopyOfTheStoredBytes) {
  imagekit::Images images = imagekit::Produce(TenAndTwenty(), {.zeroFillTail = false});
  // The layout has to be read here, because the images are moved into Boot on the next line. The
  // later checks use the copy in driver->images.
  ASSERT_EQ(images.dxeLayout.zeroFillSize, 0u);
  Boot(std::move(images));
  ASSERT_EQ(driver->status, EFI_SUCCESS);
  EXPECT_EQ(DriverState.DxeSpan, driver->images.dxe.size());
  EXPECT_TRUE(std::equal(driver->images.dxe.begin(), driver->images.dxe.end(), DriverState.DxeImage));
  EXPECT_NE(static_cast<const void *>(DriverState.DxeImage), nullptr);
}

TEST_F(Startup, TheZeroFilledTailReadsAsZeroEvenWhenTheSectionHoldsMoreBytes) {
  // Zero values go to the tail; bytes that the section holds past ImageLength are not the image's.
  imagekit::Database database = OneSpaceDatabase({TypedToken("One", ValueType::Uint32, {1, 0, 0, 0}),
                                                  TypedToken("Zero", ValueType::Uint32, {0, 0, 0, 0}),
                                                  TypedToken("Zero2", ValueType::Uint64, {0, 0, 0, 0, 0, 0, 0, 0})});
  imagekit::Images images = imagekit::Produce(database);
  // Both sizes are copied out before the images are moved into Boot, since the checks after the
  // start still need them.
  const UINT32 length = images.dxeLayout.imageLength, tail = images.dxeLayout.zeroFillSize;
  // The two zero values need 4 and 8 bytes, so the tail can't be shorter than 12. The next check
  // makes sure that the second token really lies in the tail, without which the test would prove
  // nothing.
  ASSERT_GE(tail, 12u);
  ASSERT_GE(images.dxeLayout.recordOffset[1], length);
  // The filler is nonzero on purpose: if the driver copied the tail from the section instead of
  // clearing it, the bytes would read 0xA5. The 16 further bytes lie past the whole span and must
  // not count towards DxeSpan.
  images.dxe.resize(length + tail + 16, 0xA5);
  Boot(std::move(images));
  ASSERT_EQ(driver->status, EFI_SUCCESS);
  EXPECT_EQ(DriverState.DxeSpan, length + tail);
  EXPECT_TRUE(std::equal(driver->images.dxe.begin(), driver->images.dxe.begin() + length, DriverState.DxeImage));
  EXPECT_TRUE(
      std::all_of(DriverState.DxeImage + length, DriverState.DxeImage + length + tail, [](UINT8 b) { return b == 0; }));
  EXPECT_EQ(driver->service->DirectGet32(1), 1u);
  EXPECT_EQ(driver->service->DirectGet32(2), 0u);
  EXPECT_EQ(driver->service->DirectGet64(3), 0u);
}

// Each refusal: the entry's status, nothing published, no watch, and the pool as before boot.
struct Refusal {
  const char *name;
  EFI_STATUS status;
  // Changes the produced images before they are handed to Boot; null leaves them intact.
  std::function<void(imagekit::Images &)> damage;
  std::function<void(hostfw::Platform &)> beforeBoot;
  // False for the case that adds a PEI image HOB of its own.
  bool peiHob = true;
};

void SetU32(imagekit::Images &images, size_t offset, uint32_t value) { imagekit::PutU32(images.dxe, offset, value); }

std::vector<Refusal> Refusals() {
  return {
      {"UnreadableSection", EFI_DEVICE_ERROR, nullptr,
       [](hostfw::Platform &platform) { platform.failReadSection(EFI_DEVICE_ERROR); }},
      {"NoLoadedImage", EFI_NOT_FOUND, nullptr, [](hostfw::Platform &platform) { platform.omitLoadedImage(); }},
      {"WrongSignature", EFI_INCOMPATIBLE_VERSION, [](imagekit::Images &images) { images.dxe[15] ^= 0x01; }, nullptr},
      {"SectionShorterThanImageLength", EFI_VOLUME_CORRUPTED, [](imagekit::Images &images) { images.dxe.pop_back(); },
       nullptr},
      {"SectionShorterThanAHeader", EFI_VOLUME_CORRUPTED, [](imagekit::Images &images) { images.dxe.resize(40); },
       nullptr},
      // Too short for the signature itself: refused before the signature is compared.
      {"SectionShorterThanTheSignature", EFI_VOLUME_CORRUPTED, [](imagekit::Images &images) { images.dxe.resize(15); },
       nullptr},
      {"ImageLengthBelowAHeader", EFI_VOLUME_CORRUPTED,
       [](imagekit::Images &images) { SetU32(images, HeaderImageLength, ImageHeaderSize - 1); }, nullptr},
      {"SpanPast32Bits", EFI_VOLUME_CORRUPTED,
       [](imagekit::Images &images) {
         // The two lengths then add up to 2 to the power of 32, one more than 32 bits can hold.
         // For an image length of 0x1000 the fill is 0xFFFFF000, and a 32-bit sum would wrap to 0
         // and look harmless.
         SetU32(images, HeaderZeroFillSize, 0xFFFFFFFFu - images.dxeLayout.imageLength + 1);
       },
       nullptr},
      {"PeiHobDataShorterThanAHeader", EFI_VOLUME_CORRUPTED, nullptr,
       [](hostfw::Platform &platform) {
         platform.addGuidHob(pcdbtest::kPeiImageHobGuid, std::vector<uint8_t>(ImageHeaderSize - 8));
       },
       false},
  };
}

TEST_F(Startup, EveryRefusalReturnsItsStatusAndLeavesNothingBehind) {
  for (const Refusal &refusal : Refusals()) {
    SCOPED_TRACE(refusal.name);
    // The images are produced afresh for each case, because a case may damage them and Boot takes
    // them over.
    imagekit::Images images = imagekit::Produce(TenAndTwenty());
    if (refusal.damage) refusal.damage(images);
    Boot(std::move(images), {.peiHob = refusal.peiHob, .beforeBoot = refusal.beforeBoot});
    EXPECT_EQ(driver->status, refusal.status);
    ExpectNothingPublished();
    // The count covers the whole pool, so buffers taken before the refusal must have been given
    // back too.
    EXPECT_EQ(platform().pool().outstandingCount, 0u);
  }
}

TEST_F(Startup, EveryFailedAllocationIsRefusedWithOutOfResourcesAndNothingLeaks) {
  for (bool peiHob : {true, false}) {
    SCOPED_TRACE(peiHob);
    // Without the PEI HOB the DXE image must come from a build without PEI tokens.
    const imagekit::Database database = peiHob ? TenAndTwenty() : DxeOnly();
    Boot(database, {.peiHob = peiHob, .beforeBoot = nullptr});
    ASSERT_EQ(driver->status, EFI_SUCCESS);
    // A start without faults measures how many allocations there are. The loop then repeats the
    // start once for each of them and fails a different one every time.
    const size_t allocations = platform().pool().totalAllocations;
    // The lower bound keeps the loop from passing with too few rounds. A start without the PEI HOB
    // has to make at least one allocation more.
    ASSERT_GE(allocations, peiHob ? 4u : 5u);
    for (size_t nth = 1; nth <= allocations; ++nth) {
      SCOPED_TRACE(nth);
      Boot(database,
           {.peiHob = peiHob, .beforeBoot = [nth](hostfw::Platform &platform) { platform.failAllocation(nth); }});
      EXPECT_EQ(driver->status, EFI_OUT_OF_RESOURCES);
      ExpectNothingPublished();
      EXPECT_EQ(platform().pool().outstandingCount, 0u);
    }
  }
}

TEST_F(Startup, AFailedEventCreationStillPublishesTheProtocols) {
  // The event only serves the watch, so losing it costs the protocol notification and not the
  // start.
  Boot(TenAndTwenty(),
       {.beforeBoot = [](hostfw::Platform &platform) { platform.failCreateEvent(EFI_OUT_OF_RESOURCES); }});
  EXPECT_EQ(driver->status, EFI_SUCCESS);
  for (const EFI_GUID &guid : kPublished) EXPECT_EQ(platform().handlesWith(guid).size(), 1u);
  EXPECT_EQ(platform().protocolNotifyCount(), 0u);
}

TEST_F(Startup, AFailedInstallationIsTheEntrysStatusAndLeavesNothingBehind) {
  // The DXE core unloads a driver whose entry fails: nothing may stay published or allocated.
  for (size_t nth : {1, 2}) {
    // With nth 2 the first installation has already succeeded, so the driver must take it back
    // before it returns the error.
    SCOPED_TRACE(nth);
    Boot(TenAndTwenty(), {.beforeBoot = [nth](hostfw::Platform &platform) {
           platform.failInstallProtocol(nth, EFI_OUT_OF_RESOURCES);
         }});
    EXPECT_EQ(driver->status, EFI_OUT_OF_RESOURCES);
    ExpectNothingPublished();
    EXPECT_EQ(platform().pool().outstandingCount, 0u);
  }
}

TEST_F(Startup, SizeSlotsGiveZeroForNumbersAndPairsThatNameNoToken) {
  Boot(TenAndTwenty());
  ASSERT_EQ(driver->status, EFI_SUCCESS);
  const EFI_GUID space = pcdbtest::ToEfiGuid(pcdbtest::kSpaceGuid);
  const EFI_GUID otherSpace = pcdbtest::ToEfiGuid(pcdbtest::MakeGuid("00000000-0000-0000-0000-000000000001"));
  // These three lookups name real tokens and show that the slots work, so the zeros that follow
  // come from the numbers and not from a dead service.
  EXPECT_EQ(driver->service->DirectGetSize(30), 4u);
  EXPECT_EQ(driver->service->GetSize(&space, 20), 4u);
  EXPECT_EQ(driver->pcd->GetSize(&space, 7), 4u);
  EXPECT_EQ(driver->service->DirectGetSize(0), 0u);
  EXPECT_EQ(driver->service->DirectGetSize(31), 0u);
  // A number far beyond 32 bits must be refused like any other unknown one. The shift needs a
  // 64-bit UINTN.
  EXPECT_EQ(driver->service->DirectGetSize(UINTN{1} << 40), 0u);
  // The largest external number is 20, so 21 is the first one past the end.
  EXPECT_EQ(driver->service->GetSize(&space, 21), 0u);
  // Number 7 exists, but only in the other space: both halves of the pair have to match. Without a
  // space, 7 is a bare token number, and that token is external, so the last lookup gives 0 as
  // well.
  EXPECT_EQ(driver->pcd->GetSize(&otherSpace, 7), 0u);
  EXPECT_EQ(driver->pcd->GetSize(nullptr, 7), 0u);
}

}  // namespace
