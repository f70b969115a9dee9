// The bounded ASCII routines behind the token names.
#include "catalogue/ascii_string.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>
#include <string_view>

namespace {

using namespace std::string_view_literals;

// As a size limit, 0 switches the limit off: a destination of 5 bytes passes with it but is
// refused with a limit of 4.
constexpr UINTN kNoLimit = 0;

struct AppendCase {
  const char *what;
  std::string_view initial;  // the buffer's first bytes before the call; zeros follow up to the size
  // Counts the bytes offered to the routine, room for the NUL included.
  UINTN destinationSize;
  const char *source;  // nullptr: NULL; "@n": a pointer n bytes into the destination buffer
  UINTN sizeLimit;
  bool nullDestination;
  EFI_STATUS expected;
  const char *result;  // the destination string afterwards
};

// Several cases break two rules at once, and the status shows which check comes first. "abcdef" in
// 6 bytes has no NUL and exceeds the limit of 4, and the limit wins.
TEST(AppendStringWithinLimit, ChecksItsArgumentsInOrderAndWritesNothingWhenOneFails) {
  // "ab" plus "cd" plus NUL takes 5 bytes: it fits in 5 and fails in 4. In the last two cases the
  // string_view literals keep their embedded NULs. "xy" needs 5 of 8 bytes, so only the overlap
  // can refuse it; "wxyz" needs 7 of 6, so the size does.
  const AppendCase cases[] = {
      {"empty source into a one-byte buffer", "", 1, "", kNoLimit, false, EFI_SUCCESS, ""},
      {"one-byte source into a one-byte buffer", "", 1, "a", kNoLimit, false, EFI_BUFFER_TOO_SMALL, ""},
      {"appends after the string already there", "ab", 5, "cd", kNoLimit, false, EFI_SUCCESS, "abcd"},
      {"source and NUL one byte too long", "ab", 4, "cd", kNoLimit, false, EFI_BUFFER_TOO_SMALL, "ab"},
      {"NULL destination", "", 4, "a", kNoLimit, true, EFI_INVALID_PARAMETER, ""},
      {"NULL source", "", 4, nullptr, kNoLimit, false, EFI_INVALID_PARAMETER, ""},
      {"size one above the limit", "", 5, "a", 4, false, EFI_INVALID_PARAMETER, ""},
      {"size at the limit", "", 4, "abc", 4, false, EFI_SUCCESS, "abc"},
      {"limit checked before the missing NUL", "abcdef", 6, "x", 4, false, EFI_INVALID_PARAMETER, "abcdef"},
      {"size 0 refused before the missing-NUL check", "", 0, "a", kNoLimit, false, EFI_INVALID_PARAMETER, ""},
      {"no NUL inside the destination", "abc", 3, "d", kNoLimit, false, EFI_BAD_BUFFER_SIZE, "abc"},
      {"source inside the destination buffer", "ab\0\0xy"sv, 8, "@4", kNoLimit, false, EFI_ACCESS_DENIED, "ab"},
      {"too-long source inside the buffer: size before overlap", "ab\0\0wxyz"sv, 6, "@4", kNoLimit, false,
       EFI_BUFFER_TOO_SMALL, "ab"},
  };
  for (const AppendCase &c : cases) {
    SCOPED_TRACE(c.what);
    // Sentinel bytes past the destination size show any write outside it.
    std::array<char, 32> buffer;
    buffer.fill('\xff');
    std::memcpy(buffer.data(), c.initial.data(), c.initial.size());
    // These zeros end the initial string. Where it fills the whole size, as "abc" does in 3 bytes,
    // none is written and the destination has no NUL.
    for (size_t i = c.initial.size(); i < c.destinationSize; ++i) buffer[i] = '\0';
    const CHAR8 *source = c.source;
    // The offset is a single digit, so "@4" points at buffer byte 4.
    if (c.source != nullptr && c.source[0] == '@') source = buffer.data() + (c.source[1] - '0');
    const std::array<char, 32> before = buffer;

    EFI_STATUS status =
        AppendStringWithinLimit(c.nullDestination ? nullptr : buffer.data(), c.destinationSize, source, c.sizeLimit);

    EXPECT_EQ(status, c.expected);
    // The length is bounded because a destination without a NUL runs straight into the sentinel
    // bytes.
    EXPECT_EQ(std::string(buffer.data(), strnlen(buffer.data(), c.destinationSize)), c.result);
    // The whole array is compared, so a partial copy behind an unchanged string would show as
    // well.
    if (status != EFI_SUCCESS) {
      EXPECT_EQ(buffer, before);
    }
    for (size_t i = c.destinationSize; i < buffer.size(); ++i) ASSERT_EQ(buffer[i], before[i]) << "byte " << i;
  }
}

// Ranges exclude their end, so 0..8 and 8..12 only touch. With equal starts one non-empty range is
// enough for true, even though the other is empty.
TEST(RangesOverlap, SharesAByteExactlyWhenTheRangesMeet) {
  // Bases are offsets into one array, so the pointers compared belong to the same object.
  static char area[64];
  struct Case {
    const char *what;
    UINTN base1, size1, base2, size2;
    bool overlap;
  } cases[] = {
      {"first ends where second begins", 0, 8, 8, 4, false},
      {"first reaches one byte into second", 0, 9, 8, 4, true},
      {"second ends where first begins", 8, 4, 0, 8, false},
      {"second reaches one byte into first", 8, 4, 0, 9, true},
      {"one inside the other", 0, 32, 4, 2, true},
      {"same start, both empty", 4, 0, 4, 0, false},
      {"same start, first empty", 4, 0, 4, 1, true},
      {"same start, second empty", 4, 1, 4, 0, true},
      {"empty first range before the second", 0, 0, 1, 4, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(RangesOverlap(area + c.base1, c.size1, area + c.base2, c.size2), c.overlap);
  }
}

}  // namespace
