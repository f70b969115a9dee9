// Console output of the end-to-end applications: one line at a time through ConOut->OutputString.
// Freestanding: a fixed line buffer, ASCII in, UTF-16 out, no allocation.
#pragma once

#include <uefi/uefi.h>

namespace e2e {

// Records the system table whose ConOut every Line writes to.
void InitConsole(EFI_SYSTEM_TABLE *SystemTable);

// A line under construction. Text beyond the buffer is dropped and the line ends in "...".
class Line {
 public:
  Line &Text(const char *Ascii);
  Line &Char(char Ascii);
  Line &Decimal(UINT64 Value);
  Line &Hex(UINT64 Value);          // 0x-prefixed, lower case
  Line &Status(EFI_STATUS Status);  // symbolic name where known, else hex
  Line &Guid(const EFI_GUID &Value);
  Line &Bytes(const void *Data, UINTN Length);  // {0x01, 0x02, ...}, at most 16 shown
  Line &Utf16(const CHAR16 *Text);              // code units above 0x7f shown as '?'
  const char *Chars() const { return Buffer; }
  UINTN Length() const { return Used; }
  void Clear();
  // Writes the line followed by CR LF, and clears it.
  void Print();

 private:
  static constexpr UINTN Capacity = 400;
  char Buffer[Capacity + 1] = {};
  UINTN Used = 0;
  bool Truncated = false;
};

// Prints one line of plain text.
void PrintLine(const char *Ascii);

}  // namespace e2e
