// The image entry point and start-up.
#pragma once

#include <uefi/uefi.h>

extern "C" EFI_STATUS EFIAPI PcdbDriverEntry(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);

// Assembles the database and publishes the protocols; the firmware tables are in FirmwareContext.
[[nodiscard]] EFI_STATUS StartDriver();

#if defined(PCDB_HOST_BUILD)
// Host builds only: forgets the driver's globals (FirmwareContext, DriverState and the lookup
// index's descriptor) so that a test can boot a fresh driver. The memory the previous driver kept
// belonged to the previous platform's pool.
void ResetDriverForTests();
#endif
