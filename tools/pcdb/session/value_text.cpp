#include "value_text.h"

#include "commands.h"
#include "console_text.h"

#include <imagekit/description.h>
#include <imagekit/text.h>
#include <pcdb_console/slot_calls.h>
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

// The console core parses values, as it does on the board. No value has more bytes than four a
// character of its text (UINT64 {1,2}), and a few for its terminator.
std::vector<uint8_t> ParseTokenValue(std::string_view text, EFI_PCD_TYPE type) {
  std::vector<uint8_t> bytes(4 * text.size() + 8);
  const console::ParsedValue parsed =
      console::ParseValue(console::Text{text.data(), text.size()}, type, bytes.data(), bytes.size());
  if (parsed.Error != nullptr) {
    throw CommandError(ConsoleText([&](console::Writer &out) { console::PutValueError(out, parsed); }));
  }
  bytes.resize(parsed.Size);
  return bytes;
}

// The console core formats values, as it does on the board.
std::string FormatBytes(const std::vector<uint8_t> &bytes, size_t maxBytes) {
  return ConsoleText([&](console::Writer &out) { console::PutBytes(out, bytes.data(), bytes.size(), maxBytes); });
}

std::string FormatByteList(const std::vector<uint8_t> &bytes, size_t maxBytes) {
  return ConsoleText([&](console::Writer &out) { console::PutByteList(out, bytes.data(), bytes.size(), maxBytes); });
}

console::SlotValue SlotValueOf(const TokenValue &value) {
  console::SlotValue shown{console::SlotValue::Kind::Number, value.number, value.bytes.data(), value.bytes.size()};
  switch (value.kind) {
    case TokenValue::Kind::Number:
      break;
    case TokenValue::Kind::Bytes:
      shown.Is = console::SlotValue::Kind::Bytes;
      break;
    case TokenValue::Kind::NullPointer:
      shown.Is = console::SlotValue::Kind::NullPointer;
      break;
  }
  return shown;
}

// The console core shows a slot's value, as it does on the board.
std::string FormatTokenValue(const TokenValue &value, EFI_PCD_TYPE type, size_t maxBytes) {
  return ConsoleText([&](console::Writer &out) { console::PutSlotValue(out, SlotValueOf(value), type, maxBytes); });
}

std::string NumberText(uint64_t value) {
  return ConsoleText([&](console::Writer &out) { out.Number(value); });
}

}  // namespace pcdb::session
