// The followed-byte bitmaps of the structural check: ranges across word boundaries, ranges that the
// image sizes itself (names to their NUL, variable names to a NUL code unit of their alignment,
// SkuIdLists by their count), and the query for the first followed byte of a range.
#include "structural_check_marks.h"
#include <pcdb_format/structural_check.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace {

// Range marks carry their own length. The other three kinds give a start only, and the end is read
// from the image later, in LayOutSelfSizedRanges.
enum class Mark { Range, Ascii, Utf16, List };

struct Marked {
  Mark kind;
  uint64_t offset;
  uint64_t length = 0;  // for Range
};

// One row: image content, the marks in the order they are made, then a single query. A query
// covers offset up to but not including offset + length, so length 1 asks about one byte.
struct Case {
  const char *name;
  std::vector<std::pair<uint64_t, std::vector<uint8_t>>> bytes;  // image content, zeros elsewhere
  std::vector<Marked> marks;
  // Passed to the FollowedMarks constructor. When true, zero bytes in the ActiveSkuId field do not
  // end a name that crosses it, since a later write could make them non-zero.
  bool activeSkuHole;
  uint64_t offset, length;        // the query
  std::optional<uint64_t> first;  // its answer
};

// Four full groups of 64 bytes plus 4 bytes, so the last bitmap word is partly used. The marks and
// queries below all end before this span does.
constexpr uint64_t kSpan = 260;

// Most rows come in pairs that pin an end from both sides. A variable name at 41 has code units at
// 41, 43 and 45; the one at 45 is NUL, so byte 46 is followed and 47 is not. A SkuIdList at 80
// with count 2 takes 8 + 2 * 8 = 24 bytes, so 103 is its last byte and 104 is free. Where lists
// overlap, an id of one doubles as the count of the next: the lists at 64 and 72 end at 79 and 95.
const std::vector<Case> kCases = {
    {"a range asked just before it", {}, {{Mark::Range, 64, 64}}, false, 0, 64, std::nullopt},
    {"a range asked across its first byte", {}, {{Mark::Range, 64, 64}}, false, 63, 2, 64},
    {"a range asked just after it", {}, {{Mark::Range, 64, 64}}, false, 128, 100, std::nullopt},
    {"a range across a word boundary, asked in its second word", {}, {{Mark::Range, 60, 10}}, false, 66, 1, 66},
    {"a byte in the middle word of a three-word query", {}, {{Mark::Range, 130, 1}}, false, 5, 250, 130},
    {"a byte in the last word of a query", {}, {{Mark::Range, 250, 1}}, false, 5, 246, 250},
    {"a byte one past the last word of a query", {}, {{Mark::Range, 250, 1}}, false, 5, 245, std::nullopt},
    {"the lowest of several bytes", {}, {{Mark::Range, 200, 3}, {Mark::Range, 150, 1}}, false, 100, 150, 150},
    {"a name through its NUL", {{40, {'a', 'b', 'c', 0}}}, {{Mark::Ascii, 40}}, false, 43, 1, 43},
    {"nothing after a name's NUL", {{40, {'a', 'b', 'c', 0}}}, {{Mark::Ascii, 40}}, false, 44, 200, std::nullopt},
    {"a variable name through a NUL unit of its own alignment",
     {{41, {'A', 0, 'B', 0, 0, 0}}},
     {{Mark::Utf16, 41}},
     false,
     46,
     1,
     46},
    {"nothing after a variable name's NUL unit",
     {{41, {'A', 0, 'B', 0, 0, 0}}},
     {{Mark::Utf16, 41}},
     false,
     47,
     200,
     std::nullopt},
    {"a name across the ActiveSkuId, whose NUL SetSku may overwrite",
     {{0x10, {'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h'}}, {0x20, {'x', 0}}},
     {{Mark::Ascii, 0x10}},
     true,
     0x20,
     2,
     0x20},
    {"a name at the ActiveSkuId of an image that has none",
     {{0x10, {'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h'}}, {0x20, {'x', 0}}},
     {{Mark::Ascii, 0x10}},
     false,
     0x19,
     20,
     std::nullopt},
    {"a SkuIdList's last id", {{80, {2}}}, {{Mark::List, 80}}, false, 103, 1, 103},
    {"nothing after a SkuIdList", {{80, {2}}}, {{Mark::List, 80}}, false, 104, 100, std::nullopt},
    {"a long SkuIdList that a later, shorter one starts inside",
     {{64, {10}}, {72, {1}}},
     {{Mark::List, 64}, {Mark::List, 72}},
     false,
     151,
     1,
     151},
    {"the tail of a SkuIdList that starts inside an earlier one and runs past it",
     {{64, {1}}, {72, {2}}},
     {{Mark::List, 64}, {Mark::List, 72}},
     false,
     90,
     10,
     90},
    {"nothing after a SkuIdList that starts inside an earlier one and runs past it",
     {{64, {1}}, {72, {2}}},
     {{Mark::List, 64}, {Mark::List, 72}},
     false,
     96,
     100,
     std::nullopt},
    {"a name that starts inside another, through their NUL",
     {{40, {'a', 'b', 'c', 0}}},
     {{Mark::Ascii, 40}, {Mark::Ascii, 42}},
     false,
     43,
     1,
     43},
    {"a name after one that another starts inside",
     {{40, {'a', 'b', 'c', 0, 'x', 'y', 0}}},
     {{Mark::Ascii, 40}, {Mark::Ascii, 42}, {Mark::Ascii, 44}},
     false,
     46,
     1,
     46},
    {"nothing between two names",
     {{40, {'a', 'b', 'c', 0, 'x', 'y', 0}}},
     {{Mark::Ascii, 40}, {Mark::Ascii, 45}},
     false,
     44,
     1,
     std::nullopt},
    {"a variable name inside one of the other alignment, each to its own NUL unit",
     {{40, {'A', 0, 0, 'B', 0, 'C', 0, 0, 0}}},
     {{Mark::Utf16, 40}, {Mark::Utf16, 43}},
     false,
     48,
     1,
     48},
    {"a variable name that starts inside one of its alignment ends at the same NUL unit",
     {{40, {'A', 0, 'B', 0, 0, 0, 'C', 0, 0, 0}}},
     {{Mark::Utf16, 40}, {Mark::Utf16, 42}, {Mark::Utf16, 46}},
     false,
     49,
     1,
     49},
    {"nothing between two variable names of one alignment",
     {{40, {'A', 0, 0, 0, 0xFF, 0xFF, 'C', 0, 0, 0}}},
     {{Mark::Utf16, 40}, {Mark::Utf16, 46}},
     false,
     44,
     2,
     std::nullopt},
};

