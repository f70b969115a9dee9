/*
 * Checks CopyBytes and ZeroBytes on ordinary buffers, without booting the driver. The overlap
 * cases compute the expected buffer separately and compare every byte, so a wrong copy direction
 * and a stray write both show up. The remaining tests put a marker byte on each side of the range
 * to catch writes beyond its ends.
 */
#include "platform/bytes.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <numeric>
#include <ostream>
#include <vector>

namespace {

struct OverlapCase {
  const char *name;
  size_t length;
  // Destination offset relative to the source; the ranges share exactly one byte (or coincide for
  // a length of 1).
  bool destinationAbove;
};

// GoogleTest finds this overload through the argument's type and prints the case name instead of
// the struct's raw bytes.
void PrintTo(const OverlapCase &c, std::ostream *os) { *os << c.name; }

class CopyBytesOverlap : public ::testing::TestWithParam<OverlapCase> {};

TEST_P(CopyBytesOverlap, DestinationEqualsWhatTheSourceHeldBeforeTheCall) {
  const OverlapCase &c = GetParam();
  // A shift of length - 1 leaves one shared byte: 96 bytes moved by 95. Length 0 is handled apart
  // because the unsigned subtraction would wrap.
  const size_t shift = c.length == 0 ? 0 : c.length - 1;
  const size_t margin = 8;
  std::vector<uint8_t> buffer(2 * c.length + 2 * margin);
  // The byte values repeat every 256 positions, but none of the shifts above zero is a multiple of
  // 256, so each source byte differs from the one it replaces.
  std::iota(buffer.begin(), buffer.end(), uint8_t{1});
  const size_t source = margin + (c.destinationAbove ? 0 : shift);
  const size_t destination = c.destinationAbove ? source + shift : source - shift;
  // Copying from the untouched buffer into a second vector keeps the overlap from affecting the
  // expected result.
  std::vector<uint8_t> expected = buffer;
  std::copy(buffer.begin() + source, buffer.begin() + source + c.length, expected.begin() + destination);

  void *result = CopyBytes(buffer.data() + destination, buffer.data() + source, c.length);

  EXPECT_EQ(result, buffer.data() + destination);
  EXPECT_EQ(buffer, expected);
}

INSTANTIATE_TEST_SUITE_P(OneSharedByte, CopyBytesOverlap,
                         ::testing::Values(OverlapCase{"Length0Up", 0, true}, OverlapCase{"Length1Up", 1, true},
                                           OverlapCase{"Length96Up", 96, true}, OverlapCase{"Length97Up", 97, true},
                                           OverlapCase{"Length300Up", 300, true}, OverlapCase{"Length0Down", 0, false},
                                           OverlapCase{"Length1Down", 1, false}, OverlapCase{"Length96Down", 96, false},
                                           OverlapCase{"Length97Down", 97, false},
                                           OverlapCase{"Length300Down", 300, false}),
                         [](const ::testing::TestParamInfo<OverlapCase> &info) { return info.param.name; });

TEST(CopyBytes, DisjointRangesCopyExactlyTheLengthAndNoMore) {
  std::vector<uint8_t> source(300);
  std::iota(source.begin(), source.end(), uint8_t{7});
  std::vector<uint8_t> destination(302, 0xEE);
  CopyBytes(destination.data() + 1, source.data(), source.size());
  EXPECT_EQ(destination.front(), 0xEE);
  EXPECT_EQ(destination.back(), 0xEE);
  EXPECT_TRUE(std::equal(source.begin(), source.end(), destination.begin() + 1));
}

TEST(ZeroBytes, ZeroesTheRangeAndLeavesItsNeighbours) {
  // Length 0 leaves just the two marker bytes, which must both survive.
  for (size_t length : {0u, 1u, 97u, 300u}) {
    SCOPED_TRACE(length);
    std::vector<uint8_t> buffer(length + 2, 0xAB);
    EXPECT_EQ(ZeroBytes(buffer.data() + 1, length), buffer.data() + 1);
    EXPECT_EQ(buffer.front(), 0xAB);
    EXPECT_EQ(buffer.back(), 0xAB);
    EXPECT_TRUE(std::all_of(buffer.begin() + 1, buffer.end() - 1, [](uint8_t b) { return b == 0; }));
  }
}

}  // namespace
