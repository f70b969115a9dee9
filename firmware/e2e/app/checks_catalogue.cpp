// Token information with names in pool buffers that the caller frees with the firmware's own
// FreePool, the walks of tokens and token spaces, and SKU selection.
#include "app/checks.h"
#include "app/expect.h"
#include "app/services.h"
#include "app/slots.h"

namespace e2e {
namespace {

EFI_PCD_TYPE ExpectedType(FixtureType Type) {
  switch (Type) {
    case FixtureType::Uint8:
      return EFI_PCD_TYPE_8;
    case FixtureType::Uint16:
      return EFI_PCD_TYPE_16;
    case FixtureType::Uint32:
      return EFI_PCD_TYPE_32;
    case FixtureType::Uint64:
      return EFI_PCD_TYPE_64;
    case FixtureType::Boolean:
      return EFI_PCD_TYPE_BOOL;
    case FixtureType::Pointer:
      return EFI_PCD_TYPE_PTR;
  }
  // Reached only by a value outside the enumerators above, since each of their cases returns.
  return EFI_PCD_TYPE_8;
}

// Checks one answer and gives its name back to the pool; FreePool refuses what is no pool buffer.
void ExpectInfo(Check &C, const char *Route, EFI_STATUS Status, EFI_PCD_INFO &Info, EFI_PCD_TYPE Type, UINTN Size,
                const char *Name) {
  // Returns before the name is touched: after a failed query the record may still hold
  // UntouchedName, a static array that must not go to FreePool.
  if (Status != EFI_SUCCESS) {
    C.Fail().Text(Route).Text(" returned ").Status(Status);
    return;
  }
  // A mismatch is noted without returning, so that the name is still compared and, above all,
  // freed below.
  if (Info.PcdType != Type || Info.PcdSize != Size) {
    C.Fail()
        .Text(Route)
        .Text(": type ")
        .Decimal(Info.PcdType)
        .Text(" size ")
        .Decimal(Info.PcdSize)
        .Text(", expected type ")
        .Decimal(Type)
        .Text(" size ")
        .Decimal(Size);
  }
  if (!SameAscii(Info.PcdName, Name)) {
    C.Fail().Text(Route).Text(": name \"").Text(Info.PcdName).Text("\", expected \"").Text(Name).Text("\"");
  }
  // A null name is the expected answer for token 0 and leaves nothing to free.
  if (Info.PcdName != nullptr) {
    EFI_STATUS Freed = Firmware.Boot->FreePool(Info.PcdName);
    if (Freed != EFI_SUCCESS) C.Fail().Text(Route).Text(": FreePool(PcdName) returned ").Status(Freed);
  }
}

// A record that a refused query must leave as it was.
CHAR8 UntouchedName[] = "untouched";
// Copied into the record before a query, so that an answer the driver did not write cannot pass
// for one left by the query before.
constexpr EFI_PCD_INFO Untouched = {EFI_PCD_TYPE_PTR, 0xDEAD, UntouchedName};

// The name is compared by address, so a new buffer with the same text would also count as a
// change.
bool StillUntouched(const EFI_PCD_INFO &Info) {
  return Info.PcdType == Untouched.PcdType && Info.PcdSize == Untouched.PcdSize && Info.PcdName == Untouched.PcdName;
}

// Asks for each plain token through three routes, which must agree with the fixture and with each
// other. External tokens are left to the next check, as they need their space and external number.
void PlainTokensByNumber(Check &C) {
  // A token's size can depend on the SKU, so the expected sizes are taken for the one in force.
  const UINT64 Sku = Firmware.PcdInfo->GetSku();
  for (UINTN Index = 0; Index < TheFixture.TokenCount; ++Index) {
    const FixtureToken &T = TheFixture.Tokens[Index];
    if (T.External) continue;
    const EFI_PCD_TYPE Type = ExpectedType(T.Type);
    const UINTN Size = SizeForSku(T, Sku);
    EFI_PCD_INFO Info = Untouched;
    ExpectInfo(C, "DirectGetInfo", Firmware.TokenInfo->DirectGetInfo(T.Number, &Info), Info, Type, Size, T.FullName);
    // The previous answer's name has been freed by ExpectInfo; refilling the record also drops
    // that stale pointer.
    Info = Untouched;
    ExpectInfo(C, "EFI_GET_PCD_INFO_PROTOCOL.GetInfo(NULL)", Firmware.PcdInfo->GetInfo(nullptr, T.Number, &Info), Info,
               Type, Size, T.FullName);
    Info = Untouched;
    ExpectInfo(C, "PCD_TOKEN_INFO_PROTOCOL.GetInfo(NULL)", Firmware.TokenInfo->GetInfo(nullptr, T.Number, &Info), Info,
               Type, Size, T.FullName);
    // Leaves after all three routes were tried, so the first failing token is reported for each
    // route that got it wrong.
    if (C.Failed()) break;
  }
}

void ExternalTokensBySpaceAndNumber(Check &C) {
  const UINT64 Sku = Firmware.PcdInfo->GetSku();
  for (UINTN Index = 0; Index < TheFixture.TokenCount && !C.Failed(); ++Index) {
    const FixtureToken &T = TheFixture.Tokens[Index];
    if (!T.External) continue;
    const EFI_PCD_TYPE Type = ExpectedType(T.Type);
    const UINTN Size = SizeForSku(T, Sku);
    EFI_PCD_INFO Info = Untouched;
    ExpectInfo(C, "EFI_GET_PCD_INFO_PROTOCOL.GetInfo", Firmware.PcdInfo->GetInfo(T.SpaceGuid, T.ExternalNumber, &Info),
               Info, Type, Size, T.FullName);
    Info = Untouched;
    ExpectInfo(C, "PCD_TOKEN_INFO_PROTOCOL.GetInfo", Firmware.TokenInfo->GetInfo(T.SpaceGuid, T.ExternalNumber, &Info),
               Info, Type, Size, T.FullName);
    // An external token is not reachable by its number alone.
    Info = Untouched;
    EFI_STATUS Status = Firmware.TokenInfo->DirectGetInfo(T.Number, &Info);
    // The refusal has to be EFI_NOT_FOUND and must also leave type, size and name as they were.
    if (Status != EFI_NOT_FOUND || !StillUntouched(Info)) {
      C.Fail().Text("DirectGetInfo of external ").Text(T.FullName).Text(" returned ").Status(Status);
    }
  }
}

// Number 0 within a space: the space's name alone.
void SpaceNameForNumberZero(Check &C) {
  for (UINTN Index = 0; Index < TheFixture.SpaceCount; ++Index) {
    const FixtureSpace &Space = TheFixture.Spaces[Index];
    // A space without external tokens is skipped here; the name is asked only of spaces that have
    // some in the PEI or the DXE image.
    if (!Space.HasPeiExternalTokens && !Space.HasDxeExternalTokens) continue;
    EFI_PCD_INFO Info = Untouched;
    ExpectInfo(C, "GetInfo(space, 0)", Firmware.PcdInfo->GetInfo(Space.Guid, 0, &Info), Info, EFI_PCD_TYPE_8, 0,
               Space.Name);
  }
}

void TokenZeroAndUnknownTokens(Check &C) {
  EFI_PCD_INFO Info = Untouched;
  // Token 0 without a space is no error: it succeeds with type 8, size 0 and no name.
  ExpectInfo(C, "DirectGetInfo(0)", Firmware.TokenInfo->DirectGetInfo(0, &Info), Info, EFI_PCD_TYPE_8, 0, nullptr);
  Info = Untouched;
  C.ExpectStatus(Firmware.TokenInfo->DirectGetInfo(TokenTotal() + 1, &Info), EFI_NOT_FOUND,
                 "DirectGetInfo(TokenTotal + 1)");
  C.Expect(StillUntouched(Info), "a refused DirectGetInfo changed the record");
  constexpr EFI_GUID Unknown = {0x0badf00d, 0, 0, {0, 0, 0, 0, 0, 0, 0, 1}};
  // The record is not refilled here, as the check above has just established that it is unchanged.
  C.ExpectStatus(Firmware.PcdInfo->GetInfo(&Unknown, 1, &Info), EFI_NOT_FOUND, "GetInfo(unknown space, 1)");
  C.Expect(StillUntouched(Info), "a refused GetInfo changed the record");
}

void RunInfoChecks() {
  static constexpr NamedCheck Checks[] = {
      {"info.plain-tokens-by-number", PlainTokensByNumber},
      {"info.external-tokens-by-space-and-number", ExternalTokensBySpaceAndNumber},
      {"info.space-name-for-number-zero", SpaceNameForNumberZero},
      {"info.token-zero-and-unknown-tokens", TokenZeroAndUnknownTokens},
  };
  RunChecks(Checks);
}

// Collects a walk of up to Capacity steps; returns the number of steps taken before the end.
template <typename Step>
UINTN Walk(Step &&Next, UINTN *Out, UINTN Capacity, bool &Ended) {
  UINTN Count = 0;
  Ended = false;
  // Allows one call more than Capacity, because the end takes a call of its own: with 128 tokens,
  // the 129th call has to answer EFI_NOT_FOUND. The bound also stops a walk that goes round in
  // circles.
  for (UINTN Guard = 0; Guard <= Capacity; ++Guard) {
    // Each step continues from the token found last, and the first one from 0. The callee gets a
    // copy, so Out changes only after a successful step.
    UINTN Cursor = Count == 0 ? 0 : Out[Count - 1];
    EFI_STATUS Status = Next(&Cursor);
    if (Status == EFI_NOT_FOUND) {
      // The end counts as proper only if the cursor was set back to 0 as well. In an empty walk it
      // was 0 from the start.
      Ended = Cursor == 0;
      return Count;
    }
    // An unexpected status or a step beyond Capacity returns with Ended still false, which the
    // callers report as a walk without a proper end.
    if (Status != EFI_SUCCESS || Count == Capacity) return Count;
    Out[Count++] = Cursor;
  }
  return Count;
}

void PlainTokensInNumberOrder(Check &C) {
  constexpr UINTN Capacity = 128;
  UINTN Steps[Capacity];
  // The same walk is made through both protocols, which must yield the same tokens.
  for (int Protocol = 0; Protocol < 2 && !C.Failed(); ++Protocol) {
    bool Ended = false;
    UINTN Count = Walk(
        [Protocol](UINTN *Cursor) {
          return Protocol == 0 ? Firmware.Pcd->GetNextToken(nullptr, Cursor)
                               : Firmware.TokenService->GetNextToken(nullptr, Cursor);
        },
        Steps, Capacity, Ended);
    const char *Name = Protocol == 0 ? "EFI_PCD_PROTOCOL" : "PCD_TOKEN_SERVICE_PROTOCOL";
    UINTN Seen = 0;
    // The fixture's plain tokens are matched in table order, so the table has to list them in the
    // order the walk is to yield. Seen counts the steps matched so far.
    for (UINTN Index = 0; Index < TheFixture.TokenCount; ++Index) {
      const FixtureToken &T = TheFixture.Tokens[Index];
      if (T.External) continue;
      // Seen is tested first, so that a walk that is too short does not lead to reading a step
      // that was never stored; it is reported as 0.
      if (Seen >= Count || Steps[Seen] != T.Number) {
        C.Fail()
            .Text(Name)
            .Text(": step ")
            .Decimal(Seen)
            .Text(" is ")
            .Decimal(Seen < Count ? Steps[Seen] : 0)
            .Text(", expected ")
            .Decimal(T.Number)
            .Text(" (")
            .Text(T.FullName)
            .Text(")");
        break;
      }
      ++Seen;
    }
    // All the fixture's plain tokens have been matched by now, so steps left over can only be
    // tokens that do not belong in this walk.
    if (!C.Failed() && Seen != Count) C.Fail().Text(Name).Text(": the walk yields external or extra tokens");
    if (!C.Failed() && !Ended) C.Fail().Text(Name).Text(": the walk does not end with 0 and EFI_NOT_FOUND");
  }
}

// Map order is the producer's; what holds whatever it is: each external number of the space
// once, the PEI image's before the DXE image's, and an end with 0.
void ExternalTokensOfEachSpace(Check &C) {
  constexpr UINTN Capacity = 128;
  UINTN Steps[Capacity];
  for (UINTN S = 0; S < TheFixture.SpaceCount && !C.Failed(); ++S) {
    const FixtureSpace &Space = TheFixture.Spaces[S];
    bool Ended = false;
    // Spaces without external tokens are walked too: for them the first call must already end the
    // walk, with no steps.
    UINTN Count = Walk([&Space](UINTN *Cursor) { return Firmware.Pcd->GetNextToken(Space.Guid, Cursor); }, Steps,
                       Capacity, Ended);
    UINTN Expected = 0;
    bool SawDxe = false;
    for (UINTN Step = 0; Step < Count && !C.Failed(); ++Step) {
      const FixtureToken *Found = nullptr;
      UINTN Times = 0;
      for (UINTN Index = 0; Index < TheFixture.TokenCount; ++Index) {
        const FixtureToken &T = TheFixture.Tokens[Index];
        // The space is matched by GUID address, so a fixture token and its space must point to the
        // same GUID object.
        if (T.External && T.SpaceGuid == Space.Guid && T.ExternalNumber == Steps[Step]) Found = &T;
      }
      // The step counts itself, so 1 means it is unique: in a walk 5, 9, 5 the first step already
      // gets 2 and fails.
      for (UINTN Other = 0; Other < Count; ++Other) Times += Steps[Other] == Steps[Step] ? 1 : 0;
      if (Found == nullptr || Times != 1) {
        C.Fail()
            .Text(Space.Name)
            .Text(": step ")
            .Decimal(Step)
            .Text(" yields ")
            .Hex(Steps[Step])
            .Text(Found == nullptr ? ", no external token of the space" : ", more than once");
      } else if (Found->InPei && SawDxe) {
        C.Fail().Text(Space.Name).Text(": PEI token ").Text(Found->FullName).Text(" after a DXE token");
      }
      // Updated after the order test, so that a token is held only against the steps before it.
      // Once a DXE token was seen, a later PEI token is an error.
      SawDxe = SawDxe || (Found != nullptr && !Found->InPei);
    }
    for (UINTN Index = 0; Index < TheFixture.TokenCount; ++Index) {
      const FixtureToken &T = TheFixture.Tokens[Index];
      if (T.External && T.SpaceGuid == Space.Guid) ++Expected;
    }
    // Each step is known by now to be a different external token of the space, so equal counts
    // also prove that none is missing.
    if (!C.Failed() && Count != Expected) {
      C.Fail().Text(Space.Name).Text(": ").Decimal(Count).Text(" steps, expected ").Decimal(Expected);
    }
    if (!C.Failed() && !Ended) C.Fail().Text(Space.Name).Text(": the walk does not end with 0 and EFI_NOT_FOUND");
  }
}

void TokenSpacesWithExternalTokens(Check &C) {
  const EFI_GUID *Seen[16] = {};
  UINTN Count = 0;
  const EFI_GUID *Cursor = nullptr;
  EFI_STATUS Status = EFI_SUCCESS;
  // A walk that fills the array leaves the loop with EFI_SUCCESS and fails the status check below.
  // This stops an endless walk, and it limits the check to 15 spaces.
  while (Count < 16) {
    Status = Firmware.Pcd->GetNextTokenSpace(&Cursor);
    if (Status != EFI_SUCCESS) break;
    Seen[Count++] = Cursor;
  }
  C.ExpectStatus(Status, EFI_NOT_FOUND, "GetNextTokenSpace at the end of the walk");
  C.Expect(Cursor == nullptr, "the space walk does not end with NULL");
  UINTN Expected = 0;
  bool SawDxeOnly = false;
  for (UINTN Step = 0; Step < Count; ++Step) {
    const FixtureSpace *Match = nullptr;
    for (UINTN S = 0; S < TheFixture.SpaceCount; ++S) {
      if (SameGuid(*Seen[Step], *TheFixture.Spaces[S].Guid)) Match = &TheFixture.Spaces[S];
    }
    // Leaves the loop at an unknown space, since the tests below need the matching fixture entry.
    if (Match == nullptr || (!Match->HasPeiExternalTokens && !Match->HasDxeExternalTokens)) {
      C.Fail().Text("step ").Decimal(Step).Text(" yields ").Guid(*Seen[Step]).Text(", no space with external tokens");
      break;
    }
    // A space with external tokens in both images counts as a PEI space here. Only one whose
    // external tokens are all in the DXE image sets the flag, and no PEI space may follow it.
    if (Match->HasPeiExternalTokens && SawDxeOnly) C.Fail().Text(Match->Name).Text(" listed after a DXE-only space");
    SawDxeOnly = SawDxeOnly || !Match->HasPeiExternalTokens;
    // Looks only at earlier steps, so a repeated space is reported at its second appearance and
    // not at its first.
    for (UINTN Other = 0; Other < Step; ++Other) {
      if (SameGuid(*Seen[Other], *Seen[Step])) C.Fail().Text(Match->Name).Text(" listed twice");
    }
  }
  for (UINTN S = 0; S < TheFixture.SpaceCount; ++S) {
    if (TheFixture.Spaces[S].HasPeiExternalTokens || TheFixture.Spaces[S].HasDxeExternalTokens) ++Expected;
  }
  C.ExpectEqual(Count, Expected, "spaces listed");
  // Spaces are compared by value: a caller's own copy of a GUID continues the walk.
  if (Count >= 2) {
    EFI_GUID Copy = *Seen[0];
    const EFI_GUID *FromCopy = &Copy;
    // Asks the other protocol than the walk above did, so the two must also agree on what follows
    // the first space.
    C.ExpectStatus(Firmware.TokenService->GetNextTokenSpace(&FromCopy), EFI_SUCCESS, "GetNextTokenSpace(copy)");
    // Compared by address: the answer must be the very pointer that the first walk returned.
    C.Expect(FromCopy == Seen[1], "the walk from a copy of the first space does not yield the second");
  }
}

void RunWalkChecks() {
  static constexpr NamedCheck Checks[] = {
      {"walk.plain-tokens-in-number-order", PlainTokensInNumberOrder},
      {"walk.external-tokens-of-each-space", ExternalTokensOfEachSpace},
      {"walk.token-spaces-with-external-tokens", TokenSpacesWithExternalTokens},
  };
  RunChecks(Checks);
}

}  // namespace

void RunCatalogueChecks() {
  RunInfoChecks();
  RunWalkChecks();
}

void RunSkuChecks() {
  // Kept so that the SKU can be put back at the end, as the loop below changes it for the whole
  // driver.
  const UINT64 Start = Firmware.PcdInfo->GetSku();
  // Each SKU the platform lists, and one it does not (which selects SKU 0).
  UINT64 Asked[8];
  UINTN AskedCount = 0;
  // Stops at 7 so that the eighth element stays free for the SKU added below.
  for (UINTN Index = 0; Index < TheFixture.SkuIdCount && AskedCount < 7; ++Index)
    Asked[AskedCount++] = TheFixture.SkuIds[Index];
  Asked[AskedCount++] = 5;
  for (UINTN Index = 0; Index < AskedCount; ++Index) {
    bool Listed = false;
    // Whether a SKU is listed is looked up and not assumed, so the expectation would still hold if
    // the fixture came to list 5.
    for (UINTN Sku = 0; Sku < TheFixture.SkuIdCount; ++Sku) Listed = Listed || TheFixture.SkuIds[Sku] == Asked[Index];
    const UINT64 Expected = Listed ? Asked[Index] : 0;
    // Declared before C and so destroyed after it: the text of the check's name lasts as long as
    // the check.
    Line Name;
    Name.Text("sku.set-").Decimal(Asked[Index]).Text(Listed ? "-selects-its-values" : "-unlisted-selects-sku-0");
    Check C(Name.Chars());
    // Alternates between the two protocols that can set the SKU, while the result is read back
    // through a third.
    if (Index % 2 == 0) {
      Firmware.Pcd->SetSku(Asked[Index]);
    } else {
      Firmware.TokenService->SetSku(Asked[Index]);
    }
    C.ExpectEqual(Firmware.PcdInfo->GetSku(), Expected, "GetSku after SetSku");
    for (UINTN T = 0; T < TheFixture.TokenCount && !C.Failed(); ++T) {
      const FixtureToken &Token = TheFixture.Tokens[T];
      if (!Token.PerSku) continue;
      const FixtureValue *Value = ValueForSku(Token, Expected);
      const UINTN Size = SizeForSku(Token, Expected);
      // A token without a value for this SKU gives nothing to compare with.
      if (Value == nullptr) continue;
      // The size comes first, because the comparison of bytes below reads Size bytes from the
      // driver's pointer.
      if (ReadSize(Route::Direct, Token) != Size) {
        C.Fail()
            .Text(Token.FullName)
            .Text(": size ")
            .Decimal(ReadSize(Route::Direct, Token))
            .Text(", expected ")
            .Decimal(Size);
      } else if (Token.Type == FixtureType::Pointer) {
        Line What;
        What.Text(Token.FullName);
        C.ExpectBytes(ReadPointer(Route::Direct, Token), Value->Bytes, Size, What.Chars());
      } else {
        // The fixture keeps values as bytes, so they are put together in little-endian order, as
        // many as the type is wide, before the comparison with the typed read.
        const UINT64 Want = LittleEndian(Value->Bytes, Width(Token.Type));
        const UINT64 Got = ReadTyped(Route::Direct, Token, Width(Token.Type));
        if (Got != Want) C.Fail().Text(Token.FullName).Text(" = ").Hex(Got).Text(", expected ").Hex(Want);
      }
    }
  }
  // Done whatever the loop found, so that a failed check does not leave another SKU in force for
  // the groups that follow.
  Firmware.Pcd->SetSku(Start);
  Check C("sku.restored");
  C.ExpectEqual(Firmware.TokenInfo->GetSku(), Start, "GetSku after restoring the start-up SKU");
}

}  // namespace e2e
