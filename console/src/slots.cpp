// The get and set slots by the slot a command names, through the token-number slots of the
// token-service protocol for a number and EFI_PCD_PROTOCOL's GUID slots for a pair.
#include <pcdb_console/slot_calls.h>
#include <pcdb_console/values.h>
#include "console_internal.h"

namespace pcdb::console {

EFI_PCD_TYPE SlotType(Slot Which) {
  switch (Which) {
    case Slot::U8:
      return EFI_PCD_TYPE_8;
    case Slot::U16:
      return EFI_PCD_TYPE_16;
    case Slot::U32:
      return EFI_PCD_TYPE_32;
    case Slot::Bool:
      return EFI_PCD_TYPE_BOOL;
    case Slot::Ptr:
      return EFI_PCD_TYPE_PTR;
    case Slot::U64:
    case Slot::Size:
    case Slot::Typed:
      break;
  }
  return EFI_PCD_TYPE_64;
}

Slot SlotForType(EFI_PCD_TYPE Type) {
  switch (Type) {
    case EFI_PCD_TYPE_8:
      return Slot::U8;
    case EFI_PCD_TYPE_16:
      return Slot::U16;
    case EFI_PCD_TYPE_32:
      return Slot::U32;
    case EFI_PCD_TYPE_64:
      return Slot::U64;
    case EFI_PCD_TYPE_BOOL:
      return Slot::Bool;
    case EFI_PCD_TYPE_PTR:
      return Slot::Ptr;
  }
  return Slot::U8;
}

void PutSlotMember(Writer &Out, Slot Which, bool GuidSlots, bool Write) {
  if (!GuidSlots) Out.Put("Direct");
  Out.Put(Write ? "Set" : "Get");
  switch (Which) {
    case Slot::U8:
      Out.Put("8");
      break;
    case Slot::U16:
      Out.Put("16");
      break;
    case Slot::U32:
      Out.Put("32");
      break;
    case Slot::U64:
      Out.Put("64");
      break;
    case Slot::Bool:
      Out.Put("Bool");
      break;
    case Slot::Ptr:
      Out.Put("Ptr");
      break;
    case Slot::Size:
      Out.Put("Size");
      break;
    case Slot::Typed:
      break;
  }
}

// Out of line: three commands name their member (the firmware build inlines across files).
__attribute__((noinline)) void PutSlotMember(Writer &Out, Slot Which, const TokenAddress &Token, bool Write) {
  PutSlotMember(Out, Which, Token.GuidSlots(), Write);
  // null:N reaches the GUID slots with no GUID at all: said, as it is not the token number's slot.
  if (Token.NullGuid) Out.Put(" with a NULL GUID");
}

__attribute__((noinline)) SlotValue ReadSlot(const Console &State, const TokenAddress &Token, Slot Which) {
  return CallGetSlot(*State.Firmware.Pcd, *State.Firmware.TokenService, Token.GuidSlots(), Token.Guid(), Token.Number,
                     Which);
}

__attribute__((noinline)) void PutSlotValue(Writer &Out, const SlotValue &Value, EFI_PCD_TYPE Type, UINTN MaxBytes) {
  switch (Value.Is) {
    case SlotValue::Kind::NullPointer:
      Out.Put("NULL");
      return;
    case SlotValue::Kind::Bytes:
      PutBytes(Out, Value.Bytes, Value.Size, MaxBytes);
      return;
    case SlotValue::Kind::Number:
      break;
  }
  if (Type == EFI_PCD_TYPE_PTR) {
    Out.Number(Value.Number);
  } else {
    PutNumberValue(Out, Value.Number, Type);
  }
}

}  // namespace pcdb::console
