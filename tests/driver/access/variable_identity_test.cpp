// OpenVariableIdentity: the variable a VariableRecord names, with a GUID and a name that the
// variable services may read as aligned quantities wherever they lie in the image.
#include "access/variable_identity.h"
#include "driver_test.h"
#include "model_builders.h"

#include <imagekit/patch.h>

#include <cstring>
#include <string>
#include <vector>

namespace pcdbtest {
namespace {

// A hand-made image: header, one GUID at 72, the string pool at 88, a VariableRecord at 128 whose
// name starts NameOffset bytes into the pool.
std::vector<uint8_t> ImageWithName(uint32_t nameOffset, const EFI_GUID &vendor) {
  std::vector<uint8_t> image(160, 0);
  imagekit::PutU32(image, 0x2C, 72);  // GuidArrayOffset
  imagekit::PutU32(image, 0x30, 88);  // StringPoolOffset
  imagekit::PutU16(image, 0x44, 1);   // GuidCount
  std::memcpy(&image[72], &vendor, sizeof(vendor));
  const std::u16string name = u"Setup";
  for (size_t i = 0; i <= name.size(); ++i)
    imagekit::PutU16(image, 88 + nameOffset + 2 * i, i < name.size() ? name[i] : 0);
  imagekit::PutU32(image, 128 + 0, nameOffset);  // NameOffset
  imagekit::PutU16(image, 128 + 8, 0);           // GuidIndex
  imagekit::PutU16(image, 128 + 10, 6);          // FieldOffset
  imagekit::PutU32(image, 128 + 12, 0x7);        // Attributes
  return image;
}

class VariableIdentityTest : public DriverTest {
 protected:
  void SetUp() override { Boot(OneSpaceDatabase({})); }
  EFI_GUID vendor = ToEfiGuid(MakeGuid("a1a2a3a4-b1b2-4c1c-9d1d-e1e2e3e4e5e6"));
};

TEST_F(VariableIdentityTest, NameAtAnOddAddressIsHandedOutAsAnAlignedCopy) {
  for (uint32_t nameOffset : {2u, 1u}) {
    SCOPED_TRACE(nameOffset);
    std::vector<uint8_t> image = ImageWithName(nameOffset, vendor);
    VariableIdentity identity;
    ASSERT_EQ(OpenVariableIdentity(ImageView(image.data(), image.size()), 128, &identity), EFI_SUCCESS);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(identity.Name) % alignof(CHAR16), 0u);
    EXPECT_EQ(std::u16string(identity.Name), u"Setup");
    EXPECT_EQ(identity.NameCopy != nullptr, nameOffset % 2 == 1);
    EXPECT_EQ(std::memcmp(&identity.VendorGuid, &vendor, sizeof(vendor)), 0);
    EXPECT_EQ(identity.FieldOffset, 6u);
    EXPECT_EQ(identity.Attributes, 0x7u);
    CloseVariableIdentity(&identity);
    EXPECT_EQ(platform().pool().outstandingCount, driver->keptAllocations);
  }
}

TEST_F(VariableIdentityTest, CopyThatThePoolCannotGiveIsReportedAsOutOfResources) {
  std::vector<uint8_t> image = ImageWithName(1, vendor);
  VariableIdentity identity;
  platform().failAllocation(1);
  EXPECT_EQ(OpenVariableIdentity(ImageView(image.data(), image.size()), 128, &identity), EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(platform().pool().outstandingCount, driver->keptAllocations);
}

}  // namespace
}  // namespace pcdbtest
