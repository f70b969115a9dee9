// TOKEN as commands write it: a token number, SPACE.NAME, NAME (when one token has it),
// GUID:NUMBER, SPACENAME:NUMBER or null:NUMBER. The forms and their error messages are read here
// for both consoles; which names and spaces exist is each console's own question (the protocols
// on the board, the images and the description as well on the laptop).
#pragma once

#include <pcdb_console/text.h>

namespace pcdb::console {

struct TokenWord {
  enum class Form {
    Number,       // a token number (the token-number slots)
    NullNumber,   // null:NUMBER (the GUID slots with a NULL GUID)
    SpaceNumber,  // SPACE:NUMBER, SPACE a GUID or a token-space name (the GUID slots)
    Name,         // SPACE.NAME or NAME
    BadNumber,    // the number after null: is malformed
    BadExternal,  // the external number after SPACE: is malformed
  } Is;
  UINT64 Number;
  Text Space;  // SpaceNumber: the text before the last ':'
  Text Bad;    // BadNumber, BadExternal: the text that is not a number
};
TokenWord ParseTokenWord(Text Word);

// A full name "SPACE.NAME" against the name a command gave: SPACE.NAME whole, NAME alone.
bool TokenNameMatches(Text Full, Text Name);

// The error messages (the caller ends the line). `Suggestion` is what the caller knows of close
// names (" (did you mean ...?)"), or empty.
void PutBadTokenNumber(Writer &Out, const TokenWord &Word);
void PutNoSuchSpace(Writer &Out, Text Space, Text Suggestion);
void PutNoSuchToken(Writer &Out, Text Word, Text Suggestion);
// "'NAME' names several tokens (A.NAME, B.NAME); write SPACE.NAME": `PutNames` writes the list.
template <typename Names>
void PutSeveralTokens(Writer &Out, Text Word, const Names &PutNames) {
  Out.Char('\'').Put(Word).Put("' names several tokens (");
  PutNames(Out);
  Out.Put("); write SPACE.NAME");
}

}  // namespace pcdb::console
