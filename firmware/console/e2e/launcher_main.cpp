// pcdb-console-e2e.efi: plays the platform as pcdb-e2e.efi does (the HOB list with the PEI image,
// the firmware volume with the driver's file, the VPD region), starts the driver from the volume
// and returns to U-Boot, leaving the driver resident: U-Boot's bootefi then starts
// pcdb-console.efi with its bootargs as the load options, as on a board. On a failure it says so
// and shuts the machine down.
#include "app/platform.h"
#include "app/services.h"
#include "support/console.h"
#include "support/end_of_run.h"

#include <uefi/uefi.h>

namespace {

using namespace e2e;

EFI_STATUS Fail(const char *What, EFI_STATUS Status) {
  Line().Text("pcdb-console-e2e: FAILED: ").Text(What).Text(": ").Status(Status).Print();
  return Status;
}

EFI_STATUS StartDriver() {
  const CHAR16 *Which = nullptr;
  EFI_STATUS Status = ReadPlatformFiles(&Which);
  if (EFI_ERROR(Status)) return Fail("reading the platform's files", Status);
  void *List = nullptr;
  if (EFI_ERROR(Status = InstallHobList(&List))) return Fail("the HOB list", Status);
  EFI_HANDLE Volume = nullptr;
  if (EFI_ERROR(Status = InstallFirmwareVolume(&Volume))) return Fail("the firmware volume", Status);
  if (EFI_ERROR(Status = PlaceVpdRegion())) return Fail("the VPD region", Status);
  EFI_HANDLE Driver = nullptr;
  EFI_LOADED_IMAGE_PROTOCOL *Loaded = nullptr;
  if (EFI_ERROR(Status = LoadDriver(Volume, &Driver, &Loaded))) return Fail("loading the driver", Status);
  if (EFI_ERROR(Status = Firmware.Boot->StartImage(Driver, nullptr, nullptr)))
    return Fail("starting the driver", Status);
  return EFI_SUCCESS;
}

}  // namespace

extern "C" EFI_STATUS EFIAPI ConsoleE2eMain(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  Firmware.ImageHandle = ImageHandle;
  Firmware.System = SystemTable;
  Firmware.Boot = SystemTable->BootServices;
  Firmware.Runtime = SystemTable->RuntimeServices;
  InitConsole(SystemTable);
  Firmware.Boot->SetWatchdogTimer(0, 0, 0, nullptr);
  const EFI_STATUS Status = StartDriver();
  if (EFI_ERROR(Status)) Firmware.Runtime->ResetSystem(EndOfRunReset, Status, 0, nullptr);
  PrintLine("pcdb-console-e2e: the driver is started");
  return Status;
}
