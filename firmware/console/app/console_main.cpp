// pcdb-console.efi: the console of `pcdb boot`, on the board. It locates the driver's four
// protocols, runs the commands of its load options (several separated by ';') or, with none,
// reads lines from the keyboard until quit, and prints each result line on the console. The exit
// status is EFI_SUCCESS, or the status of the first command that failed.
#include "command_source.h"
#include "console_output.h"

#include <pcdb/guids.h>
#include <pcdb_console/console.h>
#include <pcdb_console/text.h>
#include <uefi/uefi.h>

namespace board {
namespace {

// Global, zero-initialised: its value buffer is too large for the stack.
pcdb::console::Console TheConsole;

constexpr UINTN LineCapacity = 1024;

struct Needed {
  EFI_GUID Guid;
  const char *Name;
};

constexpr Needed DriverProtocols[] = {
    {EFI_PCD_PROTOCOL_GUID, "EFI_PCD_PROTOCOL"},
    {PCD_TOKEN_SERVICE_PROTOCOL_GUID, "PCD_TOKEN_SERVICE_PROTOCOL"},
    {EFI_GET_PCD_INFO_PROTOCOL_GUID, "EFI_GET_PCD_INFO_PROTOCOL"},
    {PCD_TOKEN_INFO_PROTOCOL_GUID, "PCD_TOKEN_INFO_PROTOCOL"},
};

// Every protocol located, or a line for each missing one and EFI_NOT_FOUND.
EFI_STATUS LocateProtocols(EFI_SYSTEM_TABLE *System, const pcdb::console::Sink &Out, pcdb::console::Protocols &Found) {
  void **Into[] = {reinterpret_cast<void **>(&Found.Pcd), reinterpret_cast<void **>(&Found.TokenService),
                   reinterpret_cast<void **>(&Found.PcdInfo), reinterpret_cast<void **>(&Found.TokenInfo)};
  static_assert(sizeof Into / sizeof Into[0] == sizeof DriverProtocols / sizeof DriverProtocols[0]);
  EFI_STATUS Result = EFI_SUCCESS;
  for (UINTN I = 0; I < sizeof Into / sizeof Into[0]; ++I) {
    EFI_GUID Guid = DriverProtocols[I].Guid;
    *Into[I] = nullptr;
    if (!EFI_ERROR(System->BootServices->LocateProtocol(&Guid, nullptr, Into[I])) && *Into[I] != nullptr) continue;
    *Into[I] = nullptr;
    Result = EFI_NOT_FOUND;
    pcdb::console::Writer(&Out)
        .Put("error: the driver's protocol is not installed: ")
        .Put(DriverProtocols[I].Name)
        .End();
  }
  Found.FreePool = System->BootServices->FreePool;
  return Result;
}

// Runs the commands of the load options: one after another, stopping at one that cannot run.
EFI_STATUS RunCommands(const char *Text, UINTN Length) {
  EFI_STATUS First = EFI_SUCCESS;
  UINTN At = 0;
  const char *Command = nullptr;
  UINTN CommandLength = 0;
  while (NextCommand(Text, Length, At, Command, CommandLength)) {
    const pcdb::console::LineResult Result = pcdb::console::RunLine(TheConsole, Command, CommandLength, true);
    if (Result.Outcome == pcdb::console::LineOutcome::Quit) break;
    if (Result.Outcome != pcdb::console::LineOutcome::Done && First == EFI_SUCCESS) First = Result.Status;
    if (Result.Outcome == pcdb::console::LineOutcome::Error) break;
  }
  return First;
}

// The prompt: every line runs, errors are reported, until quit or the end of input.
EFI_STATUS RunPrompt(EFI_SYSTEM_TABLE *System) {
  static char Line[LineCapacity];
  EFI_STATUS First = EFI_SUCCESS;
  PrintLine(System->ConOut, "pcdb console: help lists the commands, quit ends");
  while (true) {
    System->ConOut->OutputString(System->ConOut, const_cast<CHAR16 *>(u"pcdb> "));
    UINTN Length = 0;
    if (!ReadLine(System, Line, sizeof Line, Length)) break;
    const pcdb::console::LineResult Result = pcdb::console::RunLine(TheConsole, Line, Length, false);
    if (Result.Outcome == pcdb::console::LineOutcome::Quit) break;
    if (Result.Outcome != pcdb::console::LineOutcome::Done && First == EFI_SUCCESS) First = Result.Status;
  }
  return First;
}

}  // namespace
}  // namespace board

extern "C" EFI_STATUS EFIAPI PcdbConsoleMain(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *System) {
  using namespace board;
  if (System == nullptr || System->ConOut == nullptr) return EFI_UNSUPPORTED;
  const pcdb::console::Sink Out = ConsoleSink(System->ConOut);
  pcdb::console::Protocols Found{};
  EFI_STATUS Status = LocateProtocols(System, Out, Found);
  if (EFI_ERROR(Status)) {
    PrintLine(System->ConOut, "error: start the pcdb driver first (load pcdb.efi from its firmware volume)");
    return Status;
  }
  pcdb::console::StartConsole(TheConsole, Found, Out);

  EFI_GUID LoadedImageGuid = EFI_LOADED_IMAGE_PROTOCOL_GUID;
  void *Interface = nullptr;
  Status = System->BootServices->HandleProtocol(ImageHandle, &LoadedImageGuid, &Interface);
  if (EFI_ERROR(Status)) return Status;
  char *Commands = nullptr;
  UINTN Length = 0;
  void *Allocation = nullptr;
  Status = LoadOptionCommands(System->BootServices, static_cast<EFI_LOADED_IMAGE_PROTOCOL *>(Interface), &Commands,
                              &Length, &Allocation);
  if (EFI_ERROR(Status)) return Status;
  if (Commands == nullptr) return RunPrompt(System);
  Status = RunCommands(Commands, Length);
  System->BootServices->FreePool(Allocation);
  return Status;
}
