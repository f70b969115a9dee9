/*
 * Builds text in a fixed buffer and sends it to the firmware console as UTF-16. The appending
 * methods end in Char, which alone guards the capacity, and return the line for chaining.
 * InitConsole must come first: until then Print writes nothing but still clears the line.
 */
#include "support/console.h"

#include <uefi/status_names.h>

namespace e2e {
namespace {

EFI_SYSTEM_TABLE *ConsoleTable = nullptr;

}  // namespace

void InitConsole(EFI_SYSTEM_TABLE *SystemTable) { ConsoleTable = SystemTable; }

Line &Line::Char(char Ascii) {
  if (Used < Capacity) {
    Buffer[Used++] = Ascii;
    // Terminated after each character so that Chars is valid at any time; the buffer has one extra
    // byte for this.
    Buffer[Used] = '\0';
  } else {
    Truncated = true;
  }
  return *this;
}

Line &Line::Text(const char *Ascii) {
  if (Ascii == nullptr) return Text("(null)");
  for (; *Ascii != '\0'; ++Ascii) Char(*Ascii);
  return *this;
}

Line &Line::Decimal(UINT64 Value) {
  // The largest UINT64 has 20 decimal digits. They are produced lowest first and then emitted
  // backwards.
  char Digits[20];
  UINTN Count = 0;
  do {
    Digits[Count++] = static_cast<char>('0' + Value % 10);
    Value /= 10;
  } while (Value != 0);
  while (Count > 0) Char(Digits[--Count]);
  return *this;
}

Line &Line::Hex(UINT64 Value) {
  Text("0x");
  bool Started = false;
  for (int Shift = 60; Shift >= 0; Shift -= 4) {
    unsigned Nibble = static_cast<unsigned>(Value >> Shift) & 0xF;
    // Skips leading zeros but keeps the last digit, so 0 prints as 0x0.
    if (Nibble != 0 || Started || Shift == 0) {
      Char("0123456789abcdef"[Nibble]);
      Started = true;
    }
  }
  return *this;
}

Line &Line::Status(EFI_STATUS Status) {
  if (const char *Name = EfiStatusName(Status)) return Text(Name);
  return Text("status ").Hex(Status);
}

Line &Line::Guid(const EFI_GUID &Value) {
  auto Fixed = [this](UINT64 Number, int Digits) {
    for (int Shift = (Digits - 1) * 4; Shift >= 0; Shift -= 4) Char("0123456789abcdef"[(Number >> Shift) & 0xF]);
  };
  Fixed(Value.Data1, 8);
  Char('-');
  Fixed(Value.Data2, 4);
  Char('-');
  Fixed(Value.Data3, 4);
  Char('-');
  // The first two bytes of Data4 form their own group before the last dash.
  Fixed(Value.Data4[0], 2);
  Fixed(Value.Data4[1], 2);
  Char('-');
  for (int Index = 2; Index < 8; ++Index) Fixed(Value.Data4[Index], 2);
  return *this;
}

Line &Line::Bytes(const void *Data, UINTN Length) {
  if (Data == nullptr) return Text("NULL");
  const UINT8 *Byte = static_cast<const UINT8 *>(Data);
  Char('{');
  for (UINTN Index = 0; Index < Length && Index < 16; ++Index) {
    if (Index != 0) Text(", ");
    Hex(Byte[Index]);
  }
  if (Length > 16) Text(", ...");
  return Char('}');
}

Line &Line::Utf16(const CHAR16 *Text16) {
  if (Text16 == nullptr) return Text("(null)");
  for (; *Text16 != 0; ++Text16) Char(*Text16 < 0x80 ? static_cast<char>(*Text16) : '?');
  return *this;
}

void Line::Clear() {
  Used = 0;
  Buffer[0] = '\0';
  Truncated = false;
}

void Line::Print() {
  if (Truncated) {
    // Makes room for the three dots, which then end exactly at Capacity.
    Used = Capacity - 3;
    Buffer[Used] = '\0';
    Text("...");
  }
  // The serial console takes UTF-16; the line is converted in chunks so that the stack stays small.
  CHAR16 Chunk[81];
  UINTN Index = 0;
  while (ConsoleTable != nullptr && ConsoleTable->ConOut != nullptr) {
    UINTN Count = 0;
    while (Index < Used && Count < 80) Chunk[Count++] = static_cast<unsigned char>(Buffer[Index++]);
    // CR and LF must fit within the 80 units. A line of 79 characters goes out alone, and the next
    // pass, with nothing left to copy, sends only the line end.
    if (Index == Used && Count < 79) {
      Chunk[Count++] = u'\r';
      Chunk[Count++] = u'\n';
      Chunk[Count] = 0;
      ConsoleTable->ConOut->OutputString(ConsoleTable->ConOut, Chunk);
      break;
    }
    Chunk[Count] = 0;
    ConsoleTable->ConOut->OutputString(ConsoleTable->ConOut, Chunk);
  }
  Clear();
}

void PrintLine(const char *Ascii) {
  Line Out;
  Out.Text(Ascii).Print();
}

}  // namespace e2e
