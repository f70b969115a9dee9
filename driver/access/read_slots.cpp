#include "access/read_slots.h"

#include "access/read_value.h"

// The typed slots load the value from single bytes, so its address needs no alignment. They load
// no more bytes than the token's own size and zero-extend the rest: a slot wider than the token
// (DirectGet64 on a UINT8 token in the last byte of an image) never reads past the value. A read
// that finds no value gives 0.

namespace {

UINT64 LoadZeroExtended(const void *Value, UINTN Loadable) {
  const UINT8 *Bytes = static_cast<const UINT8 *>(Value);
  UINT64 Result = 0;
  for (UINTN Index = Loadable; Index-- > 0;) Result = (Result << 8) | Bytes[Index];
  return Result;
}

UINT64 LoadToken(UINTN TokenNumber, UINTN Width) {
  UINTN Loadable = 0;
  const void *Value = ReadTypedValue(TokenNumber, Width, &Loadable);
  return Value != nullptr ? LoadZeroExtended(Value, Loadable) : 0;
}

UINT64 LoadExternalToken(const EFI_GUID *Guid, UINTN ExternalNumber, UINTN Width) {
  UINTN Loadable = 0;
  const void *Value = ReadExternalTypedValue(Guid, ExternalNumber, Width, &Loadable);
  return Value != nullptr ? LoadZeroExtended(Value, Loadable) : 0;
}

}  // namespace

BOOLEAN EFIAPI DirectGetBool(UINTN TokenNumber) { return static_cast<BOOLEAN>(LoadToken(TokenNumber, 1)); }

UINT16 EFIAPI DirectGet16(UINTN TokenNumber) { return static_cast<UINT16>(LoadToken(TokenNumber, 2)); }

UINT32 EFIAPI DirectGet32(UINTN TokenNumber) { return static_cast<UINT32>(LoadToken(TokenNumber, 4)); }

UINT64 EFIAPI DirectGet64(UINTN TokenNumber) { return LoadToken(TokenNumber, 8); }

void *EFIAPI DirectGetPtr(UINTN TokenNumber) { return ReadValue(TokenNumber, 0); }

BOOLEAN EFIAPI GetBool(const EFI_GUID *Guid, UINTN TokenNumber) {
  return static_cast<BOOLEAN>(LoadExternalToken(Guid, TokenNumber, 1));
}

UINT16 EFIAPI Get16(const EFI_GUID *Guid, UINTN TokenNumber) {
  return static_cast<UINT16>(LoadExternalToken(Guid, TokenNumber, 2));
}

UINT32 EFIAPI Get32(const EFI_GUID *Guid, UINTN TokenNumber) {
  return static_cast<UINT32>(LoadExternalToken(Guid, TokenNumber, 4));
}

UINT64 EFIAPI Get64(const EFI_GUID *Guid, UINTN TokenNumber) { return LoadExternalToken(Guid, TokenNumber, 8); }

void *EFIAPI GetPtr(const EFI_GUID *Guid, UINTN TokenNumber) { return ReadExternalValue(Guid, TokenNumber, 0); }
