#include "value_text.h"

#include "commands.h"

#include <imagekit/description.h>
#include <imagekit/text.h>

#include <algorithm>
#include <stdexcept>

namespace pcdb::session {

imagekit::ValueType ValueTypeOf(EFI_PCD_TYPE type) {
  switch (type) {
    case EFI_PCD_TYPE_8:
      return imagekit::ValueType::Uint8;
    case EFI_PCD_TYPE_16:
      return imagekit::ValueType::Uint16;
    case EFI_PCD_TYPE_32:
      return imagekit::ValueType::Uint32;
    case EFI_PCD_TYPE_64:
      return imagekit::ValueType::Uint64;
    case EFI_PCD_TYPE_BOOL:
      return imagekit::ValueType::Boolean;
    case EFI_PCD_TYPE_PTR:
      return imagekit::ValueType::Pointer;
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

namespace {

std::string ByteList(const std::vector<uint8_t> &bytes, size_t shown) {
  std::string text = imagekit::ByteListText(bytes, shown);
  if (shown < bytes.size()) text.insert(text.size() - 1, ", ... (" + std::to_string(bytes.size()) + " bytes)");
  return text;
}

}  // namespace

std::string FormatBytes(const std::vector<uint8_t> &bytes, size_t maxBytes) {
  // The text is the description's own literal for the bytes up to the terminator: a string
  // buffer's zero padding after it is counted, not shown.
  imagekit::TextReading reading = imagekit::ReadText(bytes);
  if (reading.encoding != imagekit::TextEncoding::None) {
    size_t padding = bytes.size() - reading.length;
    if (padding == 0) return reading.literal;
    return reading.literal + " + " + std::to_string(padding) + " zero byte" + (padding == 1 ? "" : "s");
  }
  return ByteList(bytes, maxBytes == 0 ? bytes.size() : std::min(bytes.size(), maxBytes));
}

std::string FormatTokenValue(const TokenValue &value, EFI_PCD_TYPE type, size_t maxBytes) {
  switch (value.kind) {
    case TokenValue::Kind::NullPointer:
      return "NULL";
    case TokenValue::Kind::Bytes:
      return FormatBytes(value.bytes, maxBytes);
    case TokenValue::Kind::Number:
      break;
  }
  if (type == EFI_PCD_TYPE_PTR) return NumberText(value.number);
  // A BOOLEAN slot hands back whatever byte is stored; any but zero reads as TRUE.
  if (type == EFI_PCD_TYPE_BOOL) {
    std::string truth = value.number != 0 ? "TRUE" : "FALSE";
    return value.number > 1 ? truth + " (" + NumberText(value.number) + ")" : truth;
  }
  size_t width = imagekit::ValueWidth(ValueTypeOf(type));
  std::vector<uint8_t> bytes(width);
  for (size_t i = 0; i < width; ++i) bytes[i] = uint8_t(value.number >> (8 * i));
  return imagekit::FormatValueText(bytes, ValueTypeOf(type));
}

std::string NumberText(uint64_t value) {
  std::vector<uint8_t> bytes(8);
  for (size_t i = 0; i < 8; ++i) bytes[i] = uint8_t(value >> (8 * i));
  return imagekit::FormatValueText(bytes, imagekit::ValueType::Uint64);
}

}  // namespace pcdb::session