// Each row runs the full sequence on a fresh object: mark, lay out the self-sized ranges, index,
// then query. The marking calls get no image, so string and list marks have no extent until the
// layout step.
TEST(FollowedMarks, AnswerTheFirstFollowedByteOfARange) {
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> image(kSpan, 0);
    for (const auto &[at, bytes] : c.bytes) std::copy(bytes.begin(), bytes.end(), image.begin() + at);
    // The scratch starts as a non-zero pattern, so stale bits would show up as followed bytes if
    // the marks relied on the caller to clear it.
    std::vector<UINT64> scratch(StructuralScratchWords(kSpan), 0xA5A5A5A5A5A5A5A5u);
    FollowedMarks marks(scratch.data(), kSpan, c.activeSkuHole);
    for (const Marked &m : c.marks) {
      if (m.kind == Mark::Range) marks.MarkRange(m.offset, m.length);
      if (m.kind == Mark::Ascii) marks.MarkAsciiString(m.offset);
      if (m.kind == Mark::Utf16) marks.MarkUtf16String(m.offset);
      if (m.kind == Mark::List) marks.MarkSkuIdList(m.offset);
    }
    marks.LayOutSelfSizedRanges(ImageView(image.data(), image.size()));
    marks.Index();
    // A row without an answer expects the NoneFollowed sentinel instead of an offset.
    EXPECT_EQ(marks.FirstFollowed(c.offset, c.length), c.first.value_or(FollowedMarks::NoneFollowed));
  }
}

// Range marks need no layout step, so one added late takes just another Index call. Indexing twice
// must also keep what the first pass knew.
TEST(FollowedMarks, ARangeMarkedAfterTheIndexIsFoundOnceIndexedAgain) {
  std::vector<uint8_t> image(kSpan, 0);
  std::vector<UINT64> scratch(StructuralScratchWords(kSpan));
  FollowedMarks marks(scratch.data(), kSpan, FALSE);
  marks.MarkRange(10, 1);
  marks.LayOutSelfSizedRanges(ImageView(image.data(), image.size()));
  marks.Index();
  marks.MarkRange(140, 2);
  marks.Index();
  // The query covers 20 to 219, past the mark at 10, so its answer can come from the late mark
  // alone. The next query starts at 0 and must still find the early mark first.
  EXPECT_EQ(marks.FirstFollowed(20, 200), 140u);
  EXPECT_EQ(marks.FirstFollowed(0, 200), 10u);
}

}  // namespace
