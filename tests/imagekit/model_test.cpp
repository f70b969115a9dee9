/*
 * Checks GUID text parsing, in both directions and on malformed input, and the byte width that
 * each value type reports.
 */
#include <imagekit/model.h>

#include <gtest/gtest.h>

namespace imagekit {
namespace {

TEST(Guid, ParsesTheRegistryFormIntoTheStandardByteLayout) {
  auto guid = Guid::parse("3C7D193C-682c-4c14-a68f-552dea4f437e");
  ASSERT_TRUE(guid.has_value());
  // The first three groups are stored little-endian, so 3c7d193c becomes 3c 19 7d 3c; the last
  // eight bytes keep their text order.
  const std::array<uint8_t, 16> expected = {0x3c, 0x19, 0x7d, 0x3c, 0x2c, 0x68, 0x14, 0x4c,
                                            0xa6, 0x8f, 0x55, 0x2d, 0xea, 0x4f, 0x43, 0x7e};
  EXPECT_EQ(guid->bytes, expected);
  EXPECT_EQ(guid->str(), "3c7d193c-682c-4c14-a68f-552dea4f437e");
}

TEST(Guid, RefusesMalformedText) {
  // Several texts keep the right length of 36, such as the one with a lost hyphen and an extra
  // digit, so a length check alone cannot refuse them.
  for (const char *text : {"", "3c7d193c-682c-4c14-a68f-552dea4f437", "3c7d193c-682c-4c14-a68f-552dea4f437e0",
                           "3c7d193c_682c-4c14-a68f-552dea4f437e", "3c7d193c-682c-4c14-a68f552dea4f437e0",
                           "3c7d193g-682c-4c14-a68f-552dea4f437e", "3c7d193c-682c-4c14-a68f-552dea4f43 e"}) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(Guid::parse(text).has_value());
  }
}

TEST(ValueWidth, IsTheByteSizeOfTypedTokensAndZeroForPointers) {
  const std::pair<ValueType, unsigned> cases[] = {{ValueType::Uint8, 1},  {ValueType::Boolean, 1},
                                                  {ValueType::Uint16, 2}, {ValueType::Uint32, 4},
                                                  {ValueType::Uint64, 8}, {ValueType::Pointer, 0}};
  for (auto [type, width] : cases) {
    SCOPED_TRACE(static_cast<int>(type));
    EXPECT_EQ(ValueWidth(type), width);
  }
}

}  // namespace
}  // namespace imagekit
