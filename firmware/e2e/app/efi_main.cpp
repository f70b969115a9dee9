// pcdb-e2e.efi: plays the platform for pcdb's driver inside real UEFI firmware, starts it through
// the firmware's LoadImage/StartImage, checks it through its four protocols, prints one line per
// check and the summary, and shuts the machine down.
#include "app/checks.h"
#include "app/services.h"
#include "support/check.h"
#include "support/console.h"
#include "support/end_of_run.h"

#include <uefi/uefi.h>

extern "C" EFI_STATUS EFIAPI E2eMain(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  using namespace e2e;
  Firmware.ImageHandle = ImageHandle;
  Firmware.System = SystemTable;
  Firmware.Boot = SystemTable->BootServices;
  Firmware.Runtime = SystemTable->RuntimeServices;
  InitConsole(SystemTable);
  // The firmware's watchdog would reset the machine after five minutes; the run is far shorter,
  // and a hang must show as the runner's timeout, not as a reboot.
  Firmware.Boot->SetWatchdogTimer(0, 0, 0, nullptr);
  PrintLine("pcdb end-to-end: starting the driver");

  if (RunPlatformChecks()) {
    RunStartupChecks();
    RunReadChecks();
    RunCatalogueChecks();
    RunSkuChecks();
    RunGuardReinstallChecks();
    RunCallbackChecks();
    RunWriteChecks();
    RunVariableChecks();
    RunTplChecks();
  }
  const UINTN Failed = PrintSummary();
  Firmware.Runtime->ResetSystem(EndOfRunReset, Failed == 0 ? EFI_SUCCESS : EFI_ABORTED, 0, nullptr);
  return Failed == 0 ? EFI_SUCCESS : EFI_ABORTED;
}
