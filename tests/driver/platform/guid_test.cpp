/*
 * Checks SameGuid with pairs that differ in one byte, with GUIDs at misaligned addresses and with
 * a null second argument. GuidArray supplies the misaligned entries, which the tests cast back to
 * EFI_GUID pointers.
 */
#include "platform/guid.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

namespace {

constexpr EFI_GUID kGuidA = {0x01020304, 0x0506, 0x0708, {0x09, 0x0a, 0x0b, 0x0c, 0x0d, 0x0e, 0x0f, 0x10}};
constexpr EFI_GUID kGuidB = {0xa1a2a3a4, 0xb1b2, 0xc1c2, {0xd1, 0xd2, 0xd3, 0xd4, 0xd5, 0xd6, 0xd7, 0xd8}};
constexpr EFI_GUID kZeroGuid = {};

// Entries laid out one after the other, starting one byte past an aligned address, as GUIDs in an
// image may lie.
struct GuidArray {
  std::vector<uint8_t> bytes;
  // The extra byte is the leading gap: three GUIDs take 1 + 48 = 49 bytes, with entries at offsets
  // 1, 17 and 33.
  explicit GuidArray(std::initializer_list<EFI_GUID> guids) : bytes(1 + 16 * guids.size()) {
    size_t offset = 1;
    for (const EFI_GUID &guid : guids) {
      std::memcpy(bytes.data() + offset, &guid, 16);
      offset += 16;
    }
  }
  const uint8_t *entry(size_t index) const { return bytes.data() + 1 + 16 * index; }
  const void *data() const { return entry(0); }
};

TEST(SameGuid, GuidsThatDifferOnlyInTheLastByteAreDifferent) {
  EFI_GUID other = kGuidA;
  // Turns the final 0x10 into 0x11, so a comparison that stopped after 15 bytes would wrongly call
  // the two equal.
  other.Data4[7] ^= 0x01;
  EXPECT_FALSE(SameGuid(&kGuidA, &other));
  EXPECT_TRUE(SameGuid(&kGuidA, &kGuidA));
}

TEST(SameGuid, ComparesGuidsAtUnalignedAddresses) {
  GuidArray array{kGuidB, kGuidB, kGuidA};
  const auto *first = reinterpret_cast<const EFI_GUID *>(array.entry(0));
  EXPECT_TRUE(SameGuid(first, reinterpret_cast<const EFI_GUID *>(array.entry(1))));
  EXPECT_FALSE(SameGuid(first, reinterpret_cast<const EFI_GUID *>(array.entry(2))));
}

TEST(SameGuid, AnAbsentSecondGuidCountsAsTheAllZeroGuid) {
  EXPECT_TRUE(SameGuid(&kZeroGuid, nullptr));
  EFI_GUID almostZero = {};
  almostZero.Data4[7] = 1;
  EXPECT_FALSE(SameGuid(&almostZero, nullptr));
}

}  // namespace
