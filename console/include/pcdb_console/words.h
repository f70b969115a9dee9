// One command line split into words: blanks separate them, '#' at a word's start begins a comment
// to the end of the line, and a quoted string ("text", L"text", with backslash escapes) or a brace
// group ({0x01, 0x02}) stays one word, as written, so that the value parser sees it whole.
#pragma once

#include <pcdb_console/text.h>

namespace pcdb::console {

inline constexpr UINTN MaximumWords = 16;

struct Words {
  Text Word[MaximumWords];
  UINTN Count;
};

enum class SplitError { None, OpenString, OpenBraces, TooManyWords };

// The message for a line that cannot be split.
const char *SplitErrorText(SplitError Error);

SplitError SplitWords(Text Line, Words &Out);

// A line holding only a comment; `Comment` then receives its text ("# text" gives "text").
bool IsCommentLine(Text Line, Text &Comment);

// The line without its leading and trailing blanks (and line ends).
Text Trimmed(Text Line);

}  // namespace pcdb::console
