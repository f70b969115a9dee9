// Token values as people write them, in the syntax of the platform description: numbers,
// true/false, "ascii", L"utf16" and {byte, lists}.
#pragma once

#include "results.h"

#include <imagekit/model.h>
#include <pcdb_console/slot_calls.h>
#include <uefi/uefi.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace pcdb::session {

imagekit::ValueType ValueTypeOf(EFI_PCD_TYPE type);
// "UINT8" ... "UINT64", "BOOLEAN", "VOID*".
const char *TypeName(EFI_PCD_TYPE type);

// The little-endian bytes of a value of the type (for VOID*, the value's own bytes). Throws
// CommandError when the text is malformed or does not fit.
std::vector<uint8_t> ParseTokenValue(std::string_view text, EFI_PCD_TYPE type);

// A slot's value as text; "NULL" for a refused pointer read, TRUE or FALSE for a BOOLEAN (with
// the byte beside it when it is neither 0 nor 1). A byte list longer than `maxBytes`
// (0: no limit) shows its first bytes and the count.
std::string FormatTokenValue(const TokenValue &value, EFI_PCD_TYPE type, size_t maxBytes = 0);
// The value as the console core takes it (its bytes stay in `value`).
console::SlotValue SlotValueOf(const TokenValue &value);
// Bytes as text: "ascii" or L"utf16" where the whole value is text (as a description writes it)
// and its terminator, with any zero padding after it shown as '+ N zero bytes'; a byte list
// otherwise.
std::string FormatBytes(const std::vector<uint8_t> &bytes, size_t maxBytes = 0);
// Bytes as a byte list, for data with no type (a variable's, a callback's overwrite).
std::string FormatByteList(const std::vector<uint8_t> &bytes, size_t maxBytes = 0);
// 0x hex, decimal below 10.
std::string NumberText(uint64_t value);

}  // namespace pcdb::session
