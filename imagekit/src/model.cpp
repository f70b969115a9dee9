#include <imagekit/model.h>

namespace imagekit {

namespace {

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The registry form lists the first three fields as numbers (stored little-endian) and the last
// eight bytes in storage order. Each entry: the text position of a byte's two hex digits.
constexpr int TextPosition[16] = {6, 4, 2, 0, 11, 9, 16, 14, 19, 21, 24, 26, 28, 30, 32, 34};
constexpr int TextLength = 36;

}  // namespace

std::optional<Guid> Guid::parse(const std::string &text) {
  if (text.size() != TextLength) return std::nullopt;
  for (int dash : {8, 13, 18, 23})
    if (text[dash] != '-') return std::nullopt;
  Guid guid;
  for (int i = 0; i < 16; ++i) {
    int high = HexDigit(text[TextPosition[i]]);
    int low = HexDigit(text[TextPosition[i] + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    guid.bytes[i] = static_cast<uint8_t>(high << 4 | low);
  }
  return guid;
}

std::string Guid::str() const {
  static constexpr char Digits[] = "0123456789abcdef";
  std::string text(TextLength, '-');
  for (int i = 0; i < 16; ++i) {
    text[TextPosition[i]] = Digits[bytes[i] >> 4];
    text[TextPosition[i] + 1] = Digits[bytes[i] & 0xF];
  }
  return text;
}

unsigned ValueWidth(ValueType type) {
  switch (type) {
    case ValueType::Uint8:
    case ValueType::Boolean:
      return 1;
    case ValueType::Uint16:
      return 2;
    case ValueType::Uint32:
      return 4;
    case ValueType::Uint64:
      return 8;
    case ValueType::Pointer:
      return 0;
  }
  return 0;
}

bool IsConfigurationVariableAttributes(uint32_t attributes) {
  constexpr uint32_t NonVolatile = 0x1, BootServiceAccess = 0x2, RuntimeAccess = 0x4;
  return attributes == 0 || attributes == (NonVolatile | BootServiceAccess) ||
         attributes == (NonVolatile | BootServiceAccess | RuntimeAccess);
}

}  // namespace imagekit
