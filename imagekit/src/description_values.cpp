// Values as people write them: numbers, booleans, "ascii", L"utf16" and {byte, lists}.
#include "description_internal.h"

#include <imagekit/description.h>
#include <imagekit/suggest.h>
#include <imagekit/text.h>

#include <algorithm>
#include <optional>
#include <stdexcept>

namespace imagekit {
namespace description {

// Converts single model values between the text a person writes and the little-endian bytes the
// model holds, in both directions. ParseValueText trims the text, picks a form from the value's
// type and first characters, and reports bad input through Fail as std::invalid_argument.
// FormatValueText goes the other way, choosing the most readable form that the parser accepts and
// falling back to a byte list. The quoting and unquoting helpers must agree on their escapes, or
// written text would not read back to the same bytes. Small helpers for pointer tokens,
// identifiers and enum names complete it.
std::string PointerToken(std::string_view key) {
  std::string out;
  // One pass over the input, so the "~" of an escape just written is not escaped again: "a/b~c"
  // becomes "a~1b~0c".
  for (char c : key) {
    if (c == '~') {
      out += "~0";
    } else if (c == '/') {
      out += "~1";
    } else {
      out.push_back(c);
    }
  }
  return out;
}

// ASCII letters and underscores may stand anywhere, digits and hyphens only after the first
// character: "a-1" passes, "1a", "-a" and the empty name do not.
bool IsIdentifier(std::string_view name) {
  if (name.empty()) return false;
  for (size_t i = 0; i < name.size(); ++i) {
    char c = name[i];
    bool letter = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
    bool digit = (c >= '0' && c <= '9') || c == '-';
    if (!letter && !(digit && i > 0)) return false;
  }
  return true;
}

}  // namespace description

namespace {

std::string_view Trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t' || text.front() == '\n' || text.front() == '\r'))
    text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\n' || text.back() == '\r'))
    text.remove_suffix(1);
  return text;
}

[[noreturn]] void Fail(const std::string &message) { throw std::invalid_argument(message); }

// The characters between the quotes of a string literal that starts at text[0] == '"', with the
// escapes \\ \" \n \r \t resolved.
std::string StringLiteralBody(std::string_view text) {
  // The caller guarantees the opening quote, so scanning starts at index 1. Bytes of multi-byte
  // UTF-8 characters are copied through unchanged, since they never equal a quote or a backslash.
  std::string body;
  size_t i = 1;
  for (; i < text.size() && text[i] != '"'; ++i) {
    if (text[i] != '\\') {
      body.push_back(text[i]);
      continue;
    }
    // A backslash as the last character leaves the loop with i at the end, so it is reported below
    // as a missing closing quote instead of reading past the text.
    if (++i == text.size()) break;
    switch (text[i]) {
      case '\\':
        body.push_back('\\');
        break;
      case '"':
        body.push_back('"');
        break;
      case 'n':
        body.push_back('\n');
        break;
      case 'r':
        body.push_back('\r');
        break;
      case 't':
        body.push_back('\t');
        break;
      default:
        Fail(std::string("unknown escape \\") + text[i] + " in a string (known: \\\\ \\\" \\n \\r \\t)");
    }
  }
  if (i >= text.size()) Fail("string without its closing quote");
  // The first unescaped quote has to be the last character: for "a"b the loop stops at index 2 of
  // 4 characters, and the text is refused.
  if (i + 1 != text.size()) Fail("text after the closing quote of a string");
  return body;
}

// The terminating NUL is part of the value, so "ab" gives 61 62 00 and "" gives a single zero
// byte.
std::vector<uint8_t> ParseAsciiLiteral(std::string_view text) {
  std::string body = StringLiteralBody(text);
  std::vector<uint8_t> bytes;
  for (char c : body) {
    // The cast matters where char is signed: a byte of 0x80 or more would otherwise compare as
    // negative and pass.
    if (uint8_t(c) >= 0x80) Fail("non-ASCII character in an ASCII string (write L\"...\" or a byte list)");
    bytes.push_back(uint8_t(c));
  }
  bytes.push_back(0);
  return bytes;
}

// Takes the literal without its L prefix, which ParseValueText has already cut off.
std::vector<uint8_t> ParseUtf16Literal(std::string_view text) {
  std::u16string units;
  if (!Utf8ToUtf16(StringLiteralBody(text), units)) Fail("string is not well-formed UTF-8");
  return Utf16LeWithNul(units);
}

std::vector<uint8_t> ParseByteList(std::string_view text) {
  // The caller has checked that the text starts with a brace, so back() is valid here, and a lone
  // "{" fails because its last character is not "}".
  if (text.back() != '}') Fail("byte list without its closing brace");
  std::string_view inside = Trim(text.substr(1, text.size() - 2));
  std::vector<uint8_t> bytes;
  if (inside.empty()) return bytes;
  while (true) {
    size_t comma = inside.find(',');
    // Without a further comma the count is npos, and substr then takes all that remains as the
    // last item.
    std::string_view item = Trim(inside.substr(0, comma));
    uint64_t value = 0;
    NumberStatus status = ParseUnsigned(item, value);
    if (status == NumberStatus::Malformed) Fail("malformed byte \"" + std::string(item) + "\" in a byte list");
    if (status == NumberStatus::TooLarge || value > 0xFF)
      Fail("byte " + std::string(item) + " in a byte list is above 0xFF");
    bytes.push_back(uint8_t(value));
    if (comma == std::string_view::npos) break;
    inside.remove_prefix(comma + 1);
  }
  return bytes;
}

// "{1, 0x2}" after UINT16, UINT32 or UINT64: each element little-endian at the width.
std::vector<uint8_t> ParseNumberArray(std::string_view text, const char *name, unsigned width) {
  // The text can be empty when only the type name was written, so this is tested before front()
  // and back().
  if (text.empty() || text.front() != '{' || text.back() != '}')
    Fail(std::string("an array is ") + name + " {1, 2}: its elements in braces");
  std::string_view inside = Trim(text.substr(1, text.size() - 2));
  std::vector<uint8_t> bytes;
  while (!inside.empty()) {
    size_t comma = inside.find(',');
    std::string_view item = Trim(inside.substr(0, comma));
    uint64_t value = 0;
    NumberStatus status = ParseUnsigned(item, value);
    if (status == NumberStatus::Malformed)
      Fail("malformed element \"" + std::string(item) + "\" in a " + name + " array");
    // The width test comes first because shifting a 64-bit value by 64 is undefined; at width 8
    // only TooLarge can refuse. For UINT16, 0x1FFFF >> 16 is 1, so it does not fit.
    if (status == NumberStatus::TooLarge || (width < 8 && value >> (8 * width) != 0))
      Fail("element " + std::string(item) + " does not fit " + name);
    // Lowest byte first: UINT16 {0x1234} appends 34 12.
    for (unsigned i = 0; i < width; ++i) bytes.push_back(uint8_t(value >> (8 * i)));
    if (comma == std::string_view::npos) break;
    inside.remove_prefix(comma + 1);
  }
  return bytes;
}

bool PrintableAscii(uint32_t c) { return c >= 0x20 && c < 0x7F; }

// The control characters a string literal writes as escapes.
bool EscapedControl(uint32_t c) { return c == '\t' || c == '\n' || c == '\r'; }

// A code point that reads as text: no controls (C0 but the escaped ones, DEL, C1), no
// private-use or noncharacter code points, no replacement character.
bool PrintableCodePoint(uint32_t c) {
  if (c < 0x80) return PrintableAscii(c) || EscapedControl(c);
  if (c < 0xA0) return false;
  if (c >= 0xE000 && c <= 0xF8FF) return false;
  if (c >= 0xFDD0 && c <= 0xFDEF) return false;
  // The mask ignores the plane and the lowest bit, so it catches the last two code points of each
  // plane, such as 0xFFFF and 0x1FFFE.
  if ((c & 0xFFFE) == 0xFFFE || c == 0xFFFD) return false;
  if (c >= 0xF0000) return false;  // the supplementary private-use planes
  return true;
}

// The inverse of StringLiteralBody: the escapes written here must be ones it resolves. Other
// characters pass unchanged, which relies on the callers having ruled out the remaining control
// characters.
std::string QuoteBody(std::string_view body) {
  std::string out;
  for (char c : body) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        out.push_back(c);
    }
  }
  return out;
}

