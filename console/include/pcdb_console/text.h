// Text pieces for the console's lines: a view of characters, and the writer that sends numbers,
// GUIDs and status names to a sink. Freestanding: nothing is allocated.
#pragma once

#include <pcdb_console/console.h>

namespace pcdb::console {

// Characters of a command line (not NUL-terminated).
struct Text {
  const char *Chars;
  UINTN Length;

  bool Is(const char *Ascii) const;
  bool Equals(Text Other) const;
  bool StartsWith(const char *Ascii) const;
  Text From(UINTN Start) const { return {Chars + Start, Start < Length ? Length - Start : 0}; }
  Text Prefix(UINTN Count) const { return {Chars, Count < Length ? Count : Length}; }
};

Text AsciiText(const char *Ascii);
UINTN AsciiLength(const char *Ascii);

// Writes to a sink; with a null sink it only counts, which is how a table measures its columns.
class Writer {
 public:
  explicit Writer(const Sink *Out) : Out_(Out) {}
  Writer &Put(const char *Chars, UINTN Length);
  Writer &Put(const char *Ascii);
  Writer &Put(Text Value) { return Put(Value.Chars, Value.Length); }
  Writer &Char(char C);
  Writer &Spaces(UINTN Count);
  Writer &Decimal(UINT64 Value);
  Writer &Hex(UINT64 Value);  // 0x and upper-case digits
  // A number as a description writes it: decimal below 10, 0x hex from there.
  Writer &Number(UINT64 Value);
  Writer &Guid(const EFI_GUID &Value);  // lower-case registry form
  Writer &Status(EFI_STATUS Value);     // the standard name, or 0x and 16 hex digits
  Writer &End() { return Char('\n'); }
  UINTN Written() const { return Written_; }

 private:
  const Sink *Out_;
  UINTN Written_ = 0;
};

// How many characters `Print(Writer)` writes.
template <typename Printer>
UINTN MeasuredLength(const Printer &Print) {
  Writer Count(nullptr);
  Print(Count);
  return Count.Written();
}

// The GUID's 16 bytes copied out of wherever the driver keeps them (any alignment).
EFI_GUID CopiedGuid(const void *Guid);
bool SameGuid(const EFI_GUID &A, const EFI_GUID &B);
void CopyBytes(void *Destination, const void *Source, UINTN Length);

}  // namespace pcdb::console
