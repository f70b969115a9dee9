/*
 * Converts UEFI values to text and back, keeping no state between calls. Status names, GUID output
 * and number parsing go through the console core, while GUID parsing and the UTF conversions go
 * through imagekit. Attribute masks are handled here, with one table serving both directions.
 * Parsers return nullopt for input they refuse.
 */
#include "efi_text.h"

#include "console_text.h"

#include <imagekit/model.h>
#include <imagekit/text.h>
#include <pcdb_console/values.h>
#include <uefi/status_names.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <utility>

namespace pcdb::session {
namespace {

struct NamedAttribute {
  UINT32 bit;
  const char *name;
};

// Table order is the order of names in AttributesText's output; ParseAttributes accepts them in
// any order.
constexpr NamedAttribute kAttributeNames[] = {
    {EFI_VARIABLE_NON_VOLATILE, "NV"},
    {EFI_VARIABLE_BOOTSERVICE_ACCESS, "BS"},
    {EFI_VARIABLE_RUNTIME_ACCESS, "RT"},
    {EFI_VARIABLE_HARDWARE_ERROR_RECORD, "HR"},
    {EFI_VARIABLE_AUTHENTICATED_WRITE_ACCESS, "AW"},
    {EFI_VARIABLE_TIME_BASED_AUTHENTICATED_WRITE_ACCESS, "TA"},
    {EFI_VARIABLE_APPEND_WRITE, "AP"},
};

// imagekit parses the registry form; its Guid holds the 16 bytes in the standard layout, which
// EFI_GUID holds as numbers, so the fields are converted byte by byte.
EFI_GUID EfiGuid(const imagekit::Guid &guid) {
  EFI_GUID out{};
  // The first three fields are stored low byte first: bytes 78 56 34 12 give Data1 0x12345678.
  // Data4 is a plain byte array and keeps its order.
  for (size_t i = 0; i < 4; ++i) out.Data1 |= UINT32(guid.bytes[i]) << (8 * i);
  out.Data2 = UINT16(guid.bytes[4] | guid.bytes[5] << 8);
  out.Data3 = UINT16(guid.bytes[6] | guid.bytes[7] << 8);
  for (size_t i = 0; i < 8; ++i) out.Data4[i] = guid.bytes[8 + i];
  return out;
}

}  // namespace

std::string StatusName(EFI_STATUS status) {
  return ConsoleText([&](console::Writer &out) { out.Status(status); });
}

std::string GuidText(const EFI_GUID &guid) {
  return ConsoleText([&](console::Writer &out) { out.Guid(guid); });
}

std::optional<EFI_GUID> ParseGuid(std::string_view text) {
  std::optional<imagekit::Guid> guid = imagekit::Guid::parse(std::string(text));
  if (!guid) return std::nullopt;
  return EfiGuid(*guid);
}

// Comparing raw bytes works because the fields (4 + 2 + 2 + 8 bytes) leave no padding.
bool SameGuid(const EFI_GUID &a, const EFI_GUID &b) { return std::memcmp(&a, &b, sizeof(EFI_GUID)) == 0; }

std::string Utf8FromUtf16(std::u16string_view text) {
  std::string out;
  imagekit::Utf16ToUtf8(text, out, imagekit::LoneSurrogates::Replace);
  return out;
}

std::optional<std::u16string> Utf16FromUtf8(std::string_view text) {
  std::u16string out;
  if (!imagekit::Utf8ToUtf16(text, out)) return std::nullopt;
  return out;
}

std::string AttributesText(UINT32 attributes) {
  if (attributes == 0) return "0";
  std::string out;
  for (const auto &entry : kAttributeNames) {
    if ((attributes & entry.bit) == 0) continue;
    if (!out.empty()) out += '|';
    out += entry.name;
    // Clearing each named bit leaves only the unnamed ones for the hex part: 0x87 gives
    // "NV|BS|RT|0x80".
    attributes &= ~entry.bit;
  }
  if (attributes != 0) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%X", attributes);
    if (!out.empty()) out += '|';
    out += text;
  }
  return out;
}

std::optional<UINT32> ParseAttributes(std::string_view text) {
  if (auto number = ParseNumber(text)) {
    // Attributes are 32 bits wide, so a larger number is refused rather than truncated.
    if (*number > 0xFFFFFFFFu) return std::nullopt;
    return UINT32(*number);
  }
  UINT32 attributes = 0;
  while (true) {
    size_t bar = text.find('|');
    // Without a bar, substr takes the rest of the text. An empty name matches no entry, so "NV|"
    // is refused, while a repeated name just sets its bit again.
    std::string_view name = text.substr(0, bar);
    bool known = false;
    for (const auto &entry : kAttributeNames) {
      if (name == entry.name) {
        attributes |= entry.bit;
        known = true;
      }
    }
    if (!known) return std::nullopt;
    if (bar == std::string_view::npos) return attributes;
    text.remove_prefix(bar + 1);
  }
}

std::optional<uint64_t> ParseNumber(std::string_view text) {
  UINT64 value = 0;
  if (!console::ParseNumber(console::Text{text.data(), text.size()}, value)) return std::nullopt;
  return value;
}

}  // namespace pcdb::session