// The text of UTF-16 units, when every code point is printable and at least one is printable
// ASCII: a binary table that happens to end in a zero pair (a MAC address, a CJK-looking run of
// numbers) stays a byte list.
std::optional<std::string> Utf16Text(const std::u16string &units) {
  bool ascii = false;
  for (size_t i = 0; i < units.size(); ++i) {
    uint32_t c = units[i];
    if (c >= 0xD800 && c < 0xDC00 && i + 1 < units.size() && units[i + 1] >= 0xDC00 && units[i + 1] < 0xE000) {
      // Joins a surrogate pair and steps over its second unit: D83D DE00 gives 0x10000 + (0x3D <<
      // 10) + 0x200 = 0x1F600.
      c = 0x10000 + ((c - 0xD800) << 10) + (units[++i] - 0xDC00);
    } else if (c >= 0xD800 && c < 0xE000) {
      // A surrogate without its partner has no UTF-8 form, so the bytes cannot be shown as text.
      return std::nullopt;
    }
    // A zero unit also fails here, so units with an embedded NUL never become text.
    if (!PrintableCodePoint(c)) return std::nullopt;
    ascii = ascii || PrintableAscii(c);
  }
  std::string text;
  if (!ascii || !Utf16ToUtf8(units, text)) return std::nullopt;
  return text;
}

