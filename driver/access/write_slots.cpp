#include "access/write_slots.h"

#include "access/write_value.h"

// The typed slots pass their own by-value argument as the temporary of exactly the slot's width;
// the BOOLEAN and UINT8 byte is stored unchanged.

EFI_STATUS EFIAPI DirectSetBool(UINTN TokenNumber, BOOLEAN Value) {
  UINTN Size = sizeof(Value);
  return WriteValue(TokenNumber, &Value, &Size, FALSE);
}

EFI_STATUS EFIAPI DirectSet16(UINTN TokenNumber, UINT16 Value) {
  UINTN Size = sizeof(Value);
  return WriteValue(TokenNumber, &Value, &Size, FALSE);
}

EFI_STATUS EFIAPI DirectSet32(UINTN TokenNumber, UINT32 Value) {
  UINTN Size = sizeof(Value);
  return WriteValue(TokenNumber, &Value, &Size, FALSE);
}

EFI_STATUS EFIAPI DirectSet64(UINTN TokenNumber, UINT64 Value) {
  UINTN Size = sizeof(Value);
  return WriteValue(TokenNumber, &Value, &Size, FALSE);
}

// The pointer slots refuse NULL arguments before any token is looked up or callback run.
EFI_STATUS EFIAPI DirectSetPtr(UINTN TokenNumber, UINTN *SizeOfBuffer, void *Buffer) {
  if (SizeOfBuffer == nullptr || Buffer == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  return WriteValue(TokenNumber, Buffer, SizeOfBuffer, TRUE);
}

// Only the low 32 bits of the external number take part.

EFI_STATUS EFIAPI SetBool(const EFI_GUID *Guid, UINTN TokenNumber, BOOLEAN Value) {
  UINTN Size = sizeof(Value);
  return WriteExternalValue(Guid, static_cast<UINT32>(TokenNumber), &Value, &Size, FALSE);
}

EFI_STATUS EFIAPI Set16(const EFI_GUID *Guid, UINTN TokenNumber, UINT16 Value) {
  UINTN Size = sizeof(Value);
  return WriteExternalValue(Guid, static_cast<UINT32>(TokenNumber), &Value, &Size, FALSE);
}

EFI_STATUS EFIAPI Set32(const EFI_GUID *Guid, UINTN TokenNumber, UINT32 Value) {
  UINTN Size = sizeof(Value);
  return WriteExternalValue(Guid, static_cast<UINT32>(TokenNumber), &Value, &Size, FALSE);
}

EFI_STATUS EFIAPI Set64(const EFI_GUID *Guid, UINTN TokenNumber, UINT64 Value) {
  UINTN Size = sizeof(Value);
  return WriteExternalValue(Guid, static_cast<UINT32>(TokenNumber), &Value, &Size, FALSE);
}

EFI_STATUS EFIAPI SetPtr(const EFI_GUID *Guid, UINTN TokenNumber, UINTN *SizeOfBuffer, void *Buffer) {
  if (SizeOfBuffer == nullptr || Buffer == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  return WriteExternalValue(Guid, static_cast<UINT32>(TokenNumber), Buffer, SizeOfBuffer, TRUE);
}
