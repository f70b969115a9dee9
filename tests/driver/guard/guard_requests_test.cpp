// RequestGuardsForImage against a recording provider: the arguments it hands over are naturally
// aligned, pointing into the image where the image's bytes are aligned and to kept copies where
// they are not.
#include <pcdb_format/image_format.h>
#include "database/driver_state.h"
#include "database/token_resolution.h"
#include "guard/write_guard.h"

#include <driver_test.h>
#include <imagekit/patch.h>
#include <model_builders.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

using imagekit::Storage;
using imagekit::ValueType;

const imagekit::Guid kVendor = pcdbtest::MakeGuid("93939393-0000-4000-8000-000000000003");
const EFI_GUID kVendorGuid = pcdbtest::ToEfiGuid(kVendor);

struct RecordingGuard {
  VARIABLE_WRITE_GUARD_PROTOCOL protocol;
  std::vector<std::pair<CHAR16 *, EFI_GUID *>> calls;
};

EFI_STATUS EFIAPI RecordRequest(VARIABLE_WRITE_GUARD_PROTOCOL *This, CHAR16 *Name, EFI_GUID *Guid) {
  reinterpret_cast<RecordingGuard *>(This)->calls.emplace_back(Name, Guid);
  return EFI_SUCCESS;
}

// DXE token 1: a 64-byte string buffer used as scratch space; token 2: a read-only HII token.
imagekit::Database GuardedDatabase() {
  imagekit::Token guarded = pcdbtest::TypedToken("Guarded", ValueType::Uint32, {0, 0, 0, 0});
  guarded.storage = Storage::Hii;
  guarded.values[0].variable = {u"Var", kVendor, 0, 0, true};
  return pcdbtest::OneSpaceDatabase(
      {pcdbtest::PointerToken("Scratch", 64, std::vector<uint8_t>(64), Storage::String), guarded});
}

class GuardRequests : public pcdbtest::DriverTest {
 protected:
  // Moves the guarded token's variable name and the image's GuidArray into the scratch buffer,
  // the name at NameMisalignment bytes past a 2-byte boundary and the vendor GUID's entry at
  // GuidMisalignment bytes past a 4-byte boundary.
  void PlaceArguments(UINTN NameMisalignment, UINTN GuidMisalignment) {
    UINT8 *image = DriverState.DxeImage;
    const UINT32 pool = TokenImage(ImageChoice::Dxe).StringPoolOffset();
    const UINT32 buffer = pool + LoadU32(image + driver->images.dxeLayout.recordOffset.at(0));
    UINT8 *aligned =
        image + ((reinterpret_cast<UINTN>(image) + buffer + 7) & ~UINTN{7}) - reinterpret_cast<UINTN>(image);
    name_ = aligned + NameMisalignment;
    const char16_t units[] = u"Var";
    std::memcpy(name_, units, sizeof units);
    guid_ = aligned + 32 + GuidMisalignment;
    std::memcpy(guid_, &kVendorGuid, sizeof kVendorGuid);
    UINT8 *record = image + driver->images.dxeLayout.recordOffset.at(1);
    const UINT32 guidIndex = LoadU16(record + VariableGuidIndex);
    StoreU32(record + VariableNameOffset, static_cast<UINT32>(name_ - image - pool));
    StoreU32(image + HeaderGuidArrayOffset, static_cast<UINT32>(guid_ - image) - guidIndex * GuidSize);
  }

  UINT8 *name_ = nullptr;
  UINT8 *guid_ = nullptr;
};

TEST_F(GuardRequests, HandOverAlignedArgumentsAndTheSameOnesOnEveryRun) {
  struct Case {
    const char *what;
    UINTN nameMisalignment;
    UINTN guidMisalignment;
    bool copied;
  } cases[] = {
      {"aligned image bytes are handed over in place", 0, 0, false},
      {"misaligned image bytes are handed over as copies", 1, 2, true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    Boot(GuardedDatabase());
    PlaceArguments(c.nameMisalignment, c.guidMisalignment);
    RecordingGuard guard{{RecordRequest}, {}};
    RequestGuardsForImage(ImageChoice::Dxe, &guard.protocol);
    ASSERT_EQ(guard.calls.size(), 1u);
    const auto [name, guid] = guard.calls[0];
    EXPECT_EQ(reinterpret_cast<UINTN>(name) % alignof(CHAR16), 0u);
    EXPECT_EQ(reinterpret_cast<UINTN>(guid) % alignof(EFI_GUID), 0u);
    EXPECT_EQ(std::u16string(name), u"Var");
    EXPECT_EQ(std::memcmp(guid, &kVendorGuid, sizeof kVendorGuid), 0);
    EXPECT_EQ(reinterpret_cast<UINT8 *>(name) != name_, c.copied);
    EXPECT_EQ(reinterpret_cast<UINT8 *>(guid) != guid_, c.copied);

    // The copies are the driver's for good: a second run hands out the same ones.
    const size_t outstanding = platform().pool().outstandingCount;
    RequestGuardsForImage(ImageChoice::Dxe, &guard.protocol);
    ASSERT_EQ(guard.calls.size(), 2u);
    EXPECT_EQ(guard.calls[1], guard.calls[0]);
    EXPECT_EQ(platform().pool().outstandingCount, outstanding);
    EXPECT_EQ(outstanding - driver->keptAllocations, c.copied ? 2u : 0u);
    driver->keptAllocations = outstanding;
  }
}

}  // namespace
