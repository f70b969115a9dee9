// Numbers and Unicode text as the description and the tool read and write them.
#include <imagekit/text.h>

namespace imagekit {
namespace {

// Appends the shortest encoding and leaves what is already in out. The point is not checked here:
// the caller must pass at most 0x10FFFF and no surrogate, which Utf16ToUtf8 ensures. 0xE9 takes
// the second branch and becomes C3 A9.
void AppendUtf8(uint32_t point, std::string &out) {
  if (point < 0x80) {
    out.push_back(char(point));
  } else if (point < 0x800) {
    out.push_back(char(0xC0 | (point >> 6)));
    out.push_back(char(0x80 | (point & 0x3F)));
  } else if (point < 0x10000) {
    out.push_back(char(0xE0 | (point >> 12)));
    out.push_back(char(0x80 | ((point >> 6) & 0x3F)));
    out.push_back(char(0x80 | (point & 0x3F)));
  } else {
    out.push_back(char(0xF0 | (point >> 18)));
    out.push_back(char(0x80 | ((point >> 12) & 0x3F)));
    out.push_back(char(0x80 | ((point >> 6) & 0x3F)));
    out.push_back(char(0x80 | (point & 0x3F)));
  }
}

// Digits come out lowest first, so the string is built backwards and turned round at the end. The
// loop tests after its first pass, which makes 0 read "0x0" rather than a bare prefix.
std::string HexWithDigits(uint64_t value, const char *digits) {
  std::string reversed;
  do {
    reversed.push_back(digits[value & 0xF]);
    value >>= 4;
  } while (value != 0);
  return "0x" + std::string(reversed.rbegin(), reversed.rend());
}

}  // namespace

// Writes value only on Ok; after either failure the caller's variable holds what it held before.
NumberStatus ParseUnsigned(std::string_view text, uint64_t &value) {
  unsigned base = 10;
  // A prefix needs at least one character after it: a bare "0x" stays decimal and is Malformed at
  // its 'x'.
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    base = 16;
    text.remove_prefix(2);
  }
  if (text.empty()) return NumberStatus::Malformed;
  uint64_t result = 0;
  bool tooLarge = false;
  for (char c : text) {
    unsigned digit;
    if (c >= '0' && c <= '9') {
      digit = unsigned(c - '0');
    } else if (base == 16 && c >= 'a' && c <= 'f') {
      digit = unsigned(c - 'a' + 10);
    } else if (base == 16 && c >= 'A' && c <= 'F') {
      digit = unsigned(c - 'A' + 10);
    } else {
      return NumberStatus::Malformed;
    }
    // After an overflow the scan goes on, because a bad character further along must still win:
    // twenty-five nines followed by 'z' are Malformed, not TooLarge. The wrapped result is never
    // handed out.
    if (__builtin_mul_overflow(result, base, &result) || __builtin_add_overflow(result, digit, &result)) {
      tooLarge = true;
    }
  }
  if (tooLarge) return NumberStatus::TooLarge;
  value = result;
  return NumberStatus::Ok;
}

std::string Hex(uint64_t value) { return HexWithDigits(value, "0123456789ABCDEF"); }

std::string LowerHex(uint64_t value) { return HexWithDigits(value, "0123456789abcdef"); }

// Only a count of exactly 1 drops the "s", so zero reads as a plural. The plural is the noun plus
// "s", which rules out irregular nouns.
std::string CountText(uint64_t count, std::string_view noun) {
  return std::to_string(count) + " " + std::string(noun) + (count == 1 ? "" : "s");
}

std::string ShownAscii(std::string_view bytes) {
  static constexpr char Digits[] = "0123456789abcdef";
  std::string text;
  for (char c : bytes) {
    const auto byte = static_cast<unsigned char>(c);
    // Doubling the backslash keeps the text unambiguous: a literal \x41 in the input cannot be
    // mistaken for an escaped byte.
    if (byte == '\\') {
      text += "\\\\";
    } else if (byte >= 0x20 && byte < 0x7F) {
      text.push_back(c);
    } else {
      text += {'\\', 'x', Digits[byte >> 4], Digits[byte & 0xF]};
    }
  }
  return text;
}

