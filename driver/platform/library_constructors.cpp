#include "platform/firmware_context.h"

#include <uefi/uefi.h>

// The constructor steps of the libraries the driver is built from, in their fixed order: the
// firmware pointers, the runtime services, a step with nothing to record, and the HOB list.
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
