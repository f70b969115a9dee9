/*
 * Compares GUIDs byte by byte and converts them to and from the 36-character dashed text form.
 * Printing gives lower case, while parsing takes either case and refuses braces or spaces.
 */
#include <hostfw/guid_text.h>

#include <cstdio>
#include <cstring>

namespace hostfw {

bool sameGuid(const EFI_GUID &a, const EFI_GUID &b) { return std::memcmp(&a, &b, sizeof(EFI_GUID)) == 0; }

std::string guidText(const EFI_GUID &g) {
  // Room for 32 digits, 4 dashes and the terminator.
  char text[37];
  std::snprintf(text, sizeof text, "%08x-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x", g.Data1, g.Data2, g.Data3,
                g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6], g.Data4[7]);
  return text;
}

std::optional<EFI_GUID> parseGuid(std::string_view text) {
  if (text.size() != 36) return std::nullopt;
  // A length of 36 with dashes in four fixed places leaves exactly 32 digits, so a text that
  // passes the loop fills the whole array.
  uint8_t nibbles[32];
  size_t count = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      if (c != '-') return std::nullopt;
      continue;
    }
    if (c >= '0' && c <= '9')
      nibbles[count++] = uint8_t(c - '0');
    else if (c >= 'a' && c <= 'f')
      nibbles[count++] = uint8_t(c - 'a' + 10);
    else if (c >= 'A' && c <= 'F')
      nibbles[count++] = uint8_t(c - 'A' + 10);
    else
      return std::nullopt;
  }
  // Joins digits with the most significant first: 1, a, 2, b become 0x1a2b.
  auto field = [&](size_t first, size_t digits) {
    uint64_t value = 0;
    for (size_t i = 0; i < digits; ++i) value = (value << 4) | nibbles[first + i];
    return value;
  };
  EFI_GUID guid;
  guid.Data1 = uint32_t(field(0, 8));
  guid.Data2 = uint16_t(field(8, 4));
  guid.Data3 = uint16_t(field(12, 4));
  for (size_t i = 0; i < 8; ++i) guid.Data4[i] = uint8_t(field(16 + 2 * i, 2));
  return guid;
}

}  // namespace hostfw
