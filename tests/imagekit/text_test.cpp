/*
 * Checks imagekit's text conversions: parsing unsigned numbers, printing numbers and byte lists,
 * and turning UTF-16 into UTF-8. The two table-driven cases run each row under a trace, so that a
 * failure names its row. No state passes from one case to the next.
 */
#include <imagekit/text.h>

#include <gtest/gtest.h>

#include <optional>

namespace imagekit {
namespace {

// 0xFFFFFFFFFFFFFFFF is the largest value 64 bits hold, and both TooLarge rows spell 2^64, one
// past it. A bare prefix, a leading blank and a sign are malformed, not zero.
TEST(ParseUnsigned, ReadsDecimalAndHexAndTellsMalformedFromTooLarge) {
  struct Case {
    const char *text;
    NumberStatus status;
    uint64_t value;
  };
  const Case cases[] = {
      {"0", NumberStatus::Ok, 0},
      {"42", NumberStatus::Ok, 42},
      {"0x2a", NumberStatus::Ok, 0x2A},
      {"0XFFFFFFFFFFFFFFFF", NumberStatus::Ok, UINT64_MAX},
      {"18446744073709551616", NumberStatus::TooLarge, 0},
      {"0x10000000000000000", NumberStatus::TooLarge, 0},
      {"", NumberStatus::Malformed, 0},
      {"0x", NumberStatus::Malformed, 0},
      {"2a", NumberStatus::Malformed, 0},
      {" 1", NumberStatus::Malformed, 0},
      {"-1", NumberStatus::Malformed, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text);
    // No row has the value 7, so a parser that cleared or partly filled the output on failure
    // would be caught.
    uint64_t value = 7;
    EXPECT_EQ(ParseUnsigned(c.text, value), c.status);
    EXPECT_EQ(value, c.status == NumberStatus::Ok ? c.value : 7u);  // untouched unless Ok
  }
}

TEST(Hex, WritesTheDigitsWithoutPaddingInEitherCase) {
  EXPECT_EQ(Hex(0), "0x0");
  EXPECT_EQ(Hex(0x2AF), "0x2AF");
  EXPECT_EQ(LowerHex(0x2AF), "0x2af");
  EXPECT_EQ(Hex(UINT64_MAX), "0xFFFFFFFFFFFFFFFF");
}

TEST(BytesAsText, JsonDigitsAreLowerCaseAndByteListsStopWhereAsked) {
  const std::vector<uint8_t> bytes = {0x00, 0xAB, 0x7F};
  EXPECT_EQ(HexDigits(bytes), "00ab7f");
  EXPECT_EQ(HexDigits({}), "");
  EXPECT_EQ(ByteListText(bytes), "{0x00, 0xAB, 0x7F}");
  // The limit counts bytes: 2 drops the third, and 9 is more than there are and drops none.
  EXPECT_EQ(ByteListText(bytes, 2), "{0x00, 0xAB}");
  EXPECT_EQ(ByteListText(bytes, 9), "{0x00, 0xAB, 0x7F}");
  EXPECT_EQ(ByteListText({}), "{}");
}

TEST(Utf16ToUtf8, LoneSurrogatesFailOrBecomeTheReplacementCharacter) {
  struct Case {
    const char *trace;
    std::u16string text;
    std::optional<std::string> rejecting;  // nullopt: the strict conversion fails
    std::string replacing;
  };
  const Case cases[] = {
      {"a pair", u"a\U0001F600", "a\xF0\x9F\x98\x80", "a\xF0\x9F\x98\x80"},
      {"three bytes", u"\u20AC", "\xE2\x82\xAC", "\xE2\x82\xAC"},
      {"a high surrogate at the end", {u'a', char16_t(0xD800)}, std::nullopt, "a\xEF\xBF\xBD"},
      {"a low surrogate alone",
       {char16_t(0xDC00), u'b'},
       std::nullopt,
       "\xEF\xBF\xBD"
       "b"},
      {"a high surrogate before a letter",
       {char16_t(0xDBFF), u'c'},
       std::nullopt,
       "\xEF\xBF\xBD"
       "c"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.trace);
    std::string out;
    bool converted = Utf16ToUtf8(c.text, out);
    EXPECT_EQ(converted, c.rejecting.has_value());
    if (c.rejecting) {
      EXPECT_EQ(out, *c.rejecting);
    }
    // The output string is reused on purpose: a conversion that appended to it would give the text
    // of the first row twice.
    EXPECT_TRUE(Utf16ToUtf8(c.text, out, LoneSurrogates::Replace));
    EXPECT_EQ(out, c.replacing);
  }
}

}  // namespace
}  // namespace imagekit
