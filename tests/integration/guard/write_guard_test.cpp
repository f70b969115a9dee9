// Write-guard requests: whenever a VARIABLE_WRITE_GUARD_PROTOCOL instance is installed, the
// driver asks the first instance to guard the variable of every read-only HII-backed token.
#include <driver_test.h>
#include <model_builders.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace {

using imagekit::Phase;
using imagekit::Storage;
using imagekit::ValueType;
using pcdbtest::MakeGuid;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

using Request = std::pair<std::u16string, imagekit::Guid>;

// Two vendors, so that a request carrying the right name with the wrong GUID is noticed.
const imagekit::Guid kVendor1 = MakeGuid("91919191-0000-4000-8000-000000000001");
const imagekit::Guid kVendor2 = MakeGuid("92929292-0000-4000-8000-000000000002");

imagekit::Token Hii(std::string name, Phase phase, std::u16string variable, const imagekit::Guid &vendor, bool readOnly,
                    ValueType type = ValueType::Uint32) {
  return pcdbtest::Hii(
      pcdbtest::TypedToken(std::move(name), type, std::vector<uint8_t>(imagekit::ValueWidth(type)), phase),
      {std::move(variable), vendor, 0, 0, readOnly});
}

// One SKU's value of the PerSku token: two zero bytes, to fit its Uint16 type, and a read-only
// variable of the second vendor.
imagekit::SkuValue HiiSkuValue(uint64_t sku, std::u16string variable) {
  imagekit::SkuValue value = pcdbtest::SkuBytes(sku, {0, 0});
  value.variable = {std::move(variable), kVendor2, 0, 0, true};
  return value;
}

// PEI: 1 PeiLocked (read-only HII), 2 PeiData (data). DXE: 3 Locked (read-only HII), 4 Open (HII,
// writable), 5 Text (read-only HII string), 6 PerSku (read-only HII, variable Sku0 or Sku3),
// 7 External (read-only HII, external number 1).
imagekit::Database GuardDatabase(uint64_t activeSku = 0) {
  imagekit::Token text = pcdbtest::PointerToken("Text", 8, {'a', 0}, Storage::HiiString);
  text.values[0].variable = {u"Text", kVendor2, 4, 0, true};
  // The variable names sit in the two SKU values, so the token itself is given an empty one.
  imagekit::Token perSku = pcdbtest::PerSku(Hii("PerSku", Phase::Dxe, u"", kVendor2, true, ValueType::Uint16),
                                            {HiiSkuValue(0, u"Sku0"), HiiSkuValue(3, u"Sku3")});
  imagekit::Token external = Hii("External", Phase::Dxe, u"External", kVendor2, true, ValueType::Uint8);
  external.externalNumber = 1;
  // The order of this list matters: the expected requests follow it, and the lock test picks
  // Locked and Open by their positions 2 and 3.
  imagekit::Database database =
      pcdbtest::OneSpaceDatabase({Hii("PeiLocked", Phase::Pei, u"PeiLocked", kVendor1, true),
                                  pcdbtest::TypedToken("PeiData", ValueType::Uint32, {0, 0, 0, 0}, Phase::Pei),
                                  Hii("Locked", Phase::Dxe, u"Locked", kVendor1, true),
                                  Hii("Open", Phase::Dxe, u"Open", kVendor1, false), text, perSku, external},
                                 {0, 3}, activeSku);
  return database;
}

// Expected requests for the DXE tokens, in token order. Open is left out because it is writable;
// only the name for PerSku depends on the SKU.
std::vector<Request> DxeRequests(const char16_t *skuVariable) {
  return {{u"Locked", kVendor1}, {u"Text", kVendor2}, {skuVariable, kVendor2}, {u"External", kVendor2}};
}

// The PEI request comes before the DXE ones. PeiData has no variable and so adds nothing, which
// makes five requests in total.
std::vector<Request> AllRequests(const char16_t *skuVariable) {
  std::vector<Request> requests = {{u"PeiLocked", kVendor1}};
  for (Request &request : DxeRequests(skuVariable)) requests.push_back(std::move(request));
  return requests;
}

class WriteGuard : public pcdbtest::DriverTest {
 protected:
  // Returns what one provider instance was asked to guard, in order of arrival, with each GUID
  // copied byte for byte into the model's type so that it compares with the expected lists.
  std::vector<Request> Requests(size_t instance = 0) {
    std::vector<Request> requests;
    for (const auto &[name, guid] : platform().writeGuardRequests(instance)) {
      imagekit::Guid vendor;
      std::memcpy(vendor.bytes.data(), &guid, sizeof guid);
      requests.emplace_back(name, vendor);
    }
    return requests;
  }

  // Installs a provider after start-up. The aligned copies of request arguments that the driver
  // makes for it belong to the driver from then on.
  void InstallGuard() {
    platform().installWriteGuard();
    // Must be read after the installation, which is when the driver makes its copies; an earlier
    // reading would leave them out of the expected count.
    driver->keptAllocations = platform().pool().outstandingCount;
  }

