// The firmware tables handed to the image entry point, recorded once. The driver reaches the
// firmware only through them.
#pragma once

#include <uefi/uefi.h>

struct FirmwareContextRecord {
  EFI_HANDLE ImageHandle;
  EFI_SYSTEM_TABLE *SystemTable;
  EFI_BOOT_SERVICES *BootServices;
  EFI_RUNTIME_SERVICES *RuntimeServices;
  const void *FirstHob;  // NULL when the configuration table lacks the HOB list
};

extern FirmwareContextRecord FirmwareContext;

// Records the tables and looks up the HOB list; the status is that of the HOB list lookup.
EFI_STATUS RunLibraryConstructors(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
// The driver has no destructors.
void RunLibraryDestructors(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
[[nodiscard]] EFI_STATUS FindConfigurationTable(const EFI_GUID *Guid, void **Table);
