#include "value_text.h"

#include "commands.h"

#include <imagekit/description.h>

#include <stdexcept>

namespace pcdb::session {

imagekit::ValueType ValueTypeOf(EFI_PCD_TYPE type) {
  switch (type) {
    case EFI_PCD_TYPE_8: return imagekit::ValueType::Uint8;
    case EFI_PCD_TYPE_16: return imagekit::ValueType::Uint16;
    case EFI_PCD_TYPE_32: return imagekit::ValueType::Uint32;
    case EFI_PCD_TYPE_64: return imagekit::ValueType::Uint64;
    case EFI_PCD_TYPE_BOOL: return imagekit::ValueType::Boolean;
    case EFI_PCD_TYPE_PTR: return imagekit::ValueType::Pointer;
  }
  return imagekit::ValueType::Uint64;
}

const char *TypeName(EFI_PCD_TYPE type) { return imagekit::ValueTypeName(ValueTypeOf(type)); }

std::vector<uint8_t> ParseTokenValue(std::string_view text, EFI_PCD_TYPE type) {
  try {
    return imagekit::ParseValueText(text, ValueTypeOf(type));
  } catch (const std::invalid_argument &error) {
    throw CommandError(error.what());
  }
}

std::string FormatBytes(const std::vector<uint8_t> &bytes, size_t maxBytes) {
  if (maxBytes == 0 || bytes.size() <= maxBytes) return imagekit::FormatValueText(bytes, imagekit::ValueType::Pointer);
  std::string text = imagekit::FormatValueText(bytes, imagekit::ValueType::Pointer);
  if (text.front() != '{') return text;  // a string reads better whole
  std::string shown = imagekit::FormatValueText({bytes.begin(), bytes.begin() + maxBytes}, imagekit::ValueType::Pointer);
  shown.pop_back();
  return shown + ", ... (" + std::to_string(bytes.size()) + " bytes)}";
}

std::string FormatTokenValue(const TokenValue &value, EFI_PCD_TYPE type, size_t maxBytes) {
  switch (value.kind) {
    case TokenValue::Kind::NullPointer: return "NULL";
    case TokenValue::Kind::Bytes: return FormatBytes(value.bytes, maxBytes);
    case TokenValue::Kind::Number: break;
  }
  if (type == EFI_PCD_TYPE_PTR) return NumberText(value.number);
  size_t width = imagekit::ValueWidth(ValueTypeOf(type));
  std::vector<uint8_t> bytes(width);
  for (size_t i = 0; i < width; ++i) bytes[i] = uint8_t(value.number >> (8 * i));
  return imagekit::FormatValueText(bytes, ValueTypeOf(type));
}

std::string HexBytes(const std::vector<uint8_t> &bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string text;
  for (uint8_t byte : bytes) {
    text.push_back(digits[byte >> 4]);
    text.push_back(digits[byte & 0xF]);
  }
  return text;
}

std::string NumberText(uint64_t value) {
  std::vector<uint8_t> bytes(8);
  for (size_t i = 0; i < 8; ++i) bytes[i] = uint8_t(value >> (8 * i));
  return imagekit::FormatValueText(bytes, imagekit::ValueType::Uint64);
}

}  // namespace pcdb::session
