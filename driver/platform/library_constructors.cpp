#include "platform/firmware_context.h"

#include <uefi/uefi.h>

// Records the firmware tables handed to the entry point, then looks up the HOB list in the
// configuration table. A missing HOB list leaves FirstHob NULL (no PEI image) and is reported in
// the status, which the entry ignores.
EFI_STATUS RunLibraryConstructors(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  FirmwareContext.ImageHandle = ImageHandle;
  FirmwareContext.SystemTable = SystemTable;
  FirmwareContext.BootServices = SystemTable->BootServices;
  FirmwareContext.RuntimeServices = SystemTable->RuntimeServices;

  void *HobList = nullptr;
  const EFI_GUID HobListGuid = EFI_HOB_LIST_GUID;
  const EFI_STATUS Status = FindConfigurationTable(&HobListGuid, &HobList);
  FirmwareContext.FirstHob = HobList;
  return Status;
}

void RunLibraryDestructors(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  // Nothing to undo: no constructor acquires anything.
  (void)ImageHandle;
  (void)SystemTable;
}