std::string HexDigits(const std::vector<uint8_t> &bytes) {
  static constexpr char Digits[] = "0123456789abcdef";
  std::string text;
  text.reserve(2 * bytes.size());
  for (uint8_t byte : bytes) {
    text.push_back(Digits[byte >> 4]);
    text.push_back(Digits[byte & 0xF]);
  }
  return text;
}

// Lists at most shown bytes and gives no sign that more were left out, so a caller that cuts the
// list must say so itself.
std::string ByteListText(const std::vector<uint8_t> &bytes, size_t shown) {
  static constexpr char Digits[] = "0123456789ABCDEF";
  std::string text = "{";
  for (size_t i = 0; i < shown && i < bytes.size(); ++i) {
    if (i) text += ", ";
    text += "0x";
    text.push_back(Digits[bytes[i] >> 4]);
    text.push_back(Digits[bytes[i] & 0xF]);
  }
  return text + "}";
}

// On false, out keeps the units converted before the bad sequence, so callers must not use it
// then.
bool Utf8ToUtf16(std::string_view text, std::u16string &out) {
  out.clear();
  for (size_t i = 0; i < text.size();) {
    auto byte = uint8_t(text[i]);
    uint32_t point;
    size_t length;
    if (byte < 0x80) {
      point = byte;
      length = 1;
    } else if ((byte & 0xE0) == 0xC0) {
      point = byte & 0x1F;
      length = 2;
    } else if ((byte & 0xF0) == 0xE0) {
      point = byte & 0x0F;
      length = 3;
    } else if ((byte & 0xF8) == 0xF0) {
      point = byte & 0x07;
      length = 4;
    } else {
      return false;
    }
    // i is below the size here, so the subtraction cannot wrap, and the check keeps text[i + k]
    // inside the view.
    if (text.size() - i < length) return false;
    for (size_t k = 1; k < length; ++k) {
      auto next = uint8_t(text[i + k]);
      if ((next & 0xC0) != 0x80) return false;
      point = (point << 6) | (next & 0x3F);
    }
    // Indexed by sequence length, the least point that needs that many bytes. C0 80 decodes to 0,
    // below 0x80, and is refused as overlong.
    static const uint32_t smallest[] = {0, 0, 0x80, 0x800, 0x10000};
    if (point < smallest[length] || point > 0x10FFFF || (point >= 0xD800 && point <= 0xDFFF)) return false;
    if (point >= 0x10000) {
      // U+1F600 leaves 0xF600, whose upper ten bits give D83D and lower ten DE00.
      point -= 0x10000;
      out.push_back(char16_t(0xD800 + (point >> 10)));
      out.push_back(char16_t(0xDC00 + (point & 0x3FF)));
    } else {
      out.push_back(char16_t(point));
    }
    i += length;
  }
  return true;
}

bool Utf16ToUtf8(std::u16string_view text, std::string &out, LoneSurrogates lone) {
  out.clear();
  for (size_t i = 0; i < text.size(); ++i) {
    uint32_t point = text[i];
    // The bounds test comes before text[i + 1] is read; a high surrogate at the very end falls
    // through to the lone case.
    if (point >= 0xD800 && point <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
      point = 0x10000 + ((point - 0xD800) << 10) + (text[i + 1] - 0xDC00);
      ++i;
    } else if (point >= 0xD800 && point <= 0xDFFF) {
      if (lone == LoneSurrogates::Reject) return false;
      point = 0xFFFD;
    }
    AppendUtf8(point, out);
  }
  return true;
}

// Low byte first whatever the host's byte order, then a two-byte NUL: "OK" becomes 4F 00 4B 00 00
// 00.
std::vector<uint8_t> Utf16LeWithNul(std::u16string_view text) {
  std::vector<uint8_t> bytes;
  bytes.reserve(2 * text.size() + 2);
  for (char16_t unit : text) {
    bytes.push_back(static_cast<uint8_t>(unit & 0xFF));
    bytes.push_back(static_cast<uint8_t>(unit >> 8));
  }
  bytes.push_back(0);
  bytes.push_back(0);
  return bytes;
}

}  // namespace imagekit
