#include "platform/hob.h"

#include <pcdb_format/little_endian.h>
#include "platform/firmware_context.h"
#include "platform/guid.h"

namespace {

UINT16 HobTypeOf(const UINT8 *Hob) { return LoadU16(Hob + offsetof(EFI_HOB_GENERIC_HEADER, HobType)); }
UINT16 HobLengthOf(const UINT8 *Hob) { return LoadU16(Hob + offsetof(EFI_HOB_GENERIC_HEADER, HobLength)); }

// The end marker's address as the PHIT at the head of the list gives it, when Start lies between
// the two; NULL when the list's end is not known (no PHIT first, an end before the PHIT's own end,
// or a walk started elsewhere), and the walk then relies on the end marker alone.
const UINT8 *ListEndFor(const UINT8 *Start) {
  const UINT8 *First = static_cast<const UINT8 *>(FirmwareContext.FirstHob);
  if (First == nullptr || HobTypeOf(First) != EFI_HOB_TYPE_HANDOFF ||
      HobLengthOf(First) < sizeof(EFI_HOB_HANDOFF_INFO_TABLE)) {
    return nullptr;
  }
  const UINT64 End = LoadU64(First + offsetof(EFI_HOB_HANDOFF_INFO_TABLE, EfiEndOfHobList));
  const UINTN FirstAddress = reinterpret_cast<UINTN>(First);
  const UINTN StartAddress = reinterpret_cast<UINTN>(Start);
  if (End < FirstAddress + sizeof(EFI_HOB_HANDOFF_INFO_TABLE) || StartAddress < FirstAddress || StartAddress > End) {
    return nullptr;
  }
  return reinterpret_cast<const UINT8 *>(static_cast<UINTN>(End));
}

}  // namespace

// The walk ends at the end marker, at a HOB shorter than its own header (the walk would stand
// still or step back into the header it just read) and at a HOB that runs past the list's end;
// any other HOB is either the one looked for or skipped by its HobLength.
const void *FindNextHob(UINT16 Type, const void *Start) {
  const UINT8 *Hob = static_cast<const UINT8 *>(Start);
  if (Hob == nullptr) return nullptr;
  const UINT8 *End = ListEndFor(Hob);
  for (;;) {
    const UINT16 HobType = HobTypeOf(Hob);
    if (HobType == EFI_HOB_TYPE_END_OF_HOB_LIST) return nullptr;
    const UINT16 HobLength = HobLengthOf(Hob);
    if (HobLength < sizeof(EFI_HOB_GENERIC_HEADER)) return nullptr;
    if (End != nullptr && HobLength > static_cast<UINTN>(End - Hob)) return nullptr;
    if (HobType == Type) return Hob;
    Hob += HobLength;
  }
}

const void *FindNextGuidHob(const EFI_GUID *Guid, const void *Start) {
  for (;;) {
    const UINT8 *Hob = static_cast<const UINT8 *>(FindNextHob(EFI_HOB_TYPE_GUID_EXTENSION, Start));
    if (Hob == nullptr) return nullptr;
    // A GUID-extension HOB too short to hold a name is no HOB of that name: skipped like any other.
    if (HobLengthOf(Hob) >= sizeof(EFI_HOB_GUID_TYPE)) {
      const EFI_GUID *Name = reinterpret_cast<const EFI_GUID *>(Hob + offsetof(EFI_HOB_GUID_TYPE, Name));
      if (SameGuid(Guid, Name)) return Hob;
    }
    Start = Hob + HobLengthOf(Hob);
  }
}

const void *FindFirstGuidHob(const EFI_GUID *Guid) {
  // Without a HOB list nothing was handed over.
  if (FirmwareContext.FirstHob == nullptr) return nullptr;
  return FindNextGuidHob(Guid, FirmwareContext.FirstHob);
}
