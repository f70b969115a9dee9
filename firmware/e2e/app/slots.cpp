/*
 * Turns a route, a token and a width into one call of a driver protocol slot, so that a test can
 * repeat the same access along each route. The direct route passes the token's Number, while the
 * other two pass its space GUID and ExternalNumber. Nothing is checked or cached here: results and
 * statuses come back as the slot gave them. The protocol pointers in the shared Firmware table
 * must be filled in before the first read or write.
 */
#include "app/slots.h"

#include "app/services.h"

namespace e2e {

const char *RouteName(Route Via) {
  switch (Via) {
    case Route::Direct:
      return "token service by number";
    case Route::ServiceByGuid:
      return "token service by GUID";
    case Route::PcdByGuid:
      return "EFI_PCD_PROTOCOL";
  }
  // Reached only by a value outside the enumeration; with no default label above, a compiler can
  // warn when a new route lacks a name.
  return "?";
}

UINT64 ReadTyped(Route Via, const FixtureToken &Token, UINTN Width) {
  const PCD_TOKEN_SERVICE_PROTOCOL &S = *Firmware.TokenService;
  // Both protocols are dereferenced before the route is looked at, so even a direct read needs
  // Firmware.Pcd to be set.
  const EFI_PCD_PROTOCOL &P = *Firmware.Pcd;
  const EFI_GUID *G = Token.SpaceGuid;
  const UINTN X = Token.ExternalNumber;
  const UINTN N = Token.Number;
  switch (Width) {
    case 1:
      return Via == Route::Direct ? S.DirectGet8(N) : Via == Route::ServiceByGuid ? S.Get8(G, X) : P.Get8(G, X);
    case 2:
      return Via == Route::Direct ? S.DirectGet16(N) : Via == Route::ServiceByGuid ? S.Get16(G, X) : P.Get16(G, X);
    case 4:
      return Via == Route::Direct ? S.DirectGet32(N) : Via == Route::ServiceByGuid ? S.Get32(G, X) : P.Get32(G, X);
    // Width 8 lands here, and so does any width other than 1, 2 or 4. Narrower results above are
    // zero-extended to UINT64, so a caller can compare them all as one type.
    default:
      return Via == Route::Direct ? S.DirectGet64(N) : Via == Route::ServiceByGuid ? S.Get64(G, X) : P.Get64(G, X);
  }
}

BOOLEAN ReadBoolean(Route Via, const FixtureToken &Token) {
  const PCD_TOKEN_SERVICE_PROTOCOL &S = *Firmware.TokenService;
  if (Via == Route::Direct) return S.DirectGetBool(Token.Number);
  if (Via == Route::ServiceByGuid) return S.GetBool(Token.SpaceGuid, Token.ExternalNumber);
  return Firmware.Pcd->GetBool(Token.SpaceGuid, Token.ExternalNumber);
}

// Returns the driver's own pointer, not a copy; the caller must not free it.
void *ReadPointer(Route Via, const FixtureToken &Token) {
  const PCD_TOKEN_SERVICE_PROTOCOL &S = *Firmware.TokenService;
  if (Via == Route::Direct) return S.DirectGetPtr(Token.Number);
  if (Via == Route::ServiceByGuid) return S.GetPtr(Token.SpaceGuid, Token.ExternalNumber);
  return Firmware.Pcd->GetPtr(Token.SpaceGuid, Token.ExternalNumber);
}

UINTN ReadSize(Route Via, const FixtureToken &Token) {
  const PCD_TOKEN_SERVICE_PROTOCOL &S = *Firmware.TokenService;
  if (Via == Route::Direct) return S.DirectGetSize(Token.Number);
  if (Via == Route::ServiceByGuid) return S.GetSize(Token.SpaceGuid, Token.ExternalNumber);
  return Firmware.Pcd->GetSize(Token.SpaceGuid, Token.ExternalNumber);
}

// Sends the low Width bytes of Value to the slot of that width. The cast drops the upper bits
// without an error: 0x1234 with width 1 writes 0x34.
EFI_STATUS WriteTyped(Route Via, const FixtureToken &Token, UINTN Width, UINT64 Value) {
  const PCD_TOKEN_SERVICE_PROTOCOL &S = *Firmware.TokenService;
  const EFI_PCD_PROTOCOL &P = *Firmware.Pcd;
  const EFI_GUID *G = Token.SpaceGuid;
  const UINTN X = Token.ExternalNumber;
  const UINTN N = Token.Number;
  switch (Width) {
    case 1: {
      const UINT8 V = static_cast<UINT8>(Value);
      return Via == Route::Direct          ? S.DirectSet8(N, V)
             : Via == Route::ServiceByGuid ? S.Set8(G, X, V)
                                           : P.Set8(G, X, V);
    }
    case 2: {
      const UINT16 V = static_cast<UINT16>(Value);
      return Via == Route::Direct          ? S.DirectSet16(N, V)
             : Via == Route::ServiceByGuid ? S.Set16(G, X, V)
                                           : P.Set16(G, X, V);
    }
    case 4: {
      const UINT32 V = static_cast<UINT32>(Value);
      return Via == Route::Direct          ? S.DirectSet32(N, V)
             : Via == Route::ServiceByGuid ? S.Set32(G, X, V)
                                           : P.Set32(G, X, V);
    }
    // As in ReadTyped, an unlisted width uses the 64-bit slot, and Value goes through whole.
    default:
      return Via == Route::Direct          ? S.DirectSet64(N, Value)
             : Via == Route::ServiceByGuid ? S.Set64(G, X, Value)
                                           : P.Set64(G, X, Value);
  }
}

EFI_STATUS WriteBoolean(Route Via, const FixtureToken &Token, BOOLEAN Value) {
  const PCD_TOKEN_SERVICE_PROTOCOL &S = *Firmware.TokenService;
  if (Via == Route::Direct) return S.DirectSetBool(Token.Number, Value);
  if (Via == Route::ServiceByGuid) return S.SetBool(Token.SpaceGuid, Token.ExternalNumber, Value);
  return Firmware.Pcd->SetBool(Token.SpaceGuid, Token.ExternalNumber, Value);
}

// Size goes through as a pointer because the slot may write to it: a write refused as too long
// leaves the token's maximum size there. Reload it before reusing the variable for another write.
EFI_STATUS WritePointer(Route Via, const FixtureToken &Token, UINTN *Size, void *Buffer) {
  const PCD_TOKEN_SERVICE_PROTOCOL &S = *Firmware.TokenService;
  if (Via == Route::Direct) return S.DirectSetPtr(Token.Number, Size, Buffer);
  if (Via == Route::ServiceByGuid) return S.SetPtr(Token.SpaceGuid, Token.ExternalNumber, Size, Buffer);
  return Firmware.Pcd->SetPtr(Token.SpaceGuid, Token.ExternalNumber, Size, Buffer);
}

}  // namespace e2e
