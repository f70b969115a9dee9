// Every Set route over the in-image kinds (data, string pool, each also per SKU) and the VPD kind,
// which refuses writes. Variable-backed tokens have their own group (checks_variables.cpp).
#include "app/checks.h"
#include "app/expect.h"
#include "app/services.h"
#include "app/slots.h"

namespace e2e {
namespace {

// Shifting a 64-bit value by 64 is undefined, so width 8 takes the branch without a shift. Width 2
// gives 0xFFFF.
UINT64 Mask(UINTN Width) { return Width >= 8 ? ~static_cast<UINT64>(0) : (static_cast<UINT64>(1) << (8 * Width)) - 1; }

// A value different from Current that fits the width; BOOLEAN tokens get bytes other than 0 and 1,
// which must be stored unchanged.
UINT64 Different(UINT64 Current, UINTN Width, bool Boolean, UINT64 Salt) {
  // Gives 2 + Salt, or the next byte when the token already holds that one: with Salt 1, a current
  // 0 gives 3 and a current 3 gives 4.
  if (Boolean) return Current == 2 + Salt ? 3 + Salt : 2 + Salt;
  // The complement differs from Current in every bit, and the salt, repeated in each byte, keeps
  // successive values apart. For width 1, Current 0x10 and Salt 2, 0xEF ^ 0x02 gives 0xED. A salt
  // of 0xFF would undo the complement; the callers stay at 5 and below.
  return (~Current ^ (Salt * 0x0101010101010101ull)) & Mask(Width);
}

// False means the token's content is no longer known, so the callers stop there: what they check
// next builds on the value written here.
bool WriteAndRead(Check &C, const FixtureToken &T, Route Write, Route Read, UINT64 Value) {
  const UINTN W = Width(T.Type);
  EFI_STATUS Status = WriteTyped(Write, T, W, Value);
  if (Status != EFI_SUCCESS) {
    C.Fail().Text(RouteName(Write)).Text(": Set").Decimal(W * 8).Text(" returned ").Status(Status);
    return false;
  }
  const UINT64 Got = ReadTyped(Read, T, W);
  if (Got != Value) {
    C.Fail()
        .Text("after Set")
        .Decimal(W * 8)
        .Text(" through ")
        .Text(RouteName(Write))
        .Text(", ")
        .Text(RouteName(Read))
        .Text(" reads ")
        .Hex(Got)
        .Text(", expected ")
        .Hex(Value);
    return false;
  }
  return true;
}

// The values of the other SKUs stay as the description has them, unless the SKU falls back to the
// element that was written.
void ExpectOtherSkusUntouched(Check &C, const FixtureToken &T, const UINT8 *Written, UINTN WrittenSize) {
  // The write under test was made at the active SKU, so Active is the fixture entry it went to.
  const UINT64 Start = Firmware.PcdInfo->GetSku();
  const FixtureValue *Active = ValueForSku(T, Start);
  for (UINTN Index = 0; Index < TheFixture.SkuIdCount && !C.Failed(); ++Index) {
    const UINT64 Sku = TheFixture.SkuIds[Index];
    if (Sku == Start) continue;
    Firmware.Pcd->SetSku(Sku);
    const FixtureValue *Value = ValueForSku(T, Sku);
    // This compares entries, not contents. If a token lists SKUs 0 and 2 and SKU 0 is active, SKU
    // 1 falls back to the entry of SKU 0 and must show the written bytes, while SKU 2 must still
    // show its own.
    const bool Same = Value == Active;
    const UINT8 *Want = Same ? Written : Value->Bytes;
    const UINTN Size = T.Type == FixtureType::Pointer ? (Same ? WrittenSize : SizeForSku(T, Sku)) : Width(T.Type);
    // The size is settled before the bytes, so the comparison below runs only over a length the
    // driver itself reports.
    if (T.Type == FixtureType::Pointer && ReadSize(Route::Direct, T) != Size) {
      C.Fail()
          .Text("at SKU ")
          .Decimal(Sku)
          .Text(" the size is ")
          .Decimal(ReadSize(Route::Direct, T))
          .Text(", expected ")
          .Decimal(Size);
    } else {
      Line What;
      What.Text("value at SKU ").Decimal(Sku);
      C.ExpectBytes(ReadPointer(Route::Direct, T), Want, Size, What.Chars());
    }
  }
  // The active SKU is state that later checks share. The loop also ends at the first failure, and
  // the SKU is put back in that case too.
  Firmware.Pcd->SetSku(Start);
}

// Value follows the last value stored, from one route to the next. The read after the refused
// writes and the check of the other SKUs both compare against it, so an added write has to update
// it.
void CheckTypedWrites(Check &C, const FixtureToken &T) {
  const UINTN W = Width(T.Type);
  const bool Boolean = T.Type == FixtureType::Boolean;
  UINT64 Current = ReadTyped(Route::Direct, T, W);
  if (T.Storage == FixtureStorage::Vpd) {
    // The refused value differs from the current one, so a write that was stored despite its error
    // status would show in the read below.
    C.ExpectStatus(WriteTyped(Route::Direct, T, W, Different(Current, W, Boolean, 0)), EFI_INVALID_PARAMETER,
                   "DirectSet of a VPD token");
    if (T.External) {
      C.ExpectStatus(WriteTyped(Route::PcdByGuid, T, W, Different(Current, W, Boolean, 0)), EFI_INVALID_PARAMETER,
                     "Set by GUID of a VPD token");
    }
    C.ExpectEqual(ReadTyped(Route::Direct, T, W), Current, "VPD value after the refused writes");
    return;
  }
  UINT64 Value = Different(Current, W, Boolean, 0);
  if (!WriteAndRead(C, T, Route::Direct, Route::Direct, Value)) return;
  // This covers Uint8 tokens as well as Boolean ones. Passing true to Different keeps the byte
  // outside 0 and 1: a Boolean token that held 0 was given 2 above and gets 3 here.
  if (W == 1) {
    // Set8 and SetBool are one operation: the byte is stored as given.
    Value = Different(Value, W, true, 1);
    if (WriteBoolean(Route::Direct, T, static_cast<BOOLEAN>(Value)) != EFI_SUCCESS ||
        ReadBoolean(Route::Direct, T) != Value) {
      C.Fail().Text("DirectSetBool(").Hex(Value).Text(") then DirectGetBool = ").Hex(ReadBoolean(Route::Direct, T));
      return;
    }
  }
  if (T.External) {
    // Each protocol must see what the other one stored, so the write and the read take different
    // routes, and the next step swaps them. This value is not kept in Value, because the next
    // write replaces it at once.
    if (!WriteAndRead(C, T, Route::ServiceByGuid, Route::PcdByGuid, Different(Value, W, Boolean, 2))) return;
    Value = Different(Value, W, Boolean, 3);
    if (!WriteAndRead(C, T, Route::PcdByGuid, Route::ServiceByGuid, Value)) return;
    const Route ByGuid[] = {Route::ServiceByGuid, Route::PcdByGuid};
    // Index 1 - Index picks the other protocol for reading back. Wider tokens skip the loop.
    for (UINTN Index = 0; W == 1 && Index < 2; ++Index) {
      Value = Different(Value, W, true, 4 + Index);
      if (WriteBoolean(ByGuid[Index], T, static_cast<BOOLEAN>(Value)) != EFI_SUCCESS ||
          ReadBoolean(ByGuid[1 - Index], T) != Value) {
        C.Fail()
            .Text(RouteName(ByGuid[Index]))
            .Text(": SetBool(")
            .Hex(Value)
            .Text(") then GetBool = ")
            .Hex(ReadBoolean(ByGuid[1 - Index], T));
        return;
      }
    }
  }
  // A typed write of another width, and a pointer write, are refused and store nothing.
  const UINTN Other = W == 4 ? 2 : 4;
  C.ExpectStatus(WriteTyped(Route::Direct, T, Other, 0x5A5A5A5A), EFI_INVALID_PARAMETER, "a write of another width");
  UINT8 Bytes[8] = {0x77, 0x77, 0x77, 0x77, 0x77, 0x77, 0x77, 0x77};
  // The size matches the token's width, which leaves the kind of access as the reason for the
  // refusal.
  UINTN Size = W;
  C.ExpectStatus(WritePointer(Route::Direct, T, &Size, Bytes), EFI_INVALID_PARAMETER, "DirectSetPtr of a typed token");
  C.ExpectEqual(ReadTyped(Route::Direct, T, W), Value, "value after the refused writes");
  if (T.PerSku) {
    UINT8 Written[8];
    // Lays the value out in memory order, lowest byte first: 0x1234 becomes 34 12, followed by
    // zeros. Only the first W bytes are compared.
    for (UINTN Index = 0; Index < 8; ++Index) Written[Index] = static_cast<UINT8>(Value >> (8 * Index));
    ExpectOtherSkusUntouched(C, T, Written, W);
  }
}

// Size goes in as the length offered and must come back unchanged on success. The size is then
// read back separately, which is what proves a write of length 0, where there are no bytes to
// compare.
bool WritePointerAndRead(Check &C, const FixtureToken &T, Route Via, const UINT8 *Bytes, UINTN Length) {
  UINTN Size = Length;
  EFI_STATUS Status = WritePointer(Via, T, &Size, const_cast<UINT8 *>(Bytes));
  if (Status != EFI_SUCCESS || Size != Length) {
    C.Fail()
        .Text(RouteName(Via))
        .Text(": SetPtr of ")
        .Decimal(Length)
        .Text(" bytes returned ")
        .Status(Status)
        .Text(" with size ")
        .Decimal(Size);
    return false;
  }
  if (ReadSize(Route::Direct, T) != Length) {
    C.Fail().Text("after SetPtr of ").Decimal(Length).Text(" bytes GetSize = ").Decimal(ReadSize(Route::Direct, T));
    return false;
  }
  Line What;
  What.Text("bytes after SetPtr through ").Text(RouteName(Via));
  return C.ExpectBytes(ReadPointer(Route::Direct, T), Bytes, Length, What.Chars());
}

// The order matters: the full-length pattern goes in first so that the oversized writes have
// something to damage, then the empty value, then a short one that stays in the token for the SKU
// check.
void CheckPointerWrites(Check &C, const FixtureToken &T) {
  UINT8 Pattern[64];
  for (UINTN Index = 0; Index < sizeof(Pattern); ++Index) Pattern[Index] = static_cast<UINT8>(0xC0 + Index);
  if (T.MaxSize > sizeof(Pattern)) {
    C.Fail().Text("maximum size ").Decimal(T.MaxSize).Text(" is beyond the check's buffer");
    return;
  }
  if (T.Storage == FixtureStorage::Vpd) {
    const UINTN Before = ReadSize(Route::Direct, T);
    UINTN Size = 1;
    C.ExpectStatus(WritePointer(Route::Direct, T, &Size, Pattern), EFI_INVALID_PARAMETER, "DirectSetPtr of VPD");
    C.ExpectEqual(ReadSize(Route::Direct, T), Before, "VPD size after the refused write");
    const FixtureValue *Value = ValueForSku(T, Firmware.PcdInfo->GetSku());
    C.ExpectBytes(ReadPointer(Route::Direct, T), Value->Bytes, Before, "VPD bytes after the refused write");
    return;
  }
  // The maximum itself fits; one byte more, and an all-ones size, report the maximum.
  if (!WritePointerAndRead(C, T, Route::Direct, Pattern, T.MaxSize)) return;
  // A maximum of 16 gives 17 and the largest UINTN. The second catches a bounds check that adds to
  // the size and wraps around to a small number.
  const UINTN TooLarge[] = {static_cast<UINTN>(T.MaxSize) + 1, ~static_cast<UINTN>(0)};
  for (UINTN Asked : TooLarge) {
    UINT8 Other[64];
    // 0x11 occurs nowhere in Pattern, whose bytes start at 0xC0, so any byte stored by a refused
    // write shows in the comparison below.
    FillBytes(Other, 0x11, sizeof(Other));
    UINTN Size = Asked;
    EFI_STATUS Status = WritePointer(Route::Direct, T, &Size, Other);
    if (Status != EFI_INVALID_PARAMETER || Size != T.MaxSize) {
      C.Fail()
          .Text("SetPtr above the maximum (")
          .Hex(Asked)
          .Text(") returned ")
          .Status(Status)
          .Text(" with size ")
          .Decimal(Size)
          .Text(", expected EFI_INVALID_PARAMETER and ")
          .Decimal(T.MaxSize);
      return;
    }
  }
  if (ReadSize(Route::Direct, T) != T.MaxSize) {
    C.Fail().Text("the refused writes changed the size to ").Decimal(ReadSize(Route::Direct, T));
    return;
  }
  C.ExpectBytes(ReadPointer(Route::Direct, T), Pattern, T.MaxSize, "bytes after the refused writes");
  // Size 0 is a value too.
  if (!WritePointerAndRead(C, T, Route::Direct, Pattern, 0)) return;
  const UINT8 *Final = Pattern + 5;
  // Three bytes, or one when the maximum is 3 or less. The two by-GUID writes below have equal
  // length but start at different offsets, C1 C2 C3 and then C5 C6 C7, so leftovers of the first
  // cannot pass for the second.
  const UINTN FinalLength = T.MaxSize > 3 ? 3 : 1;
  if (T.External) {
    if (!WritePointerAndRead(C, T, Route::ServiceByGuid, Pattern + 1, FinalLength)) return;
    if (!WritePointerAndRead(C, T, Route::PcdByGuid, Final, FinalLength)) return;
  } else if (!WritePointerAndRead(C, T, Route::Direct, Final, FinalLength)) {
    return;
  }
  // Final has to be the last write made, since SKUs that share the written entry are expected to
  // show it.
  if (T.PerSku) ExpectOtherSkusUntouched(C, T, Final, FinalLength);
}

}  // namespace

// Nothing puts the old values back. Afterwards the writable tokens hold what was last written, and
// a later check must not expect the fixture's values from them.
void RunWriteChecks() {
  for (UINTN Index = 0; Index < TheFixture.TokenCount; ++Index) {
    const FixtureToken &T = TheFixture.Tokens[Index];
    if (IsHii(T)) continue;
    Check C("write.", T.FullName);
    if (T.Type == FixtureType::Pointer) {
      CheckPointerWrites(C, T);
    } else {
      CheckTypedWrites(C, T);
    }
  }
  {
    Check C("write.refuses-tokens-that-do-not-exist");
    const PCD_TOKEN_SERVICE_PROTOCOL &S = *Firmware.TokenService;
    // Token numbers count from 1, so 0 and TokenTotal() + 1 lie just outside the range on either
    // side: with 10 tokens, 0 and 11.
    C.ExpectStatus(S.DirectSet32(0, 1), EFI_NOT_FOUND, "DirectSet32(token 0)");
    C.ExpectStatus(S.DirectSet32(TokenTotal() + 1, 1), EFI_NOT_FOUND, "DirectSet32(TokenTotal + 1)");
    const FixtureToken &Last = LastToken();
    // The space GUID is a real one, so the lookup has to fail on the token number.
    C.ExpectStatus(Firmware.Pcd->Set32(Last.SpaceGuid, 0xE2E0E2E0, 1), EFI_NOT_FOUND, "Set32(pair of no token)");
    UINT8 Byte = 1;
    UINTN Size = 1;
    C.ExpectStatus(S.DirectSetPtr(0, &Size, &Byte), EFI_NOT_FOUND, "DirectSetPtr(token 0)");
  }
}

}  // namespace e2e
