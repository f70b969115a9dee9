// The get and set slots a command names, and the protocol member each one is: the rule that both
// consoles (`pcdb boot` and pcdb-console.efi) name their calls by.
#pragma once

#include <pcdb_console/text.h>

namespace pcdb::console {

// The slots of the get and set families. `Typed` is get/set: the slot GetInfo's type selects.
enum class Slot : UINT8 { Typed, U8, U16, U32, U64, Bool, Ptr, Size };

// The type a slot reads or writes (UINT64 for the size slot), and the slot of a type.
EFI_PCD_TYPE SlotType(Slot Which);
Slot SlotForType(EFI_PCD_TYPE Type);
// The protocol member: "DirectGet32" for a token number, "Get32" for the GUID slots (a space GUID
// or NULL); Set likewise.
void PutSlotMember(Writer &Out, Slot Which, bool GuidSlots, bool Write);

}  // namespace pcdb::console
