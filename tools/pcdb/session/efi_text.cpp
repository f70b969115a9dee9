#include "efi_text.h"

#include <imagekit/text.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <utility>

namespace pcdb::session {
namespace {

struct NamedStatus {
  EFI_STATUS status;
  const char *name;
};

constexpr NamedStatus kStatusNames[] = {
    {EFI_SUCCESS, "EFI_SUCCESS"},
    {EFI_LOAD_ERROR, "EFI_LOAD_ERROR"},
    {EFI_INVALID_PARAMETER, "EFI_INVALID_PARAMETER"},
    {EFI_UNSUPPORTED, "EFI_UNSUPPORTED"},
    {EFI_BAD_BUFFER_SIZE, "EFI_BAD_BUFFER_SIZE"},
    {EFI_BUFFER_TOO_SMALL, "EFI_BUFFER_TOO_SMALL"},
    {EFI_NOT_READY, "EFI_NOT_READY"},
    {EFI_DEVICE_ERROR, "EFI_DEVICE_ERROR"},
    {EFI_WRITE_PROTECTED, "EFI_WRITE_PROTECTED"},
    {EFI_OUT_OF_RESOURCES, "EFI_OUT_OF_RESOURCES"},
    {EFI_VOLUME_CORRUPTED, "EFI_VOLUME_CORRUPTED"},
    {EFI_VOLUME_FULL, "EFI_VOLUME_FULL"},
    {EFI_NO_MEDIA, "EFI_NO_MEDIA"},
    {EFI_MEDIA_CHANGED, "EFI_MEDIA_CHANGED"},
    {EFI_NOT_FOUND, "EFI_NOT_FOUND"},
    {EFI_ACCESS_DENIED, "EFI_ACCESS_DENIED"},
    {EFI_NO_RESPONSE, "EFI_NO_RESPONSE"},
    {EFI_NO_MAPPING, "EFI_NO_MAPPING"},
    {EFI_TIMEOUT, "EFI_TIMEOUT"},
    {EFI_NOT_STARTED, "EFI_NOT_STARTED"},
    {EFI_ALREADY_STARTED, "EFI_ALREADY_STARTED"},
    {EFI_ABORTED, "EFI_ABORTED"},
    {EFI_ICMP_ERROR, "EFI_ICMP_ERROR"},
    {EFI_TFTP_ERROR, "EFI_TFTP_ERROR"},
    {EFI_PROTOCOL_ERROR, "EFI_PROTOCOL_ERROR"},
    {EFI_INCOMPATIBLE_VERSION, "EFI_INCOMPATIBLE_VERSION"},
    {EFI_SECURITY_VIOLATION, "EFI_SECURITY_VIOLATION"},
    {EFI_CRC_ERROR, "EFI_CRC_ERROR"},
    {EFI_END_OF_MEDIA, "EFI_END_OF_MEDIA"},
    {EFI_END_OF_FILE, "EFI_END_OF_FILE"},
    {EFI_INVALID_LANGUAGE, "EFI_INVALID_LANGUAGE"},
    {EFI_COMPROMISED_DATA, "EFI_COMPROMISED_DATA"},
};

struct NamedAttribute {
  UINT32 bit;
  const char *name;
};

constexpr NamedAttribute kAttributeNames[] = {
    {EFI_VARIABLE_NON_VOLATILE, "NV"},
    {EFI_VARIABLE_BOOTSERVICE_ACCESS, "BS"},
    {EFI_VARIABLE_RUNTIME_ACCESS, "RT"},
    {EFI_VARIABLE_HARDWARE_ERROR_RECORD, "HR"},
    {EFI_VARIABLE_AUTHENTICATED_WRITE_ACCESS, "AW"},
    {EFI_VARIABLE_TIME_BASED_AUTHENTICATED_WRITE_ACCESS, "TA"},
    {EFI_VARIABLE_APPEND_WRITE, "AP"},
};

std::optional<unsigned> HexDigit(char c) {
  if (c >= '0' && c <= '9') return unsigned(c - '0');
  if (c >= 'a' && c <= 'f') return unsigned(c - 'a' + 10);
  if (c >= 'A' && c <= 'F') return unsigned(c - 'A' + 10);
  return std::nullopt;
}

}  // namespace

std::string StatusName(EFI_STATUS status) {
  for (const auto &entry : kStatusNames) {
    if (entry.status == status) return entry.name;
  }
  char text[24];
  std::snprintf(text, sizeof text, "0x%016llX", static_cast<unsigned long long>(status));
  return text;
}

std::string GuidText(const EFI_GUID &guid) {
  char text[37];
  std::snprintf(text, sizeof text, "%08x-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x", guid.Data1, guid.Data2,
                guid.Data3, guid.Data4[0], guid.Data4[1], guid.Data4[2], guid.Data4[3], guid.Data4[4],
                guid.Data4[5], guid.Data4[6], guid.Data4[7]);
  return text;
}

std::optional<EFI_GUID> ParseGuid(std::string_view text) {
  // Positions of the hex digit pairs of each field in "xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx".
  if (text.size() != 36 || text[8] != '-' || text[13] != '-' || text[18] != '-' || text[23] != '-') {
    return std::nullopt;
  }
  auto field = [&](size_t start, size_t digits) -> std::optional<uint64_t> {
    uint64_t value = 0;
    for (size_t i = 0; i < digits; ++i) {
      auto digit = HexDigit(text[start + i]);
      if (!digit) return std::nullopt;
      value = value << 4 | *digit;
    }
    return value;
  };
  EFI_GUID guid{};
  auto data1 = field(0, 8), data2 = field(9, 4), data3 = field(14, 4);
  if (!data1 || !data2 || !data3) return std::nullopt;
  guid.Data1 = UINT32(*data1);
  guid.Data2 = UINT16(*data2);
  guid.Data3 = UINT16(*data3);
  constexpr size_t kBytePositions[8] = {19, 21, 24, 26, 28, 30, 32, 34};
  for (size_t i = 0; i < 8; ++i) {
    auto byte = field(kBytePositions[i], 2);
    if (!byte) return std::nullopt;
    guid.Data4[i] = UINT8(*byte);
  }
  return guid;
}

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
    if (*number > 0xFFFFFFFFu) return std::nullopt;
    return UINT32(*number);
  }
  UINT32 attributes = 0;
  while (true) {
    size_t bar = text.find('|');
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
  uint64_t value = 0;
  if (imagekit::ParseUnsigned(text, value) != imagekit::NumberStatus::Ok) return std::nullopt;
  return value;
}

}  // namespace pcdb::session
