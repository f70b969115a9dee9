// Numbers and Unicode text as the description and the tool read and write them.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace imagekit {

enum class NumberStatus { Ok, Malformed, TooLarge };

// Decimal ("42") or hexadecimal ("0x2A", "0X2a") unsigned 64-bit number, nothing around it.
// `value` is set only when the result is Ok.
NumberStatus ParseUnsigned(std::string_view text, uint64_t &value);

// "0x" and upper-case hex digits, no padding.
std::string Hex(uint64_t value);
// "0x" and lower-case hex digits, no padding: how the producer and the reader write offsets
// and fields in their messages.
std::string LowerHex(uint64_t value);

// "1 token", "2 tokens": the count and the noun, plural with an "s" unless the count is 1.
std::string CountText(uint64_t count, std::string_view noun);

// Bytes as two lower-case hex digits each, nothing between: JSON's "bytes" members.
std::string HexDigits(const std::vector<uint8_t> &bytes);
// The first `shown` bytes as a description's byte list: "{0x00, 0x12}".
std::string ByteListText(const std::vector<uint8_t> &bytes, size_t shown);
inline std::string ByteListText(const std::vector<uint8_t> &bytes) { return ByteListText(bytes, bytes.size()); }

// Bytes as printable ASCII: '\\' doubled, every byte outside 0x20-0x7E written \xNN. For showing
// names read from an image, which may hold any bytes; an identifier is shown unchanged.
std::string ShownAscii(std::string_view bytes);

// UTF-8 -> UTF-16; false when the input is not well-formed (overlong forms, encoded surrogates
// and code points above U+10FFFF included).
bool Utf8ToUtf16(std::string_view text, std::u16string &out);

// What UTF-16 -> UTF-8 does with a surrogate that is not part of a pair.
enum class LoneSurrogates {
  Reject,   // the conversion fails
  Replace,  // each becomes U+FFFD, for showing text that came from elsewhere
};
// UTF-16 -> UTF-8; false only when a lone surrogate is met under LoneSurrogates::Reject.
bool Utf16ToUtf8(std::u16string_view text, std::string &out, LoneSurrogates lone = LoneSurrogates::Reject);

// UTF-16 code units as firmware stores them: little-endian, followed by a NUL unit.
std::vector<uint8_t> Utf16LeWithNul(std::u16string_view text);

}  // namespace imagekit