// The length of printable ASCII text and its NUL at the start of `bytes`, when only zero bytes
// follow; 0 otherwise. A line feed or tab alone is not text ({0x0A, 0x00} is a number more likely
// than a line), nor is an empty string (it is shown as the byte it is).
size_t AsciiTextLength(const std::vector<uint8_t> &bytes) {
  size_t nul = 0;
  bool printable = false;
  for (; nul < bytes.size() && bytes[nul] != 0; ++nul) {
    if (!PrintableAscii(bytes[nul]) && !EscapedControl(bytes[nul])) return 0;
    printable = printable || PrintableAscii(bytes[nul]);
  }
  if (nul == bytes.size() || !printable) return 0;
  bool zeros = std::all_of(bytes.begin() + ptrdiff_t(nul), bytes.end(), [](uint8_t b) { return b == 0; });
  return zeros ? nul + 1 : 0;
}

// The UTF-16 units before the first NUL unit, when only zero bytes follow it.
std::optional<std::u16string> TerminatedUnits(const std::vector<uint8_t> &bytes) {
  std::u16string units;
  for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
    char16_t unit = char16_t(bytes[i] | (bytes[i + 1] << 8));
    if (unit != 0) {
      units.push_back(unit);
      continue;
    }
    bool zeros = std::all_of(bytes.begin() + ptrdiff_t(i), bytes.end(), [](uint8_t b) { return b == 0; });
    if (!zeros || units.empty()) return std::nullopt;
    return units;
  }
  return std::nullopt;
}

}  // namespace

// These names go into the written description as well as into error messages, so changing one
// changes the format. The "?" is reached only by a value outside the enumerators.
const char *ValueTypeName(ValueType type) {
  switch (type) {
    case ValueType::Uint8:
      return "UINT8";
    case ValueType::Uint16:
      return "UINT16";
    case ValueType::Uint32:
      return "UINT32";
    case ValueType::Uint64:
      return "UINT64";
    case ValueType::Boolean:
      return "BOOLEAN";
    case ValueType::Pointer:
      return "VOID*";
  }
  return "?";
}

const char *StorageName(Storage storage) {
  switch (storage) {
    case Storage::Data:
      return "data";
    case Storage::String:
      return "string";
    case Storage::Vpd:
      return "vpd";
    case Storage::Hii:
      return "hii";
    case Storage::HiiString:
      return "hii-string";
  }
  return "?";
}

const char *PhaseName(Phase phase) { return phase == Phase::Pei ? "PEI" : "DXE"; }

namespace {

bool AllOf(std::string_view text, std::string_view characters) {
  return !text.empty() && text.find_first_not_of(characters) == std::string_view::npos;
}

// Why `text` is not a number, for the typos people make: a minus sign, a fraction or an exponent,
// hex without its 0x. Empty when it is none of those.
std::string NotANumberBecause(std::string_view text) {
  const std::string written(text);
  const std::string_view digits = "0123456789";
  if (text.size() > 1 && text[0] == '-' && AllOf(text.substr(1, 1), digits)) return "a value must not be negative";
  const size_t point = text.find('.');
  if (point != std::string_view::npos && AllOf(text.substr(0, point), digits) &&
      (point + 1 == text.size() || AllOf(text.substr(point + 1), digits)))
    return written + " is not an integer: a value is a whole number, 42 or 0x2A";
  const size_t e = text.find_first_of("eE");
  if (e != std::string_view::npos && AllOf(text.substr(0, e), digits)) {
    std::string_view exponent = text.substr(e + 1);
    if (!exponent.empty() && (exponent[0] == '+' || exponent[0] == '-')) exponent.remove_prefix(1);
    if (AllOf(exponent, digits))
      return written + " is not an integer (an exponent): write the whole number" +
             (exponent.size() + 1 == text.size() - e ? ", or 0x" + written + " for hex" : std::string());
  }
  if (AllOf(text, "0123456789abcdefABCDEF") && text.find_first_of(digits) != std::string_view::npos)
    return Quoted(written) + " is not a number: hex needs 0x (0x" + written + ")";
  return "";
}

// Text that was meant as an ASCII string but lost its quotes (the shell or JSON took them).
bool LooksLikeUnquotedText(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text) {
    if (uint8_t(c) < 0x20 || uint8_t(c) >= 0x7F || c == '"' || c == '{' || c == '}') return false;
  }
  return true;
}

}  // namespace

