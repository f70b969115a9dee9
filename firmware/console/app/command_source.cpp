#include "command_source.h"

#include <pcdb_console/console.h>

namespace board {
namespace {

bool IsBlank(char C) { return C == ' ' || C == '\t' || C == '\r' || C == '\n'; }

// UTF-16 to UTF-8; a lone surrogate becomes U+FFFD. Returns the bytes written (at most 3 a unit).
UINTN Utf8FromUtf16(const CHAR16 *Units, UINTN Count, char *Out) {
  UINTN Used = 0;
  for (UINTN I = 0; I < Count; ++I) {
    UINT32 C = Units[I];
    if (C >= 0xD800 && C < 0xDC00 && I + 1 < Count && Units[I + 1] >= 0xDC00 && Units[I + 1] < 0xE000) {
      C = 0x10000 + ((C - 0xD800) << 10) + (Units[++I] - 0xDC00);
    } else if (C >= 0xD800 && C < 0xE000) {
      C = 0xFFFD;
    }
    if (C < 0x80) {
      Out[Used++] = char(C);
    } else if (C < 0x800) {
      Out[Used++] = char(0xC0 | C >> 6);
      Out[Used++] = char(0x80 | (C & 0x3F));
    } else if (C < 0x10000) {
      Out[Used++] = char(0xE0 | C >> 12);
      Out[Used++] = char(0x80 | ((C >> 6) & 0x3F));
      Out[Used++] = char(0x80 | (C & 0x3F));
    } else {
      // Four bytes from a pair of units: still within 3 bytes a unit.
      Out[Used++] = char(0xF0 | C >> 18);
      Out[Used++] = char(0x80 | ((C >> 12) & 0x3F));
      Out[Used++] = char(0x80 | ((C >> 6) & 0x3F));
      Out[Used++] = char(0x80 | (C & 0x3F));
    }
  }
  return Used;
}

}  // namespace

EFI_STATUS LoadOptionCommands(EFI_BOOT_SERVICES *Boot, const EFI_LOADED_IMAGE_PROTOCOL *Image, char **Text,
                              UINTN *Length, void **Allocation) {
  *Text = nullptr;
  *Length = 0;
  *Allocation = nullptr;
  if (Image->LoadOptions == nullptr || Image->LoadOptionsSize < sizeof(CHAR16)) return EFI_SUCCESS;
  const CHAR16 *Units = static_cast<const CHAR16 *>(Image->LoadOptions);
  UINTN Count = Image->LoadOptionsSize / sizeof(CHAR16);
  for (UINTN I = 0; I < Count; ++I) {
    if (Units[I] == 0) Count = I;  // the options end at their NUL, when they have one
  }
  void *Buffer = nullptr;
  const EFI_STATUS Status = Boot->AllocatePool(EfiLoaderData, 3 * Count + 1, &Buffer);
  if (EFI_ERROR(Status)) return Status;
  char *Utf8 = static_cast<char *>(Buffer);
  UINTN Used = Utf8FromUtf16(Units, Count, Utf8);
  Utf8[Used] = '\0';

  // A first word that is no command is the program's name, as a shell passes it.
  UINTN Start = 0;
  while (Start < Used && IsBlank(Utf8[Start])) ++Start;
  UINTN End = Start;
  while (End < Used && !IsBlank(Utf8[End]) && Utf8[End] != ';') ++End;
  UINTN First = End > Start ? Start : Used;
  if (End > Start && !pcdb::console::IsCommandName(Utf8 + Start, End - Start)) First = End;
  bool Commands = false;
  for (UINTN I = First; I < Used; ++I) Commands = Commands || !(IsBlank(Utf8[I]) || Utf8[I] == ';');
  if (!Commands) {
    Boot->FreePool(Buffer);
    return EFI_SUCCESS;
  }
  *Allocation = Buffer;
  *Text = Utf8 + First;
  *Length = Used - First;
  return EFI_SUCCESS;
}

bool NextCommand(const char *Text, UINTN Length, UINTN &At, const char *&Command, UINTN &CommandLength) {
  if (At >= Length) return false;
  const UINTN Start = At;
  bool Quoted = false;
  UINTN Braces = 0;
  for (; At < Length; ++At) {
    const char C = Text[At];
    if (Quoted && C == '\\') {
      ++At;
    } else if (C == '"') {
      Quoted = !Quoted;
    } else if (!Quoted && C == '{') {
      ++Braces;
    } else if (!Quoted && C == '}' && Braces > 0) {
      --Braces;
    } else if (!Quoted && Braces == 0 && C == ';') {
      break;
    }
  }
  Command = Text + Start;
  CommandLength = (At < Length ? At : Length) - Start;
  ++At;  // past the ';'
  return true;
}

bool ReadLine(EFI_SYSTEM_TABLE *System, char *Line, UINTN Capacity, UINTN &Length) {
  Length = 0;
  EFI_SIMPLE_TEXT_INPUT_PROTOCOL *In = System->ConIn;
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *Out = System->ConOut;
  if (In == nullptr) return false;
  while (true) {
    EFI_INPUT_KEY Key{};
    EFI_STATUS Status = In->ReadKeyStroke(In, &Key);
    if (Status == EFI_NOT_READY) {
      UINTN Index = 0;
      EFI_EVENT Wait = In->WaitForKey;
      if (EFI_ERROR(System->BootServices->WaitForEvent(1, &Wait, &Index))) return false;
      continue;
    }
    if (EFI_ERROR(Status)) return false;
    CHAR16 Echo[3] = {Key.UnicodeChar, 0, 0};
    if (Key.UnicodeChar == u'\r' || Key.UnicodeChar == u'\n') {
      CHAR16 NewLine[] = u"\r\n";
      Out->OutputString(Out, NewLine);
      Line[Length] = '\0';
      return true;
    }
    if (Key.UnicodeChar == 0x08 || Key.UnicodeChar == 0x7F) {
      if (Length == 0) continue;
      // A UTF-8 character goes back whole: its continuation bytes first.
      while (Length > 0 && (UINT8(Line[Length - 1]) & 0xC0) == 0x80) --Length;
      if (Length > 0) --Length;
      CHAR16 Erase[] = u"\b \b";
      Out->OutputString(Out, Erase);
      continue;
    }
    // Ctrl-D on an empty line ends the input, as on the laptop.
    if (Key.UnicodeChar == 0x04 && Length == 0) return false;
    if (Key.UnicodeChar < 0x20) continue;
    char Utf8[4];
    const UINTN Bytes = Utf8FromUtf16(&Key.UnicodeChar, 1, Utf8);
    if (Length + Bytes + 1 > Capacity) continue;  // the line is full: the key is not taken
    for (UINTN I = 0; I < Bytes; ++I) Line[Length++] = Utf8[I];
    Out->OutputString(Out, Echo);
  }
}

}  // namespace board
