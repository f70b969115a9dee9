#include "platform/hob.h"

#include "platform/firmware_context.h"
#include "platform/guid.h"
#include "platform/little_endian.h"

namespace {

UINT16 HobTypeOf(const UINT8 *Hob) { return LoadU16(Hob + offsetof(EFI_HOB_GENERIC_HEADER, HobType)); }
UINT16 HobLengthOf(const UINT8 *Hob) { return LoadU16(Hob + offsetof(EFI_HOB_GENERIC_HEADER, HobLength)); }

}  // namespace

const void *FindNextHob(UINT16 Type, const void *Start) {
  const UINT8 *Hob = static_cast<const UINT8 *>(Start);
  if (Hob == nullptr) return nullptr;
  for (;;) {
    const UINT16 HobType = HobTypeOf(Hob);
    if (HobType == EFI_HOB_TYPE_END_OF_HOB_LIST) return nullptr;
    if (HobType == Type) return Hob;
    // A HOB shorter than its own header would make the walk stand still or step backwards into
    // the header it just read: such a list is treated as ending there.
    const UINT16 HobLength = HobLengthOf(Hob);
    if (HobLength < sizeof(EFI_HOB_GENERIC_HEADER)) return nullptr;
    Hob += HobLength;
  }
}

const void *FindNextGuidHob(const EFI_GUID *Guid, const void *Start) {
  for (;;) {
    const UINT8 *Hob = static_cast<const UINT8 *>(FindNextHob(EFI_HOB_TYPE_GUID_EXTENSION, Start));
    if (Hob == nullptr) return nullptr;
    // A GUID-extension HOB too short to hold its name is malformed; the walk ends there, as for
    // any HOB shorter than its header.
    if (HobLengthOf(Hob) < sizeof(EFI_HOB_GUID_TYPE)) return nullptr;
    const EFI_GUID *Name = reinterpret_cast<const EFI_GUID *>(Hob + offsetof(EFI_HOB_GUID_TYPE, Name));
    if (SameGuid(Guid, Name)) return Hob;
    Start = Hob + HobLengthOf(Hob);
  }
}

const void *FindFirstGuidHob(const EFI_GUID *Guid) {
  // Without a HOB list nothing was handed over.
  if (FirmwareContext.FirstHob == nullptr) return nullptr;
  return FindNextGuidHob(Guid, FirmwareContext.FirstHob);
}
