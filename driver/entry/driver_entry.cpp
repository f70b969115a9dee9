#include "entry/driver_entry.h"

#include "platform/build_settings.h"
#include "platform/firmware_context.h"

extern "C" EFI_STATUS EFIAPI PcdbDriverEntry(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  if (RequiredUefiRevision != 0 && RequiredUefiRevision > SystemTable->Hdr.Revision) return EFI_INCOMPATIBLE_VERSION;
  // A missing HOB list is not an error here: the PEI image then counts as absent.
  (void)RunLibraryConstructors(ImageHandle, SystemTable);
  // UnloadHandlerCount is 0: the loaded image's Unload member stays as the loader set it.
  static_assert(UnloadHandlerCount == 0, "the driver offers no unload");
  const EFI_STATUS Status = StartDriver();
  if (EFI_ERROR(Status)) RunLibraryDestructors(ImageHandle, SystemTable);
  return Status;
}