std::vector<uint8_t> ParseValueText(std::string_view text, ValueType type) {
  text = Trim(text);
  if (type == ValueType::Pointer) {
    if (text.size() >= 2 && text[0] == 'L' && text[1] == '"') return ParseUtf16Literal(text.substr(1));
    if (!text.empty() && text[0] == '"') return ParseAsciiLiteral(text);
    if (!text.empty() && text[0] == '{') return ParseByteList(text);
    if (std::optional<Guid> guid = Guid::parse(std::string(text))) return {guid->bytes.begin(), guid->bytes.end()};
    for (auto [name, width] : {std::pair{"UINT16", 2u}, {"UINT32", 4u}, {"UINT64", 8u}}) {
      std::string_view prefix(name);
      if (text.substr(0, prefix.size()) == prefix)
        return ParseNumberArray(Trim(text.substr(prefix.size())), name, width);
    }
    if (LooksLikeUnquotedText(text))
      Fail("a string keeps its quotes: " + Quoted("\"" + std::string(text) + "\"") + " in a description, '\"" +
           std::string(text) + "\"' on a command line (or a byte list {0x01, 0x02})");
    Fail(
        "a VOID* value is \"ascii\", L\"utf16\", a byte list {0x01, 0x02}, a GUID or an array UINT16 {1, 2} "
        "(UINT32, UINT64)");
  }
  uint64_t value = 0;
  if (type == ValueType::Boolean && (text == "true" || text == "TRUE")) {
    value = 1;
  } else if (type == ValueType::Boolean && (text == "false" || text == "FALSE")) {
    value = 0;
  } else {
    NumberStatus status = ParseUnsigned(text, value);
    if (status == NumberStatus::Malformed) {
      if (std::string reason = NotANumberBecause(text); !reason.empty()) Fail(reason);
      Fail(type == ValueType::Boolean ? "a BOOLEAN value is true, false or a byte value"
                                      : std::string("a ") + ValueTypeName(type) + " value is a number");
    }
    unsigned width = ValueWidth(type);
    if (status == NumberStatus::TooLarge || (width < 8 && value >> (8 * width) != 0))
      Fail("value " + std::string(text) + " does not fit " + ValueTypeName(type));
  }
  std::vector<uint8_t> bytes(ValueWidth(type));
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = uint8_t(value >> (8 * i));
  return bytes;
}

TextReading ReadText(const std::vector<uint8_t> &bytes) {
  TextReading reading;
  const size_t ascii = AsciiTextLength(bytes);
  std::optional<std::u16string> units = TerminatedUnits(bytes);
  std::optional<std::string> utf16 = units ? Utf16Text(*units) : std::nullopt;
  if (utf16) {
    // Where the ASCII reading holds too, the UTF-16 one pairs ASCII bytes into other scripts'
    // characters; only a lone ASCII character that fills the value exactly is UTF-16.
    bool lone = std::all_of(units->begin(), units->end(), [](char16_t c) { return c < 0x80; });
    size_t length = 2 * units->size() + 2;
    if (ascii == 0 || (lone && length == bytes.size())) {
      reading.encoding = TextEncoding::Utf16;
      reading.length = length;
      reading.literal = "L\"" + QuoteBody(*utf16) + "\"";
      return reading;
    }
  }
  if (ascii != 0) {
    reading.encoding = TextEncoding::Ascii;
    reading.length = ascii;
    reading.literal = "\"" + QuoteBody(std::string(bytes.begin(), bytes.begin() + ptrdiff_t(ascii - 1))) + "\"";
  }
  return reading;
}

std::string FormatValueText(const std::vector<uint8_t> &bytes, ValueType type) {
  if (type != ValueType::Pointer) {
    uint64_t value = 0;
    for (size_t i = bytes.size(); i-- > 0;) value = (value << 8) | bytes[i];
    if (type == ValueType::Boolean && value <= 1) return value ? "true" : "false";
    return value < 10 ? std::to_string(value) : Hex(value);
  }
  // A description has no way to write padding after a string: padded text is a byte list.
  TextReading reading = ReadText(bytes);
  if (reading.encoding != TextEncoding::None && reading.length == bytes.size()) return reading.literal;
  return ByteListText(bytes);
}

std::string FormatTokenValueText(const Token &token, const std::vector<uint8_t> &bytes) {
  if (token.type == ValueType::Pointer && token.storage == Storage::Vpd) {
    TextReading reading = ReadText(bytes);
    if (reading.encoding != TextEncoding::None) return reading.literal;
  }
  return FormatValueText(bytes, token.type);
}

}  // namespace imagekit
