#include "access/read_slots.h"

#include "access/read_value.h"
#include "platform/little_endian.h"

// The typed slots load the value from single bytes, so its address needs no alignment. A read that
// finds no value gives 0.

BOOLEAN EFIAPI DirectGetBool(UINTN TokenNumber) {
  const UINT8 *Value = static_cast<const UINT8 *>(ReadValue(TokenNumber, 1));
  return Value != nullptr ? *Value : 0;
}

UINT16 EFIAPI DirectGet16(UINTN TokenNumber) {
  const void *Value = ReadValue(TokenNumber, 2);
  return Value != nullptr ? LoadU16(Value) : 0;
}

UINT32 EFIAPI DirectGet32(UINTN TokenNumber) {
  const void *Value = ReadValue(TokenNumber, 4);
  return Value != nullptr ? LoadU32(Value) : 0;
}

UINT64 EFIAPI DirectGet64(UINTN TokenNumber) {
  const void *Value = ReadValue(TokenNumber, 8);
  return Value != nullptr ? LoadU64(Value) : 0;
}

void *EFIAPI DirectGetPtr(UINTN TokenNumber) { return ReadValue(TokenNumber, 0); }

BOOLEAN EFIAPI GetBool(const EFI_GUID *Guid, UINTN TokenNumber) {
  const UINT8 *Value = static_cast<const UINT8 *>(ReadExternalValue(Guid, TokenNumber, 1));
  return Value != nullptr ? *Value : 0;
}

UINT16 EFIAPI Get16(const EFI_GUID *Guid, UINTN TokenNumber) {
  const void *Value = ReadExternalValue(Guid, TokenNumber, 2);
  return Value != nullptr ? LoadU16(Value) : 0;
}

UINT32 EFIAPI Get32(const EFI_GUID *Guid, UINTN TokenNumber) {
  const void *Value = ReadExternalValue(Guid, TokenNumber, 4);
  return Value != nullptr ? LoadU32(Value) : 0;
}

UINT64 EFIAPI Get64(const EFI_GUID *Guid, UINTN TokenNumber) {
  const void *Value = ReadExternalValue(Guid, TokenNumber, 8);
  return Value != nullptr ? LoadU64(Value) : 0;
}

void *EFIAPI GetPtr(const EFI_GUID *Guid, UINTN TokenNumber) { return ReadExternalValue(Guid, TokenNumber, 0); }