  static pcdbtest::BootOptions WithGuardInstalled() {
    // The hook runs before the driver starts, so start-up already finds a provider.
    return {.beforeBoot = [](hostfw::Platform &platform) { platform.installWriteGuard(); }};
  }
};

TEST_F(WriteGuard, ProviderInstalledBeforeStartUpReceivesEveryRequestOnce) {
  Boot(GuardDatabase(), WithGuardInstalled());
  // The matcher compares order and length, so a repeated or extra request fails as well.
  EXPECT_THAT(Requests(), ElementsAreArray(AllRequests(u"Sku0")));
}

TEST_F(WriteGuard, ProviderInstalledLaterReceivesTheRequestsWhenItArrives) {
  Boot(GuardDatabase());
  // With no instance installed there is no list to read, and the lookup throws. The requests
  // checked below can therefore only come from the later installation.
  EXPECT_THROW(platform().writeGuardRequests(0), std::out_of_range);
  InstallGuard();
  EXPECT_THAT(Requests(), ElementsAreArray(AllRequests(u"Sku0")));
}

TEST_F(WriteGuard, ASecondProviderRepeatsEveryRequestToTheFirst) {
  Boot(GuardDatabase(), WithGuardInstalled());
  // Taken once the first run has made its copies, so any growth would come from the second run.
  const size_t outstanding = platform().pool().outstandingCount;
  platform().installWriteGuard();
  EXPECT_EQ(platform().pool().outstandingCount, outstanding) << "the repeated run made new argument copies";
  // Five requests, then the same five again: the first instance should hold ten and the newcomer
  // none.
  std::vector<Request> twice = AllRequests(u"Sku0");
  for (const Request &request : AllRequests(u"Sku0")) twice.push_back(request);
  EXPECT_THAT(Requests(0), ElementsAreArray(twice));
  EXPECT_THAT(Requests(1), IsEmpty());
}

TEST_F(WriteGuard, TheCurrentSkuChoosesTheVariableOfAPerSkuToken) {
  struct Case {
    const char *what;
    uint64_t activeSku;
    std::optional<UINTN> setSku;  // SetSku before the provider arrives
    // The third case starts with SKU 0 and switches to 3 before the provider arrives. It expects
    // Sku3, so the variable has to be chosen when the requests are made and not fixed at start-up.
    const char16_t *expected;
  } cases[] = {
      {"active SKU 0", 0, std::nullopt, u"Sku0"},
      {"active SKU 3", 3, std::nullopt, u"Sku3"},
      {"SKU 3 set after start-up", 0, 3, u"Sku3"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    Boot(GuardDatabase(c.activeSku));
    // Has to come before the installation, which triggers the requests.
    if (c.setSku) driver->pcd->SetSku(*c.setSku);
    InstallGuard();
    EXPECT_THAT(Requests(), ElementsAreArray(AllRequests(c.expected)));
  }
}

TEST_F(WriteGuard, WithoutAPeiImageOnlyTheDxeTokensAreRequested) {
  pcdbtest::BootOptions options = WithGuardInstalled();
  options.peiHob = false;
  // Without the PEI HOB the DXE image must come from a build without PEI tokens: its map's token
  // numbers then count from 1, as the driver numbers them.
  imagekit::Database database = GuardDatabase();
  // With PeiLocked and PeiData gone, Locked moves from token 3 to 1, and External from 7 to 5.
  std::erase_if(database.tokens, [](const imagekit::Token &token) { return token.phase == Phase::Pei; });
  Boot(database, std::move(options));
  EXPECT_THAT(Requests(), ElementsAreArray(DxeRequests(u"Sku0")));
}

TEST_F(WriteGuard, AGuardedVariableRefusesASetOfItsTokenAfterTheLockPoint) {
  Boot(GuardDatabase(), WithGuardInstalled());
  platform().lockWriteGuards();
  // Indexed by position in the database list, counted from 0: position 2 is Locked, which is token
  // 3, and position 3 is Open, which is token 4.
  const UINTN locked = driver->images.tokenNumber.at(2);
  const UINTN open = driver->images.tokenNumber.at(3);
  const EFI_GUID space = pcdbtest::ToEfiGuid(pcdbtest::kSpaceGuid);
  EXPECT_EQ(driver->service->DirectSet32(locked, 5), EFI_WRITE_PROTECTED);
  // The refused write must leave the default of 0 readable, not the 5.
  EXPECT_EQ(driver->service->DirectGet32(locked), 0u);
  // External is reached by its pair, space and number 1, so the refusal is checked on that path
  // too.
  EXPECT_EQ(driver->pcd->Set8(&space, 1, 5), EFI_WRITE_PROTECTED);
  // Open is HII-backed as well but was never guarded, so the lock point must not stop its writes.
  EXPECT_EQ(driver->service->DirectSet32(open, 5), EFI_SUCCESS);
  EXPECT_EQ(driver->service->DirectGet32(open), 5u);
}

}  // namespace
