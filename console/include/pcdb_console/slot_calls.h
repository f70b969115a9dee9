// The get and set slot calls themselves, written once for both consoles: the token-number slots of
// the token-service protocol for a token number, or the GUID slots of `Guid` for a (space, number)
// pair. `Guid` is any protocol or table with EFI_PCD_PROTOCOL's slot members (the laptop's console
// chooses among protocols; the board's has one), so the calls inline into either.
#pragma once

#include <pcdb_console/slots.h>

namespace pcdb::console {

// A slot's value: a number from a typed slot or the size slot, the bytes behind the pointer of
// the pointer slot (as many as the size slot reports), or NULL.
struct SlotValue {
  enum class Kind { Number, Bytes, NullPointer } Is;
  UINT64 Number;
  const UINT8 *Bytes;
  UINTN Size;
};

// A value as the result lines show it: NULL, the bytes (PutBytes, at most `MaxBytes` of them; 0:
// all), a VOID* token's number in hex, or a number as its type writes it.
void PutSlotValue(Writer &Out, const SlotValue &Value, EFI_PCD_TYPE Type, UINTN MaxBytes);

// Reads through the slot `Which` (Typed: the size slot). `Space` null with `ByGuid`: the GUID
// slots with a NULL GUID.
template <typename GuidSlots>
[[gnu::always_inline]] inline SlotValue CallGetSlot(const GuidSlots &Guid, const PCD_TOKEN_SERVICE_PROTOCOL &Direct,
                                                    bool ByGuid, const EFI_GUID *Space, UINTN N, Slot Which) {
  SlotValue Value{SlotValue::Kind::Number, 0, nullptr, 0};
  switch (Which) {
    case Slot::U8:
      Value.Number = ByGuid ? Guid.Get8(Space, N) : Direct.DirectGet8(N);
      break;
    case Slot::U16:
      Value.Number = ByGuid ? Guid.Get16(Space, N) : Direct.DirectGet16(N);
      break;
    case Slot::U32:
      Value.Number = ByGuid ? Guid.Get32(Space, N) : Direct.DirectGet32(N);
      break;
    case Slot::U64:
      Value.Number = ByGuid ? Guid.Get64(Space, N) : Direct.DirectGet64(N);
      break;
    case Slot::Bool:
      Value.Number = ByGuid ? Guid.GetBool(Space, N) : Direct.DirectGetBool(N);
      break;
    case Slot::Size:
    case Slot::Typed:
      Value.Number = ByGuid ? Guid.GetSize(Space, N) : Direct.DirectGetSize(N);
      break;
    case Slot::Ptr: {
      const void *Pointer = ByGuid ? Guid.GetPtr(Space, N) : Direct.DirectGetPtr(N);
      if (Pointer == nullptr) {
        Value.Is = SlotValue::Kind::NullPointer;
        break;
      }
      Value.Is = SlotValue::Kind::Bytes;
      Value.Bytes = static_cast<const UINT8 *>(Pointer);
      Value.Size = ByGuid ? Guid.GetSize(Space, N) : Direct.DirectGetSize(N);
      break;
    }
  }
  return Value;
}

// Writes `Number` (cut to the slot's width) through a value slot, or `Size` and `Data` (either may
// be null) through the pointer slot. The size and typed slots write nothing: EFI_INVALID_PARAMETER.
template <typename GuidSlots>
[[gnu::always_inline]] inline EFI_STATUS CallSetSlot(const GuidSlots &Guid, const PCD_TOKEN_SERVICE_PROTOCOL &Direct,
                                                     bool ByGuid, const EFI_GUID *Space, UINTN N, Slot Which,
                                                     UINT64 Number, UINTN *Size, void *Data) {
  EFI_STATUS Status = EFI_INVALID_PARAMETER;
  switch (Which) {
    case Slot::U8:
      Status = ByGuid ? Guid.Set8(Space, N, UINT8(Number)) : Direct.DirectSet8(N, UINT8(Number));
      break;
    case Slot::U16:
      Status = ByGuid ? Guid.Set16(Space, N, UINT16(Number)) : Direct.DirectSet16(N, UINT16(Number));
      break;
    case Slot::U32:
      Status = ByGuid ? Guid.Set32(Space, N, UINT32(Number)) : Direct.DirectSet32(N, UINT32(Number));
      break;
    case Slot::U64:
      Status = ByGuid ? Guid.Set64(Space, N, Number) : Direct.DirectSet64(N, Number);
      break;
    case Slot::Bool:
      Status = ByGuid ? Guid.SetBool(Space, N, BOOLEAN(Number)) : Direct.DirectSetBool(N, BOOLEAN(Number));
      break;
    case Slot::Ptr:
      Status = ByGuid ? Guid.SetPtr(Space, N, Size, Data) : Direct.DirectSetPtr(N, Size, Data);
      break;
    case Slot::Size:
    case Slot::Typed:
      break;
  }
  return Status;
}

}  // namespace pcdb::console
