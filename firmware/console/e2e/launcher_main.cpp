// pcdb-console-e2e.efi: plays the platform as pcdb-e2e.efi does (the HOB list with the PEI image,
// the firmware volume with the driver's file, the VPD region), starts the driver from the volume,
// then starts pcdb-console.efi from the disk with the commands of commands.txt as its load options,
// and prints the console's transcript between two marker lines, with its exit status, before it
// shuts the machine down.
#include "app/disk_files.h"
#include "app/platform.h"
#include "app/services.h"
#include "support/console.h"

#include <uefi/uefi.h>

namespace {

using namespace e2e;

constexpr const CHAR16 *ConsoleFileName = u"pcdb-console.efi";
constexpr const CHAR16 *CommandsFileName = u"commands.txt";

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

// The commands file's bytes (ASCII) as the UTF-16 load options, NUL-terminated, in pool memory.
EFI_STATUS LoadOptions(const DiskFile &Commands, CHAR16 **Options, UINT32 *Size) {
  void *Buffer = nullptr;
  const UINTN Units = Commands.Size + 1;
  EFI_STATUS Status = Firmware.Boot->AllocatePool(EfiLoaderData, Units * sizeof(CHAR16), &Buffer);
  if (EFI_ERROR(Status)) return Status;
  CHAR16 *Out = static_cast<CHAR16 *>(Buffer);
  UINTN Used = 0;
  for (UINTN I = 0; I < Commands.Size; ++I) {
    if (Commands.Bytes[I] != '\n' && Commands.Bytes[I] != '\r') Out[Used++] = Commands.Bytes[I];
  }
  Out[Used++] = 0;
  *Options = Out;
  *Size = UINT32(Used * sizeof(CHAR16));
  return EFI_SUCCESS;
}

EFI_STATUS RunConsole() {
  DiskFile Image = {};
  DiskFile Commands = {};
  EFI_STATUS Status = ReadDiskFile(ConsoleFileName, &Image);
  if (EFI_ERROR(Status)) return Fail("reading pcdb-console.efi", Status);
  if (EFI_ERROR(Status = ReadDiskFile(CommandsFileName, &Commands))) return Fail("reading commands.txt", Status);
  EFI_HANDLE Console = nullptr;
  Status = Firmware.Boot->LoadImage(FALSE, Firmware.ImageHandle, nullptr, Image.Bytes, Image.Size, &Console);
  if (EFI_ERROR(Status)) return Fail("loading pcdb-console.efi", Status);
  EFI_GUID LoadedImageGuid = EFI_LOADED_IMAGE_PROTOCOL_GUID;
  void *Interface = nullptr;
  if (EFI_ERROR(Status = Firmware.Boot->HandleProtocol(Console, &LoadedImageGuid, &Interface)))
    return Fail("the console's loaded image", Status);
  auto *Loaded = static_cast<EFI_LOADED_IMAGE_PROTOCOL *>(Interface);
  CHAR16 *Options = nullptr;
  UINT32 Size = 0;
  if (EFI_ERROR(Status = LoadOptions(Commands, &Options, &Size))) return Fail("the load options", Status);
  Loaded->LoadOptions = Options;
  Loaded->LoadOptionsSize = Size;
  PrintLine("pcdb-console-e2e: transcript begins");
  Status = Firmware.Boot->StartImage(Console, nullptr, nullptr);
  Line().Text("pcdb-console-e2e: transcript ends, exit status ").Status(Status).Print();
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
  const EFI_STATUS Status = EFI_ERROR(StartDriver()) ? EFI_ABORTED : RunConsole();
  Firmware.Runtime->ResetSystem(EfiResetShutdown, Status, 0, nullptr);
  return Status;
}
