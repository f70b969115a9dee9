// Set callbacks: registration order, the arguments a notification passes, registrations by pair
// and by number landing in one list, cancellation (also from inside a notification), a callback
// that changes the value, and which writes notify at all.
#include "app/checks.h"
#include "app/expect.h"
#include "app/services.h"
#include "app/slots.h"

namespace e2e {
namespace {

// One notification as it was received. Guid is the pointer itself and not a copy, so that a check
// can tell whether the callback got the caller's own address.
struct Call {
  char Who;
  const EFI_GUID *Guid;
  UINTN Token;
  UINTN Size;
  UINT64 Value;  // the first bytes of the data, little-endian
};

// Shared by the callbacks and the checks below. Only the count is reset, so entries from CallCount
// on may still hold an earlier write's calls.
constinit Call Calls[16] = {};
constinit UINTN CallCount = 0;

void Record(char Who, const EFI_GUID *Guid, UINTN Token, void *Data, UINTN Size) {
  // The count goes on past 16 while the recording stops, so surplus notifications cannot write
  // outside the array but still make the comparison of the counts fail.
  if (CallCount < 16) {
    // At most 8 bytes are read, and no more than the data has: a 2-byte write of 0x4242 is
    // recorded as 0x4242.
    Calls[CallCount] = {Who, Guid, Token, Size, LittleEndian(static_cast<const UINT8 *>(Data), Size < 8 ? Size : 8)};
  }
  ++CallCount;
}

void EFIAPI CallbackA(const EFI_GUID *Guid, UINTN Token, void *Data, UINTN Size) {
  Record('A', Guid, Token, Data, Size);
}
void EFIAPI CallbackB(const EFI_GUID *Guid, UINTN Token, void *Data, UINTN Size) {
  Record('B', Guid, Token, Data, Size);
}

// Overwrites the new value with 7: what a write stores is read from the data after the callbacks.
void EFIAPI CallbackSeven(const EFI_GUID *Guid, UINTN Token, void *Data, UINTN Size) {
  Record('7', Guid, Token, Data, Size);
  // The whole value is cleared before its first byte is set. Otherwise the 4-byte 0xABCDEF01 would
  // become 0xABCDEF07 and not 7.
  FillBytes(Data, 0, Size);
  *static_cast<UINT8 *>(Data) = 7;
}

// Cancels its own registration on the token it is notified for (plain tokens only).
void EFIAPI CallbackSelfCancel(const EFI_GUID *Guid, UINTN Token, void *Data, UINTN Size) {
  Record('S', Guid, Token, Data, Size);
  // The null GUID makes Token count as a token number. A write by GUID passes the external number
  // instead, which would name another token here or none.
  Firmware.TokenService->CancelCallback(nullptr, Token, CallbackSelfCancel);
}

// Belongs before each write whose calls are checked; otherwise the calls of earlier writes would
// be counted with it.
void Reset() { CallCount = 0; }

// Order has one letter for each callback expected, in sequence, and is empty when none may run.
// The result tells the caller whether Calls can be examined: after a match, the entries that Order
// names are there.
bool ExpectCalls(Check &C, const char *When, const char *Order) {
  UINTN Length = 0;
  while (Order[Length] != '\0') ++Length;
  // Comparing the counts first keeps the loop below within the recorded entries.
  bool Same = CallCount == Length;
  for (UINTN Index = 0; Same && Index < Length; ++Index) Same = Calls[Index].Who == Order[Index];
  if (!Same) {
    Line &Detail = C.Fail();
    Detail.Text(When).Text(": callbacks ran as \"");
    for (UINTN Index = 0; Index < CallCount && Index < 16; ++Index) Detail.Char(Calls[Index].Who);
    Detail.Text("\", expected \"").Text(Order).Text("\"");
  }
  return Same;
}

// Registers A and B on one token through different protocols. The order "AB" then shows that both
// protocols feed the same list. Each callback is cancelled through the protocol that registered
// it, and the token ends without registrations.
void RunInRegistrationOrderWithTokenNumber(Check &C) {
  const PCD_TOKEN_SERVICE_PROTOCOL &S = *Firmware.TokenService;
  const EFI_PCD_PROTOCOL &P = *Firmware.Pcd;
  const FixtureToken *T = Need(C, "E2eCommon.DxeU32");
  if (T == nullptr) return;
  C.ExpectStatus(S.CallbackOnSet(nullptr, T->Number, CallbackA), EFI_SUCCESS, "CallbackOnSet(A)");
  C.ExpectStatus(P.CallbackOnSet(nullptr, T->Number, CallbackB), EFI_SUCCESS, "CallbackOnSet(B)");
  Reset();
  C.ExpectStatus(WriteTyped(Route::Direct, *T, 4, 0x600DF00D), EFI_SUCCESS, "DirectSet32");
  if (ExpectCalls(C, "first write", "AB")) {
    for (UINTN Index = 0; Index < 2; ++Index) {
      const Call &K = Calls[Index];
      // A write by number passes no GUID, and Token is then the token number.
      if (K.Guid != nullptr || K.Token != T->Number || K.Size != 4 || K.Value != 0x600DF00D) {
        C.Fail()
            .Text("callback ")
            .Char(K.Who)
            .Text(" got token ")
            .Decimal(K.Token)
            .Text(" size ")
            .Decimal(K.Size)
            .Text(" value ")
            .Hex(K.Value)
            .Text(K.Guid != nullptr ? " and a GUID" : "");
      }
    }
  }
  C.ExpectEqual(ReadTyped(Route::Direct, *T, 4), 0x600DF00D, "DirectGet32 after the write");
  // A, the first in the list, goes first: B alone must still be notified, and after B is cancelled
  // too, a write must succeed with nobody notified.
  C.ExpectStatus(S.CancelCallback(nullptr, T->Number, CallbackA), EFI_SUCCESS, "CancelCallback(A)");
  Reset();
  C.ExpectStatus(WriteTyped(Route::Direct, *T, 4, 0x12), EFI_SUCCESS, "DirectSet32");
  ExpectCalls(C, "after cancelling A", "B");
  C.ExpectStatus(P.CancelCallback(nullptr, T->Number, CallbackB), EFI_SUCCESS, "CancelCallback(B)");
  Reset();
  C.ExpectStatus(WriteTyped(Route::Direct, *T, 4, 0x13), EFI_SUCCESS, "DirectSet32");
  ExpectCalls(C, "after cancelling both", "");
}

// Registers the same callback twice for one token, by GUID and external number and then by token
// number. Both calls succeed, yet a write must notify A once, so the second registration may not
// add another entry.
void PairAndNumberRegistrationsAreOne(Check &C) {
  const PCD_TOKEN_SERVICE_PROTOCOL &S = *Firmware.TokenService;
  const EFI_PCD_PROTOCOL &P = *Firmware.Pcd;
  const FixtureToken *T = Need(C, "E2eCommon.DxeExtU16");
  if (T == nullptr) return;
  C.ExpectStatus(P.CallbackOnSet(T->SpaceGuid, T->ExternalNumber, CallbackA), EFI_SUCCESS, "CallbackOnSet(pair)");
  C.ExpectStatus(S.CallbackOnSet(nullptr, T->Number, CallbackA), EFI_SUCCESS, "CallbackOnSet(number)");
  Reset();
  C.ExpectStatus(WriteTyped(Route::PcdByGuid, *T, 2, 0x4242), EFI_SUCCESS, "Set16 by GUID");
  if (ExpectCalls(C, "write by GUID", "A")) {
    const Call &K = Calls[0];
    // The GUID is compared by address, not by content, and Token must be the external number, as
    // the write named the token by its pair.
    if (K.Guid != T->SpaceGuid || K.Token != T->ExternalNumber || K.Size != 2 || K.Value != 0x4242) {
      C.Fail()
          .Text("callback got token ")
          .Hex(K.Token)
          .Text(" size ")
          .Decimal(K.Size)
          .Text(" value ")
          .Hex(K.Value)
          .Text(K.Guid == T->SpaceGuid ? "" : " and not the caller's GUID pointer");
    }
  }
  // A write by the number of an external token notifies nobody, but stores.
  Reset();
  C.ExpectStatus(WriteTyped(Route::Direct, *T, 2, 0x4343), EFI_SUCCESS, "DirectSet16 of the external token");
  ExpectCalls(C, "write by number of an external token", "");
  C.ExpectEqual(ReadTyped(Route::PcdByGuid, *T, 2), 0x4343, "Get16 after DirectSet16");
  // A typed write of the wrong size by GUID runs the callbacks before it is refused.
  Reset();
  C.ExpectStatus(WriteTyped(Route::PcdByGuid, *T, 4, 0x44444444), EFI_INVALID_PARAMETER, "Set32 on a 16-bit token");
  // The size passed is that of the attempted write, 4, and not the token's own 2.
  if (ExpectCalls(C, "wrong-size write by GUID", "A")) C.ExpectEqual(Calls[0].Size, 4, "TokenDataSize");
  // The value is still 0x4343 from the write by number: the callback ran for the refused write,
  // but nothing was stored.
  C.ExpectEqual(ReadTyped(Route::PcdByGuid, *T, 2), 0x4343, "value after the refused write");
  C.ExpectStatus(S.CancelCallback(nullptr, T->Number, CallbackA), EFI_SUCCESS, "CancelCallback(number)");
  // Cancelling by number removed the one shared entry, so the pair has nothing left to cancel.
  C.ExpectStatus(P.CancelCallback(T->SpaceGuid, T->ExternalNumber, CallbackA), EFI_INVALID_PARAMETER,
                 "CancelCallback(pair) after cancelling by number");
}

// The counterpart of the wrong-size write by GUID: by number, the write is refused without
// notifying the registered callback.
void WrongSizeByNumberRunsNone(Check &C) {
  const PCD_TOKEN_SERVICE_PROTOCOL &S = *Firmware.TokenService;
  const FixtureToken *T = Need(C, "E2eCommon.DxeU16");
  if (T == nullptr) return;
  C.ExpectStatus(S.CallbackOnSet(nullptr, T->Number, CallbackA), EFI_SUCCESS, "CallbackOnSet");
  Reset();
  C.ExpectStatus(WriteTyped(Route::Direct, *T, 4, 1), EFI_INVALID_PARAMETER, "DirectSet32 on a 16-bit token");
  ExpectCalls(C, "wrong-size write by number", "");
  C.ExpectStatus(S.CancelCallback(nullptr, T->Number, CallbackA), EFI_SUCCESS, "CancelCallback");
}

void CanChangeTheStoredValue(Check &C) {
  const PCD_TOKEN_SERVICE_PROTOCOL &S = *Firmware.TokenService;
  const FixtureToken *T = Need(C, "E2eCommon.DxeU32");
  if (T == nullptr) return;
  C.ExpectStatus(S.CallbackOnSet(nullptr, T->Number, CallbackSeven), EFI_SUCCESS, "CallbackOnSet");
  Reset();
  C.ExpectStatus(WriteTyped(Route::Direct, *T, 4, 0xABCDEF01), EFI_SUCCESS, "DirectSet32");
  ExpectCalls(C, "write", "7");
  // The write asked for 0xABCDEF01 and succeeded, but the token must hold the 7 that the callback
  // left in the data.
  C.ExpectEqual(ReadTyped(Route::Direct, *T, 4), 7, "value stored after the callback changed the data");
  C.ExpectStatus(S.CancelCallback(nullptr, T->Number, CallbackSeven), EFI_SUCCESS, "CancelCallback");
}

void CancelledDuringItsNotification(Check &C) {
  const PCD_TOKEN_SERVICE_PROTOCOL &S = *Firmware.TokenService;
  const FixtureToken *T = Need(C, "E2eCommon.DxeU64");
  if (T == nullptr) return;
  // S is registered ahead of B on purpose: it removes its own entry while B is still to be
  // notified. "SB" shows that the notification goes on to B after that removal, and "B" on the
  // second write that the removal lasted.
  C.ExpectStatus(S.CallbackOnSet(nullptr, T->Number, CallbackSelfCancel), EFI_SUCCESS, "CallbackOnSet(S)");
  C.ExpectStatus(S.CallbackOnSet(nullptr, T->Number, CallbackB), EFI_SUCCESS, "CallbackOnSet(B)");
  Reset();
  C.ExpectStatus(WriteTyped(Route::Direct, *T, 8, 1), EFI_SUCCESS, "DirectSet64");
  ExpectCalls(C, "first write", "SB");
  Reset();
  C.ExpectStatus(WriteTyped(Route::Direct, *T, 8, 2), EFI_SUCCESS, "DirectSet64");
  ExpectCalls(C, "second write", "B");
  // This refusal confirms that the cancellation made inside the callback took the entry out.
  C.ExpectStatus(S.CancelCallback(nullptr, T->Number, CallbackSelfCancel), EFI_INVALID_PARAMETER,
                 "CancelCallback(S) after it cancelled itself");
  C.ExpectStatus(S.CancelCallback(nullptr, T->Number, CallbackB), EFI_SUCCESS, "CancelCallback(B)");
}

void RefusedArguments(Check &C) {
  const PCD_TOKEN_SERVICE_PROTOCOL &S = *Firmware.TokenService;
  const EFI_PCD_PROTOCOL &P = *Firmware.Pcd;
  const FixtureToken *T = Need(C, "E2eCommon.DxeU8");
  if (T == nullptr) return;
  C.ExpectStatus(S.CallbackOnSet(nullptr, T->Number, nullptr), EFI_INVALID_PARAMETER, "CallbackOnSet(NULL)");
  C.ExpectStatus(S.CancelCallback(nullptr, T->Number, nullptr), EFI_INVALID_PARAMETER, "CancelCallback(NULL)");
  // Relies on no other check in this group registering a callback on this token.
  C.ExpectStatus(S.CancelCallback(nullptr, T->Number, CallbackA), EFI_INVALID_PARAMETER,
                 "CancelCallback of a callback never registered");
  // The two numbers just outside the valid range: 0 below the first token and TokenTotal() + 1
  // above the last.
  C.ExpectStatus(S.CallbackOnSet(nullptr, 0, CallbackA), EFI_NOT_FOUND, "CallbackOnSet(token 0)");
  C.ExpectStatus(S.CallbackOnSet(nullptr, TokenTotal() + 1, CallbackA), EFI_NOT_FOUND, "CallbackOnSet(TokenTotal + 1)");
  // The token space is a real one and only the number is unknown, so the lookup has to fail on the
  // number.
  C.ExpectStatus(P.CallbackOnSet(T->SpaceGuid, 0xE2E0E2E0, CallbackA), EFI_NOT_FOUND,
                 "CallbackOnSet(pair of no token)");
}

}  // namespace

void RunCallbackChecks() {
  static constexpr NamedCheck Checks[] = {
      {"callback.run-in-registration-order-with-token-number", RunInRegistrationOrderWithTokenNumber},
      {"callback.pair-and-number-registrations-are-one", PairAndNumberRegistrationsAreOne},
      {"callback.wrong-size-by-number-runs-none", WrongSizeByNumberRunsNone},
      {"callback.can-change-the-stored-value", CanChangeTheStoredValue},
      {"callback.cancelled-during-its-notification", CancelledDuringItsNotification},
      {"callback.refused-arguments", RefusedArguments},
  };
  // The checks run on shared tokens, two of them on E2eCommon.DxeU32. Each one therefore cancels
  // what it registered, or the next would see extra calls.
  RunChecks(Checks);
}

}  // namespace e2e
