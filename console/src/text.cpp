#include <pcdb_console/text.h>

#include <uefi/status_names.h>

// The writer's and the text's helpers are called from every command: kept out of line (the
// firmware build inlines across files), one copy each in the image.
namespace pcdb::console {

__attribute__((noinline)) UINTN AsciiLength(const char *Ascii) {
  UINTN Length = 0;
  while (Ascii[Length] != '\0') ++Length;
  return Length;
}

__attribute__((noinline)) Text AsciiText(const char *Ascii) { return {Ascii, AsciiLength(Ascii)}; }

__attribute__((noinline)) bool Text::Is(const char *Ascii) const {
  const UINTN Other = AsciiLength(Ascii);
  if (Other != Length) return false;
  for (UINTN I = 0; I < Length; ++I) {
    if (Chars[I] != Ascii[I]) return false;
  }
  return true;
}

__attribute__((noinline)) bool Text::Equals(Text Other) const {
  if (Other.Length != Length) return false;
  for (UINTN I = 0; I < Length; ++I) {
    if (Chars[I] != Other.Chars[I]) return false;
  }
  return true;
}

__attribute__((noinline)) bool Text::StartsWith(const char *Ascii) const {
  const UINTN Other = AsciiLength(Ascii);
  return Other <= Length && Prefix(Other).Is(Ascii);
}

__attribute__((noinline)) Writer &Writer::Put(const char *Chars, UINTN Length) {
  if (Out_ != nullptr && Length != 0) Out_->Write(Out_->Context, Chars, Length);
  Written_ += Length;
  return *this;
}

__attribute__((noinline)) Writer &Writer::Put(const char *Ascii) { return Put(Ascii, AsciiLength(Ascii)); }

__attribute__((noinline)) Writer &Writer::Char(char C) { return Put(&C, 1); }

__attribute__((noinline)) Writer &Writer::Spaces(UINTN Count) {
  static constexpr char Blanks[] = "                ";
  while (Count > 0) {
    const UINTN Piece = Count < 16 ? Count : 16;
    Put(Blanks, Piece);
    Count -= Piece;
  }
  return *this;
}

__attribute__((noinline)) Writer &Writer::Decimal(UINT64 Value) {
  char Digits[20];
  UINTN Count = 0;
  do {
    Digits[sizeof Digits - 1 - Count++] = char('0' + Value % 10);
    Value /= 10;
  } while (Value != 0);
  return Put(Digits + sizeof Digits - Count, Count);
}

namespace {

void PutHexDigits(Writer &Out, UINT64 Value, UINTN MinimumDigits, const char *Digits) {
  char Buffer[16];
  UINTN Count = 0;
  do {
    Buffer[sizeof Buffer - 1 - Count++] = Digits[Value & 0xF];
    Value >>= 4;
  } while (Value != 0 || Count < MinimumDigits);
  Out.Put(Buffer + sizeof Buffer - Count, Count);
}

constexpr const char *UpperDigits = "0123456789ABCDEF";
constexpr const char *LowerDigits = "0123456789abcdef";

}  // namespace

__attribute__((noinline)) Writer &Writer::Hex(UINT64 Value) {
  Put("0x");
  PutHexDigits(*this, Value, 1, UpperDigits);
  return *this;
}

__attribute__((noinline)) Writer &Writer::Number(UINT64 Value) { return Value < 10 ? Decimal(Value) : Hex(Value); }

__attribute__((noinline)) Writer &Writer::Guid(const EFI_GUID &Value) {
  PutHexDigits(*this, Value.Data1, 8, LowerDigits);
  Char('-');
  PutHexDigits(*this, Value.Data2, 4, LowerDigits);
  Char('-');
  PutHexDigits(*this, Value.Data3, 4, LowerDigits);
  Char('-');
  for (UINTN I = 0; I < 8; ++I) {
    if (I == 2) Char('-');
    PutHexDigits(*this, Value.Data4[I], 2, LowerDigits);
  }
  return *this;
}

__attribute__((noinline)) Writer &Writer::Status(EFI_STATUS Value) {
  if (const char *Name = EfiStatusName(Value)) return Put(Name);
  Put("0x");
  PutHexDigits(*this, Value, 16, UpperDigits);
  return *this;
}

void CopyBytes(void *Destination, const void *Source, UINTN Length) {
  UINT8 *To = static_cast<UINT8 *>(Destination);
  const UINT8 *From = static_cast<const UINT8 *>(Source);
  for (UINTN I = 0; I < Length; ++I) To[I] = From[I];
}

EFI_GUID CopiedGuid(const void *Guid) {
  EFI_GUID Copy;
  CopyBytes(&Copy, Guid, sizeof Copy);
  return Copy;
}

bool SameGuid(const EFI_GUID &A, const EFI_GUID &B) {
  const UINT8 *Left = reinterpret_cast<const UINT8 *>(&A);
  const UINT8 *Right = reinterpret_cast<const UINT8 *>(&B);
  for (UINTN I = 0; I < sizeof(EFI_GUID); ++I) {
    if (Left[I] != Right[I]) return false;
  }
  return true;
}

}  // namespace pcdb::console
