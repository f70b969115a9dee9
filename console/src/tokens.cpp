#include "tokens.h"

#include <pcdb_console/values.h>
#include "console_internal.h"

namespace pcdb::console {

__attribute__((noinline)) TokenInfo QueryInfo(const Console &State, const TokenAddress &Token, bool Record) {
  TokenInfo Info{};
  EFI_PCD_INFO Answer{};
  Info.Status = State.Firmware.PcdInfo->GetInfo(Token.Guid(), Token.Number, Record ? &Answer : nullptr);
  if (EFI_ERROR(Info.Status) || !Record) return Info;
  Info.Type = Answer.PcdType;
  Info.Size = Answer.PcdSize;
  if (Answer.PcdName != nullptr) {
    Info.HasName = true;
    UINTN I = 0;
    for (; I < NameLimit && Answer.PcdName[I] != '\0'; ++I) Info.Name[I] = Answer.PcdName[I];
    Info.Name[I] = '\0';
    State.Firmware.FreePool(Answer.PcdName);
  }
  return Info;
}

namespace {

// A full name "SPACE.NAME" against the name a command gave: SPACE.NAME whole, NAME alone.
bool NameMatches(Text Full, Text Name) {
  bool Dotted = false;
  for (UINTN I = 0; I < Name.Length; ++I) Dotted = Dotted || Name.Chars[I] == '.';
  if (Dotted) return Full.Equals(Name);
  for (UINTN I = 0; I < Full.Length; ++I) {
    if (Full.Chars[I] == '.') return Full.From(I + 1).Equals(Name);
  }
  return Full.Equals(Name);
}

struct Matches {
  UINTN Count;
  TokenAddress First;
};

void MatchToken(const Console &State, const TokenAddress &Address, Text Name, Matches &Found, Writer *List) {
  const TokenInfo Info = QueryInfo(State, Address);
  if (Info.Status != EFI_SUCCESS || !Info.HasName || !NameMatches(Info.NameText(), Name)) return;
  if (Found.Count++ == 0) Found.First = Address;
  if (List != nullptr) {
    if (Found.Count > 1) List->Put(", ");
    List->Put(Info.NameText());
  }
}

// Every token the walks reach whose GetInfo name matches; with `List`, their names written there.
Matches FindTokens(const Console &State, Text Name, Writer *List) {
  Matches Found{};
  ForEachToken(State, nullptr, [&](UINTN Number) {
    MatchToken(State, TokenAddress{false, {}, Number, false}, Name, Found, List);
  });
  ForEachSpace(State, [&](const EFI_GUID &Space) {
    ForEachToken(State, &Space, [&](UINTN Number) {
      MatchToken(State, TokenAddress{true, Space, Number, false}, Name, Found, List);
    });
  });
  return Found;
}

}  // namespace

__attribute__((noinline)) bool ResolveSpace(const Console &State, Text Word, EFI_GUID &Space) {
  if (ParseGuid(Word, Space)) return true;
  bool Found = false;
  ForEachSpace(State, [&](const EFI_GUID &Candidate) {
    if (Found) return;
    const TokenInfo Info = QueryInfo(State, TokenAddress{true, Candidate, 0, false});
    if (Info.Status == EFI_SUCCESS && Info.HasName && Info.NameText().Equals(Word)) {
      Space = Candidate;
      Found = true;
    }
  });
  return Found;
}

__attribute__((noinline)) bool ResolveToken(Console &State, Text Word, TokenAddress &Token, EFI_STATUS &Failure) {
  Token = TokenAddress{};
  Failure = EFI_NOT_FOUND;
  UINT64 Number = 0;
  if (ParseNumber(Word, Number)) {
    Token.Number = UINTN(Number);
    return true;
  }
  if (Word.StartsWith("null:")) {
    if (!ParseNumber(Word.From(5), Number)) {
      Failure = EFI_INVALID_PARAMETER;
      ErrorLine(State).Char('\'').Put(Word.From(5)).Put("' is not a token number").End();
      return false;
    }
    Token.Number = UINTN(Number);
    Token.NullGuid = true;
    return true;
  }
  for (UINTN Colon = Word.Length; Colon-- > 0;) {
    if (Word.Chars[Colon] != ':') continue;
    if (!ParseNumber(Word.From(Colon + 1), Number)) {
      Failure = EFI_INVALID_PARAMETER;
      ErrorLine(State).Char('\'').Put(Word.From(Colon + 1)).Put("' is not an external token number").End();
      return false;
    }
    if (!ResolveSpace(State, Word.Prefix(Colon), Token.Space)) {
      ErrorLine(State)
          .Put("no token space named '")
          .Put(Word.Prefix(Colon))
          .Put("' (give a GUID or a token-space name)")
          .End();
      return false;
    }
    Token.HasSpace = true;
    Token.Number = UINTN(Number);
    return true;
  }
  const Matches Found = FindTokens(State, Word, nullptr);
  if (Found.Count == 1) {
    Token = Found.First;
    return true;
  }
  Writer Error = ErrorLine(State);
  if (Found.Count > 1) {
    Error.Char('\'').Put(Word).Put("' names several tokens (");
    FindTokens(State, Word, &Error);
    Error.Put("); write SPACE.NAME").End();
    return false;
  }
  Error.Put("no token named '")
      .Put(Word)
      .Put("' (TOKEN is a token number, SPACE.NAME, NAME, GUID:NUMBER, SPACENAME:NUMBER or null:NUMBER)")
      .End();
  return false;
}

}  // namespace pcdb::console
