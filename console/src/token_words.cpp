#include <pcdb_console/token_words.h>

#include <pcdb_console/values.h>

namespace pcdb::console {

TokenWord ParseTokenWord(Text Word) {
  TokenWord Parsed{TokenWord::Form::Number, 0, {}, {}};
  if (ParseNumber(Word, Parsed.Number)) return Parsed;
  // null:NUMBER before SPACE:NUMBER: whatever follows "null:" is the number.
  UINTN Colon = 4;
  const bool External = !Word.StartsWith("null:");
  if (External) {
    for (Colon = Word.Length; Colon > 0 && Word.Chars[Colon - 1] != ':';) --Colon;
    if (Colon-- == 0) {
      Parsed.Is = TokenWord::Form::Name;
      return Parsed;
    }
  }
  const Text Number = Word.From(Colon + 1);
  if (!ParseNumber(Number, Parsed.Number)) {
    Parsed.Is = External ? TokenWord::Form::BadExternal : TokenWord::Form::BadNumber;
    Parsed.Bad = Number;
    return Parsed;
  }
  Parsed.Is = External ? TokenWord::Form::SpaceNumber : TokenWord::Form::NullNumber;
  Parsed.Space = Word.Prefix(Colon);
  return Parsed;
}

bool TokenNameMatches(Text Full, Text Name) {
  bool Dotted = false;
  for (UINTN I = 0; I < Name.Length; ++I) Dotted = Dotted || Name.Chars[I] == '.';
  if (Dotted) return Full.Equals(Name);
  for (UINTN I = 0; I < Full.Length; ++I) {
    if (Full.Chars[I] == '.') return Full.From(I + 1).Equals(Name);
  }
  return Full.Equals(Name);
}

void PutBadTokenNumber(Writer &Out, const TokenWord &Word) {
  Out.Char('\'').Put(Word.Bad).Put(Word.Is == TokenWord::Form::BadExternal ? "' is not an external token number"
                                                                           : "' is not a token number");
}

void PutNoSuchSpace(Writer &Out, Text Space, Text Suggestion) {
  Out.Put("no token space named '").Put(Space).Char('\'');
  if (Suggestion.Length != 0) Out.Put(Suggestion);
  Out.Put(" (give a GUID or a token-space name)");
}

void PutNoSuchToken(Writer &Out, Text Word, Text Suggestion) {
  Out.Put("no token named '").Put(Word).Char('\'');
  if (Suggestion.Length != 0) {
    Out.Put(Suggestion);
  } else {
    Out.Put(" (TOKEN is a token number, SPACE.NAME, NAME, GUID:NUMBER, SPACENAME:NUMBER or null:NUMBER)");
  }
}

}  // namespace pcdb::console
