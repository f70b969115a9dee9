#include <pcdb_console/values.h>

namespace pcdb::console {
namespace {

bool IsSpace(char C) { return C == ' ' || C == '\t' || C == '\n' || C == '\r'; }

Text Trim(Text Word) {
  while (Word.Length > 0 && IsSpace(Word.Chars[0])) Word = Word.From(1);
  while (Word.Length > 0 && IsSpace(Word.Chars[Word.Length - 1])) --Word.Length;
  return Word;
}

enum class NumberStatus { Ok, Malformed, TooLarge };

NumberStatus ParseUnsigned(Text Word, UINT64 &Value) {
  unsigned Base = 10;
  if (Word.Length > 2 && Word.Chars[0] == '0' && (Word.Chars[1] == 'x' || Word.Chars[1] == 'X')) {
    Base = 16;
    Word = Word.From(2);
  }
  if (Word.Length == 0) return NumberStatus::Malformed;
  UINT64 Result = 0;
  bool TooLarge = false;
  for (UINTN I = 0; I < Word.Length; ++I) {
    const char C = Word.Chars[I];
    unsigned Digit;
    if (C >= '0' && C <= '9') {
      Digit = unsigned(C - '0');
    } else if (Base == 16 && C >= 'a' && C <= 'f') {
      Digit = unsigned(C - 'a' + 10);
    } else if (Base == 16 && C >= 'A' && C <= 'F') {
      Digit = unsigned(C - 'A' + 10);
    } else {
      return NumberStatus::Malformed;
    }
    if (__builtin_mul_overflow(Result, UINT64(Base), &Result) || __builtin_add_overflow(Result, UINT64(Digit), &Result))
      TooLarge = true;
  }
  if (TooLarge) return NumberStatus::TooLarge;
  Value = Result;
  return NumberStatus::Ok;
}

// Appends to the caller's buffer; false when it is full.
struct Bytes {
  UINT8 *Buffer;
  UINTN Capacity;
  UINTN Size;
  bool Add(UINT8 Byte) {
    if (Size == Capacity) return false;
    Buffer[Size++] = Byte;
    return true;
  }
};

constexpr const char *TooLong = "the value is longer than the console's buffer";

// An error and the part of the text at fault.
struct Failure {
  const char *Error;
  Text Item;
  const char *Name;
};
constexpr Failure None{nullptr, {nullptr, 0}, nullptr};
constexpr Failure Fail(const char *Error, Text Item = {nullptr, 0}, const char *Name = nullptr) {
  return {Error, Item, Name};
}

// The characters between the quotes of a string literal that starts at Word[0] == '"', with the
// escapes \\ \" \n \r \t resolved, handed one by one to `Take`; the literal's own faults first.
template <typename Taker>
Failure ForEachLiteralChar(Text Word, const Taker &Take) {
  UINTN I = 1;
  for (; I < Word.Length && Word.Chars[I] != '"'; ++I) {
    char C = Word.Chars[I];
    if (C == '\\') {
      if (++I == Word.Length) break;
      switch (Word.Chars[I]) {
        case '\\':
          C = '\\';
          break;
        case '"':
          C = '"';
          break;
        case 'n':
          C = '\n';
          break;
        case 'r':
          C = '\r';
          break;
        case 't':
          C = '\t';
          break;
        default:
          return Fail("unknown escape \\% in a string (known: \\\\ \\\" \\n \\r \\t)", Word.From(I).Prefix(1));
      }
    }
    Take(UINT8(C));
  }
  if (I >= Word.Length) return Fail("string without its closing quote");
  if (I + 1 != Word.Length) return Fail("text after the closing quote of a string");
  return None;
}

Failure ParseAscii(Text Word, Bytes &Out) {
  bool NonAscii = false;
  bool Room = true;
  const Failure Error = ForEachLiteralChar(Word, [&](UINT8 C) {
    NonAscii = NonAscii || C >= 0x80;
    Room = Room && Out.Add(C);
  });
  if (Error.Error) return Error;
  if (NonAscii) return Fail("non-ASCII character in an ASCII string (write L\"...\" or a byte list)");
  return Room && Out.Add(0) ? None : Fail(TooLong);
}

bool AddUnit(Bytes &Out, UINT32 Unit) { return Out.Add(UINT8(Unit)) && Out.Add(UINT8(Unit >> 8)); }

// UTF-8 in the literal, UTF-16 little-endian out, with its NUL.
Failure ParseUtf16(Text Word, Bytes &Out) {
  UINT32 CodePoint = 0;
  UINTN Pending = 0;  // continuation bytes still to come
  UINT32 Minimum = 0;
  bool Malformed = false;
  bool Room = true;
  const Failure Error = ForEachLiteralChar(Word, [&](UINT8 C) {
    if (Pending > 0) {
      if ((C & 0xC0) != 0x80) {
        Malformed = true;
        return;
      }
      CodePoint = CodePoint << 6 | (C & 0x3F);
      if (--Pending > 0) return;
      if (CodePoint < Minimum || CodePoint > 0x10FFFF || (CodePoint >= 0xD800 && CodePoint < 0xE000)) {
        Malformed = true;
        return;
      }
    } else if (C < 0x80) {
      CodePoint = C;
    } else if ((C & 0xE0) == 0xC0) {
      CodePoint = C & 0x1F, Pending = 1, Minimum = 0x80;
      return;
    } else if ((C & 0xF0) == 0xE0) {
      CodePoint = C & 0x0F, Pending = 2, Minimum = 0x800;
      return;
    } else if ((C & 0xF8) == 0xF0) {
      CodePoint = C & 0x07, Pending = 3, Minimum = 0x10000;
      return;
    } else {
      Malformed = true;
      return;
    }
    Room = Room && (CodePoint < 0x10000 ? AddUnit(Out, CodePoint)
                                        : AddUnit(Out, 0xD800 + ((CodePoint - 0x10000) >> 10)) &&
                                              AddUnit(Out, 0xDC00 + ((CodePoint - 0x10000) & 0x3FF)));
  });
  if (Error.Error) return Error;
  if (Malformed || Pending > 0) return Fail("string is not well-formed UTF-8");
  return Room && AddUnit(Out, 0) ? None : Fail(TooLong);
}

// One element of a list: a number that fits `Width` bytes, added little-endian.
Failure AddElement(Text Item, UINTN Width, const char *Name, Bytes &Out) {
  UINT64 Value = 0;
  const NumberStatus Status = ParseUnsigned(Item, Value);
  if (Status == NumberStatus::Malformed)
    return Width == 1 ? Fail("malformed byte \"%\" in a byte list", Item)
                      : Fail("malformed element \"%\" in a @ array", Item, Name);
  if (Status == NumberStatus::TooLarge || (Width < 8 && Value >> (8 * Width) != 0))
    return Width == 1 ? Fail("byte % in a byte list is above 0xFF", Item)
                      : Fail("element % does not fit @", Item, Name);
  for (UINTN I = 0; I < Width; ++I) {
    if (!Out.Add(UINT8(Value >> (8 * I)))) return Fail(TooLong);
  }
  return None;
}

// "{1, 0x2}": each element at `Width` bytes, little-endian (a byte list: `Name` NULL, width 1).
// A byte list's empty element is malformed; an array's trailing comma ends it.
Failure ParseList(Text Word, UINTN Width, const char *Name, Bytes &Out) {
  if (Name == nullptr && Word.Chars[Word.Length - 1] != '}') return Fail("byte list without its closing brace");
  if (Name != nullptr && (Word.Length == 0 || Word.Chars[0] != '{' || Word.Chars[Word.Length - 1] != '}'))
    return Fail("an array is @ {1, 2}: its elements in braces", {nullptr, 0}, Name);
  Text Inside = Trim(Text{Word.Chars + 1, Word.Length >= 2 ? Word.Length - 2 : 0});
  if (Inside.Length == 0) return None;
  while (true) {
    UINTN Comma = 0;
    while (Comma < Inside.Length && Inside.Chars[Comma] != ',') ++Comma;
    const Failure Error = AddElement(Trim(Inside.Prefix(Comma)), Width, Name, Out);
    if (Error.Error) return Error;
    if (Comma == Inside.Length) return None;
    Inside = Inside.From(Comma + 1);
    if (Name != nullptr && Inside.Length == 0) return None;
  }
}

int HexValue(char C) {
  if (C >= '0' && C <= '9') return C - '0';
  if (C >= 'a' && C <= 'f') return C - 'a' + 10;
  if (C >= 'A' && C <= 'F') return C - 'A' + 10;
  return -1;
}

// The registry form xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx, its 16 bytes in the standard layout.
bool ParseGuidBytes(Text Word, UINT8 (&Out)[16]) {
  if (Word.Length != 36) return false;
  UINT8 Digits[16] = {};
  UINTN Count = 0;
  for (UINTN I = 0; I < 36; ++I) {
    const bool Dash = I == 8 || I == 13 || I == 18 || I == 23;
    if (Dash != (Word.Chars[I] == '-')) return false;
    if (Dash) continue;
    const int Nibble = HexValue(Word.Chars[I]);
    if (Nibble < 0) return false;
    Digits[Count / 2] = UINT8(Digits[Count / 2] << 4 | Nibble);
    ++Count;
  }
  // Data1, Data2 and Data3 are little-endian numbers; Data4 is bytes as written.
  constexpr UINTN Order[16] = {3, 2, 1, 0, 5, 4, 7, 6, 8, 9, 10, 11, 12, 13, 14, 15};
  for (UINTN I = 0; I < 16; ++I) Out[I] = Digits[Order[I]];
  return true;
}

Failure ParsePointerValue(Text Word, Bytes &Out) {
  UINT8 Guid[16];
  if (Word.StartsWith("L\"")) return ParseUtf16(Word.From(1), Out);
  if (Word.StartsWith("\"")) return ParseAscii(Word, Out);
  if (Word.StartsWith("{")) return ParseList(Word, 1, nullptr, Out);
  if (ParseGuidBytes(Word, Guid)) {
    for (UINT8 Byte : Guid) {
      if (!Out.Add(Byte)) return Fail(TooLong);
    }
    return None;
  }
  struct Array {
    const char *Name;
    UINTN Width;
  };
  constexpr Array Arrays[] = {{"UINT16", 2}, {"UINT32", 4}, {"UINT64", 8}};
  for (const Array &Each : Arrays) {
    if (Word.StartsWith(Each.Name))
      return ParseList(Trim(Word.From(AsciiLength(Each.Name))), Each.Width, Each.Name, Out);
  }
  // Printable text without quotes was most likely meant as a string: say how to write one.
  bool Unquoted = Word.Length != 0;
  for (UINTN I = 0; I < Word.Length; ++I) {
    const UINT8 C = UINT8(Word.Chars[I]);
    if (C < 0x20 || C >= 0x7F || C == '"' || C == '{' || C == '}') Unquoted = false;
  }
  if (Unquoted)
    return Fail(
        "a string keeps its quotes: \"\\\"%\\\"\" in a description, '\"%\"' on a command line (or a byte "
        "list {0x01, 0x02})",
        Word);
  return Fail(
      "a VOID* value is \"ascii\", L\"utf16\", a byte list {0x01, 0x02}, a GUID or an array UINT16 {1, 2} "
      "(UINT32, UINT64)");
}

bool PrintableAscii(UINT32 C) { return C >= 0x20 && C < 0x7F; }
bool EscapedControl(UINT32 C) { return C == '\t' || C == '\n' || C == '\r'; }

// A code point that reads as text: no controls (C0 but the escaped ones, DEL, C1), no private-use
// or noncharacter code points, no replacement character.
bool PrintableCodePoint(UINT32 C) {
  if (C < 0x80) return PrintableAscii(C) || EscapedControl(C);
  if (C < 0xA0) return false;
  if (C >= 0xE000 && C <= 0xF8FF) return false;
  if (C >= 0xFDD0 && C <= 0xFDEF) return false;
  if ((C & 0xFFFE) == 0xFFFE || C == 0xFFFD) return false;
  if (C >= 0xF0000) return false;
  return true;
}

// A character of a literal's body, escaped as a description writes it, in UTF-8.
void PutLiteralChar(Writer &Out, UINT32 C) {
  switch (C) {
    case '"':
      Out.Put("\\\"");
      return;
    case '\\':
      Out.Put("\\\\");
      return;
    case '\t':
      Out.Put("\\t");
      return;
    case '\n':
      Out.Put("\\n");
      return;
    case '\r':
      Out.Put("\\r");
      return;
    default:
      break;
  }
  char Utf8[4];
  UINTN Length = 0;
  if (C < 0x80) {
    Utf8[Length++] = char(C);
  } else if (C < 0x800) {
    Utf8[Length++] = char(0xC0 | C >> 6);
    Utf8[Length++] = char(0x80 | (C & 0x3F));
  } else if (C < 0x10000) {
    Utf8[Length++] = char(0xE0 | C >> 12);
    Utf8[Length++] = char(0x80 | ((C >> 6) & 0x3F));
    Utf8[Length++] = char(0x80 | (C & 0x3F));
  } else {
    Utf8[Length++] = char(0xF0 | C >> 18);
    Utf8[Length++] = char(0x80 | ((C >> 12) & 0x3F));
    Utf8[Length++] = char(0x80 | ((C >> 6) & 0x3F));
    Utf8[Length++] = char(0x80 | (C & 0x3F));
  }
  Out.Put(Utf8, Length);
}

// "ascii": printable characters (tab, line feed and carriage return as escapes, but not alone)
// and exactly one NUL, the last byte.
bool IsAsciiLiteral(const UINT8 *Bytes, UINTN Size) {
  if (Size < 2 || Bytes[Size - 1] != 0) return false;
  bool Printable = false;
  for (UINTN I = 0; I + 1 < Size; ++I) {
    if (!PrintableAscii(Bytes[I]) && !EscapedControl(Bytes[I])) return false;
    Printable = Printable || PrintableAscii(Bytes[I]);
  }
  return Printable;
}

// Walks the code points of the UTF-16 units before the final NUL pair; false at a lone surrogate
// or when `Visit` says no.
template <typename Visitor>
bool ForEachCodePoint(const UINT8 *Bytes, UINTN Size, const Visitor &Visit) {
  const UINTN Units = (Size - 2) / 2;
  for (UINTN I = 0; I < Units; ++I) {
    UINT32 C = UINT32(Bytes[2 * I] | Bytes[2 * I + 1] << 8);
    if (C >= 0xD800 && C < 0xDC00 && I + 1 < Units) {
      const UINT32 Low = UINT32(Bytes[2 * I + 2] | Bytes[2 * I + 3] << 8);
      if (Low >= 0xDC00 && Low < 0xE000) {
        C = 0x10000 + ((C - 0xD800) << 10) + (Low - 0xDC00);
        ++I;
      } else {
        return false;
      }
    } else if (C >= 0xD800 && C < 0xE000) {
      return false;
    }
    if (!Visit(C)) return false;
  }
  return true;
}

// L"utf16": printable code points, at least one of them printable ASCII, and exactly one NUL, the
// last unit.
bool IsUtf16Literal(const UINT8 *Bytes, UINTN Size) {
  if (Size < 4 || Size % 2 != 0 || Bytes[Size - 1] != 0 || Bytes[Size - 2] != 0) return false;
  bool Ascii = false;
  const bool Printable = ForEachCodePoint(Bytes, Size, [&](UINT32 C) {
    Ascii = Ascii || PrintableAscii(C);
    return PrintableCodePoint(C);
  });
  return Printable && Ascii;
}

void PutShownBytes(Writer &Out, const UINT8 *Bytes, UINTN Size, UINTN Shown) {
  Out.Char('{');
  for (UINTN I = 0; I < Shown; ++I) {
    if (I) Out.Put(", ");
    Out.Put("0x");
    Out.Char("0123456789ABCDEF"[Bytes[I] >> 4]).Char("0123456789ABCDEF"[Bytes[I] & 0xF]);
  }
  if (Shown < Size) Out.Put(", ... (").Decimal(Size).Put(" bytes)");
  Out.Char('}');
}

// The length of the text and its terminator at the start of `Bytes`, in units of `Unit` bytes,
// when nothing but zero bytes follows the terminator; 0 otherwise.
UINTN TerminatedLength(const UINT8 *Bytes, UINTN Size, UINTN Unit) {
  for (UINTN I = 0; I + Unit <= Size; I += Unit) {
    if (Bytes[I] != 0 || (Unit == 2 && Bytes[I + 1] != 0)) continue;
    for (UINTN After = I + Unit; After < Size; ++After) {
      if (Bytes[After] != 0) return 0;
    }
    return I + Unit;
  }
  return 0;
}

}  // namespace

const char *TypeName(EFI_PCD_TYPE Type) {
  switch (Type) {
    case EFI_PCD_TYPE_8:
      return "UINT8";
    case EFI_PCD_TYPE_16:
      return "UINT16";
    case EFI_PCD_TYPE_32:
      return "UINT32";
    case EFI_PCD_TYPE_64:
      return "UINT64";
    case EFI_PCD_TYPE_BOOL:
      return "BOOLEAN";
    case EFI_PCD_TYPE_PTR:
      return "VOID*";
  }
  return "UINT64";
}

UINTN TypeWidth(EFI_PCD_TYPE Type) {
  switch (Type) {
    case EFI_PCD_TYPE_8:
    case EFI_PCD_TYPE_BOOL:
      return 1;
    case EFI_PCD_TYPE_16:
      return 2;
    case EFI_PCD_TYPE_32:
      return 4;
    case EFI_PCD_TYPE_64:
      return 8;
    case EFI_PCD_TYPE_PTR:
      break;
  }
  return 0;
}

bool ParseGuid(Text Word, EFI_GUID &Guid) {
  UINT8 Bytes[16];
  if (!ParseGuidBytes(Word, Bytes)) return false;
  Guid = CopiedGuid(Bytes);
  return true;
}

bool ParseNumber(Text Word, UINT64 &Value) { return ParseUnsigned(Word, Value) == NumberStatus::Ok; }

ParsedValue ParseValue(Text Word, EFI_PCD_TYPE Type, UINT8 *Buffer, UINTN Capacity) {
  Word = Trim(Word);
  Bytes Out{Buffer, Capacity, 0};
  Failure Error = None;
  if (Type == EFI_PCD_TYPE_PTR) {
    Error = ParsePointerValue(Word, Out);
  } else if (Type == EFI_PCD_TYPE_BOOL && (Word.Is("true") || Word.Is("TRUE"))) {
    if (!Out.Add(1)) Error = Fail(TooLong);
  } else if (Type == EFI_PCD_TYPE_BOOL && (Word.Is("false") || Word.Is("FALSE"))) {
    if (!Out.Add(0)) Error = Fail(TooLong);
  } else {
    UINT64 Value = 0;
    const NumberStatus Status = ParseUnsigned(Word, Value);
    const UINTN Width = TypeWidth(Type);
    if (Status == NumberStatus::Malformed) {
      Error = Type == EFI_PCD_TYPE_BOOL ? Fail("a BOOLEAN value is true, false or a byte value")
                                        : Fail("a @ value is a number", {nullptr, 0}, TypeName(Type));
    } else if (Status == NumberStatus::TooLarge || (Width < 8 && Value >> (8 * Width) != 0)) {
      Error = Fail("value % does not fit @", Word, TypeName(Type));
    } else {
      for (UINTN I = 0; I < Width && Error.Error == nullptr; ++I) {
        if (!Out.Add(UINT8(Value >> (8 * I)))) Error = Fail(TooLong);
      }
    }
  }
  return ParsedValue{Error.Error ? 0 : Out.Size, Error.Error, Error.Item, Error.Name};
}

void PutValueError(Writer &Out, const ParsedValue &Value) {
  for (const char *C = Value.Error; C != nullptr && *C != '\0'; ++C) {
    if (*C == '%') {
      Out.Put(Value.Item);
    } else if (*C == '@') {
      Out.Put(Value.Name != nullptr ? Value.Name : "");
    } else {
      Out.Char(*C);
    }
  }
}

__attribute__((noinline)) void PutNumberValue(Writer &Out, UINT64 Value, EFI_PCD_TYPE Type) {
  if (Type == EFI_PCD_TYPE_BOOL) {
    Out.Put(Value != 0 ? "TRUE" : "FALSE");
    if (Value > 1) Out.Put(" (").Number(Value).Char(')');
    return;
  }
  const UINTN Width = TypeWidth(Type);
  if (Width != 0 && Width < 8) Value &= (UINT64(1) << (8 * Width)) - 1;
  Out.Number(Value);
}

__attribute__((noinline)) void PutNumberWithDecimal(Writer &Out, UINT64 Value, EFI_PCD_TYPE Type) {
  PutNumberValue(Out, Value, Type);
  const UINTN Width = TypeWidth(Type);
  if (Width != 0 && Width < 8) Value &= (UINT64(1) << (8 * Width)) - 1;
  if (Type != EFI_PCD_TYPE_BOOL && Value >= 10) Out.Put(" (").Decimal(Value).Char(')');
}

__attribute__((noinline)) void PutBytes(Writer &Out, const UINT8 *Bytes, UINTN Size, UINTN MaxBytes) {
  for (UINTN Unit = 1; Unit <= 2; ++Unit) {
    const UINTN Length = TerminatedLength(Bytes, Size, Unit);
    if (Length == 0) continue;
    if (Unit == 1 && IsAsciiLiteral(Bytes, Length)) {
      Out.Char('"');
      for (UINTN I = 0; I + 1 < Length; ++I) PutLiteralChar(Out, Bytes[I]);
      Out.Char('"');
    } else if (Unit == 2 && !IsAsciiLiteral(Bytes, Length) && IsUtf16Literal(Bytes, Length)) {
      Out.Put("L\"");
      ForEachCodePoint(Bytes, Length, [&](UINT32 C) {
        PutLiteralChar(Out, C);
        return true;
      });
      Out.Char('"');
    } else {
      continue;
    }
    const UINTN Padding = Size - Length;
    if (Padding != 0) Out.Put(" + ").Decimal(Padding).Put(Padding == 1 ? " zero byte" : " zero bytes");
    return;
  }
  PutShownBytes(Out, Bytes, Size, MaxBytes == 0 || MaxBytes > Size ? Size : MaxBytes);
}

void PutByteList(Writer &Out, const UINT8 *Bytes, UINTN Size, UINTN MaxBytes) {
  PutShownBytes(Out, Bytes, Size, MaxBytes == 0 || MaxBytes > Size ? Size : MaxBytes);
}

}  // namespace pcdb::console
