#include "tokens.h"

#include <pcdb_console/token_words.h>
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

struct Matches {
  UINTN Count;
  TokenAddress First;
};

void MatchToken(const Console &State, const TokenAddress &Address, Text Name, Matches &Found, Writer *List) {
  const TokenInfo Info = QueryInfo(State, Address);
  if (Info.Status != EFI_SUCCESS || !Info.HasName || !TokenNameMatches(Info.NameText(), Name)) return;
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

__attribute__((noinline)) bool SpaceArgument(const Console &State, Text Word, EFI_GUID &Space) {
  if (ResolveSpace(State, Word, Space)) return true;
  Writer Error = ErrorLine(State);
  PutNoSuchSpace(Error, Word, {});
  Error.End();
  return false;
}

__attribute__((noinline)) bool ResolveToken(Console &State, Text Word, TokenAddress &Token, EFI_STATUS &Failure) {
  Token = TokenAddress{};
  Failure = EFI_NOT_FOUND;
  const TokenWord Parsed = ParseTokenWord(Word);
  Token.Number = UINTN(Parsed.Number);
  switch (Parsed.Is) {
    case TokenWord::Form::Number:
      return true;
    case TokenWord::Form::NullNumber:
      Token.NullGuid = true;
      return true;
    case TokenWord::Form::SpaceNumber:
      Token.HasSpace = SpaceArgument(State, Parsed.Space, Token.Space);
      return Token.HasSpace;
    case TokenWord::Form::BadNumber:
    case TokenWord::Form::BadExternal: {
      Failure = EFI_INVALID_PARAMETER;
      Writer Error = ErrorLine(State);
      PutBadTokenNumber(Error, Parsed);
      Error.End();
      return false;
    }
    case TokenWord::Form::Name:
      break;
  }
  const Matches Found = FindTokens(State, Word, nullptr);
  if (Found.Count == 1) {
    Token = Found.First;
    return true;
  }
  Writer Error = ErrorLine(State);
  if (Found.Count > 1) {
    PutSeveralTokens(Error, Word, [&](Writer &Names) { FindTokens(State, Word, &Names); });
  } else {
    PutNoSuchToken(Error, Word, {});
  }
  Error.End();
  return false;
}

}  // namespace pcdb::console
