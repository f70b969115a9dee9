// Token values as people write them, in the syntax of the platform description (42, 0x2A, true,
// "ascii", L"utf16", {0x01, 0x02}, a GUID, UINT32 {1, 2}), and as the console shows them.
#pragma once

#include <pcdb_console/text.h>

namespace pcdb::console {

// "UINT8" ... "UINT64", "BOOLEAN", "VOID*".
const char *TypeName(EFI_PCD_TYPE Type);
// Width in bytes of a value of the type; 0 for VOID*.
UINTN TypeWidth(EFI_PCD_TYPE Type);

// Decimal or 0x hexadecimal, the whole text; false when malformed or above 64 bits.
bool ParseNumber(Text Word, UINT64 &Value);

// A GUID in the registry form xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx, any case.
bool ParseGuid(Text Word, EFI_GUID &Guid);

// A parsed value: its little-endian bytes (for VOID*, the value's own bytes) in the caller's
// buffer. `Error` is set when the text does not parse or does not fit: a message in which '%'
// stands for `Item` (the part at fault) and '@' for `Name` (a type or an array's element type).
struct ParsedValue {
  UINTN Size;
  const char *Error;
  Text Item;
  const char *Name;
};
ParsedValue ParseValue(Text Word, EFI_PCD_TYPE Type, UINT8 *Buffer, UINTN Capacity);
// The error's message, as the description's reader words it ("value 300 does not fit UINT8").
void PutValueError(Writer &Out, const ParsedValue &Value);

// A typed slot's number as text: TRUE or FALSE for BOOLEAN (with the byte beside it when it is
// neither 0 nor 1), a description's number otherwise.
void PutNumberValue(Writer &Out, UINT64 Value, EFI_PCD_TYPE Type);
// A number value and, when the text is hex, its decimal value beside it: "0x2A (42)".
void PutNumberWithDecimal(Writer &Out, UINT64 Value, EFI_PCD_TYPE Type);
// Bytes as text: "ascii" or L"utf16" where the whole value is text and its terminator, with any
// zero padding after it shown as '+ N zero bytes'; a byte list otherwise, of at most `MaxBytes`
// bytes (0: all) and then the count.
void PutBytes(Writer &Out, const UINT8 *Bytes, UINTN Size, UINTN MaxBytes);
// Bytes as a byte list whatever they hold, for data that has no type to read it as text.
void PutByteList(Writer &Out, const UINT8 *Bytes, UINTN Size, UINTN MaxBytes);

}  // namespace pcdb::console
