// Helpers shared by the description reader, writer and value syntax.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace imagekit::description {

enum class NumberStatus { Ok, Malformed, TooLarge };

// Decimal ("42") or hexadecimal ("0x2A", "0X2a") unsigned 64-bit number, nothing around it.
NumberStatus ParseUnsigned(std::string_view text, uint64_t &value);

// "0x" and upper-case hex digits, no padding.
std::string Hex(uint64_t value);

// UTF-8 <-> UTF-16; false when the input is not well-formed (lone surrogates included).
bool Utf8ToUtf16(std::string_view text, std::u16string &out);
bool Utf16ToUtf8(std::u16string_view text, std::string &out);

// One reference token of a JSON pointer: "~" -> "~0", "/" -> "~1".
std::string PointerToken(std::string_view key);

// A name that the tool can address as SPACE.NAME and SPACE:NUMBER: [A-Za-z_][A-Za-z0-9_-]*.
bool IsIdentifier(std::string_view name);

}  // namespace imagekit::description
