#include <pcdb_console/words.h>

namespace pcdb::console {
namespace {

bool IsBlank(char C) { return C == ' ' || C == '\t' || C == '\r' || C == '\n'; }

// Index just past the closing quote of the string whose opening quote is at `Open`; 0 without one.
UINTN EndOfString(Text Line, UINTN Open) {
  for (UINTN I = Open + 1; I < Line.Length; ++I) {
    if (Line.Chars[I] == '\\') {
      ++I;
    } else if (Line.Chars[I] == '"') {
      return I + 1;
    }
  }
  return 0;
}

// Index just past the brace that closes the group opened at `Open`; strings inside are skipped.
UINTN EndOfBraceGroup(Text Line, UINTN Open, SplitError &Error) {
  for (UINTN I = Open + 1; I < Line.Length; ++I) {
    if (Line.Chars[I] == '"') {
      const UINTN End = EndOfString(Line, I);
      if (End == 0) {
        Error = SplitError::OpenString;
        return 0;
      }
      I = End - 1;
    } else if (Line.Chars[I] == '}') {
      return I + 1;
    }
  }
  Error = SplitError::OpenBraces;
  return 0;
}

}  // namespace

const char *SplitErrorText(SplitError Error) {
  switch (Error) {
    case SplitError::OpenString:
      return "string without its closing quote";
    case SplitError::OpenBraces:
      return "byte list without its closing brace";
    case SplitError::TooManyWords:
      return "too many words on one line";
    case SplitError::None:
      break;
  }
  return "";
}

SplitError SplitWords(Text Line, Words &Out) {
  Out.Count = 0;
  UINTN I = 0;
  while (I < Line.Length) {
    if (IsBlank(Line.Chars[I])) {
      ++I;
      continue;
    }
    if (Line.Chars[I] == '#') break;
    const UINTN Start = I;
    while (I < Line.Length && !IsBlank(Line.Chars[I])) {
      SplitError Error = SplitError::None;
      if (Line.Chars[I] == '"') {
        I = EndOfString(Line, I);
        if (I == 0) return SplitError::OpenString;
      } else if (Line.Chars[I] == '{') {
        I = EndOfBraceGroup(Line, I, Error);
        if (Error != SplitError::None) return Error;
      } else {
        ++I;
      }
    }
    if (Out.Count == MaximumWords) return SplitError::TooManyWords;
    Out.Word[Out.Count++] = Text{Line.Chars + Start, I - Start};
  }
  return SplitError::None;
}

bool IsCommentLine(Text Line, Text &Comment) {
  UINTN I = 0;
  while (I < Line.Length && IsBlank(Line.Chars[I])) ++I;
  if (I == Line.Length || Line.Chars[I] != '#') return false;
  ++I;
  if (I < Line.Length && Line.Chars[I] == ' ') ++I;
  UINTN End = Line.Length;
  while (End > I && IsBlank(Line.Chars[End - 1])) --End;
  Comment = Text{Line.Chars + I, End - I};
  return true;
}

Text Trimmed(Text Line) {
  UINTN Start = 0;
  UINTN End = Line.Length;
  while (Start < End && (Line.Chars[Start] == ' ' || Line.Chars[Start] == '\t')) ++Start;
  while (End > Start && IsBlank(Line.Chars[End - 1])) --End;
  return Text{Line.Chars + Start, End - Start};
}

}  // namespace pcdb::console
