/*
 * Scans the system table's configuration table for a GUID; the first match wins, and the result is
 * NULL when there is none.
 */
#include "platform/firmware_context.h"
#include "platform/guid.h"

#include <uefi/uefi.h>

EFI_STATUS FindConfigurationTable(const EFI_GUID *Guid, void **Table) {
  *Table = nullptr;
  // FirmwareContext.SystemTable must already be recorded, as RunLibraryConstructors does before
  // its call.
  const EFI_SYSTEM_TABLE *SystemTable = FirmwareContext.SystemTable;
  for (UINTN Index = 0; Index < SystemTable->NumberOfTableEntries; ++Index) {
    const EFI_CONFIGURATION_TABLE &Entry = SystemTable->ConfigurationTable[Index];
    if (SameGuid(Guid, &Entry.VendorGuid)) {
      *Table = Entry.VendorTable;
      return EFI_SUCCESS;
    }
  }
  return EFI_NOT_FOUND;
}
