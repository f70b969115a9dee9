#include "value_text.h"

#include "commands.h"
#include "console_text.h"

#include <imagekit/description.h>
#include <imagekit/text.h>
#include <pcdb_console/values.h>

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

// The console core formats values, as it does on the board.
std::string FormatBytes(const std::vector<uint8_t> &bytes, size_t maxBytes) {
  return ConsoleText([&](console::Writer &out) { console::PutBytes(out, bytes.data(), bytes.size(), maxBytes); });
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
  return ConsoleText([&](console::Writer &out) { console::PutNumberValue(out, value.number, type); });
}

std::string NumberText(uint64_t value) {
  return ConsoleText([&](console::Writer &out) { out.Number(value); });
}

}  // namespace pcdb::session
