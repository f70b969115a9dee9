// Every token through every Get route that reaches it: by number for all tokens, by (space GUID,
// external number) through both protocols for the external ones. No variable exists yet, so the
// HII-backed tokens read as their defaults.
#include "app/checks.h"
#include "app/expect.h"
#include "app/platform.h"
#include "app/services.h"
#include "app/slots.h"

namespace e2e {
namespace {

void ExpectRead(Check &C, Route Via, const FixtureToken &Token, UINT64 Sku) {
  const FixtureValue *Value = ValueForSku(Token, Sku);
  if (Value == nullptr) {
    C.Fail().Text("the description has no value for SKU ").Decimal(Sku);
    return;
  }
  const UINTN Size = SizeForSku(Token, Sku);
  const UINTN GotSize = ReadSize(Via, Token);
  if (GotSize != Size) {
    C.Fail().Text(RouteName(Via)).Text(": GetSize = ").Decimal(GotSize).Text(", expected ").Decimal(Size);
    return;
  }
  if (Token.Type != FixtureType::Pointer) {
    const UINTN W = Width(Token.Type);
    const UINT64 Expected = LittleEndian(Value->Bytes, W);
    const UINT64 Got = ReadTyped(Via, Token, W);
    if (Got != Expected) {
      C.Fail().Text(RouteName(Via)).Text(": Get").Decimal(W * 8).Text(" = ").Hex(Got).Text(", expected ").Hex(Expected);
      return;
    }
    // Get8 and GetBool are one operation: the stored byte, unchanged.
    if (W == 1 && ReadBoolean(Via, Token) != Expected) {
      C.Fail().Text(RouteName(Via)).Text(": GetBool = ").Hex(ReadBoolean(Via, Token)).Text(", expected ").Hex(Expected);
    }
    return;
  }
  const UINT8 *Got = static_cast<const UINT8 *>(ReadPointer(Via, Token));
  if (Token.Storage == FixtureStorage::Vpd) {
    const UINTN Address = static_cast<UINT32>(VpdRegionBase + Value->VpdOffset);
    if (reinterpret_cast<UINTN>(Got) != Address) {
      C.Fail()
          .Text(RouteName(Via))
          .Text(": GetPtr = ")
          .Hex(reinterpret_cast<UINTN>(Got))
          .Text(", expected ")
          .Hex(Address)
          .Text(" (VpdRegionBase + offset)");
      return;
    }
  }
  Line What;
  What.Text(RouteName(Via)).Text(": GetPtr bytes");
  C.ExpectBytes(Got, Value->Bytes, Size, What.Chars());
}

}  // namespace

void RunReadChecks() {
  const UINT64 Sku = Firmware.PcdInfo->GetSku();
  for (UINTN Index = 0; Index < TheFixture.TokenCount; ++Index) {
    const FixtureToken &Token = TheFixture.Tokens[Index];
    Check C("read.", Token.FullName);
    ExpectRead(C, Route::Direct, Token, Sku);
    if (Token.External) {
      ExpectRead(C, Route::ServiceByGuid, Token, Sku);
      ExpectRead(C, Route::PcdByGuid, Token, Sku);
      // Both protocols lead to one storage.
      C.Expect(ReadPointer(Route::PcdByGuid, Token) == ReadPointer(Route::Direct, Token),
               "GetPtr by GUID and DirectGetPtr disagree");
    }
  }
  {
    // Numbers that name no token, and pairs that map to none, read as zero and NULL.
    Check C("read.refuses-tokens-that-do-not-exist");
    const PCD_TOKEN_SERVICE_PROTOCOL &S = *Firmware.TokenService;
    const UINTN Beyond = TokenTotal() + 1;
    const UINTN Missing[] = {0, Beyond};
    for (UINTN Number : Missing) {
      C.ExpectEqual(S.DirectGet32(Number), 0, "DirectGet32 of a missing token");
      C.Expect(S.DirectGetPtr(Number) == nullptr, "DirectGetPtr of a missing token is not NULL");
      C.ExpectEqual(S.DirectGetSize(Number), 0, "DirectGetSize of a missing token");
    }
    const FixtureToken &Last = LastToken();
    C.ExpectEqual(Firmware.Pcd->Get32(Last.SpaceGuid, 0xE2E0E2E0), 0, "Get32 of a pair that maps to no token");
    C.Expect(Firmware.Pcd->GetPtr(Last.SpaceGuid, 0xE2E0E2E0) == nullptr, "GetPtr of a missing pair is not NULL");
    C.ExpectEqual(Firmware.Pcd->GetSize(Last.SpaceGuid, 0xE2E0E2E0), 0, "GetSize of a missing pair");
  }
}

}  // namespace e2e
