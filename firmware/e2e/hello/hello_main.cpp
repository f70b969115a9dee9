// The smallest end-to-end application: proves the build, the disk, the firmware's console and the
// shutdown path that the real test application relies on. Built a second time with
// E2E_PROBE_CRASH, it faults after its first check instead, so that the runner's detection of a
// crash (no summary, the firmware's exception dump) is itself tested.
#include "support/check.h"
#include "support/console.h"
#include "support/end_of_run.h"

#include <uefi/uefi.h>

extern "C" EFI_STATUS EFIAPI E2eHelloMain(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  e2e::InitConsole(SystemTable);
  {
    e2e::Check Hello("hello");
    Hello.Expect(SystemTable->Hdr.Signature == EFI_SYSTEM_TABLE_SIGNATURE, "system table signature");
  }
#if defined(E2E_PROBE_CRASH)
  // An address outside every mapping and all RAM (not even canonical on x86-64): a fault in the
  // firmware.
  (void)*reinterpret_cast<volatile UINT64 *>(0xFFFF000000000000ull);
#endif
  e2e::PrintSummary();
  SystemTable->RuntimeServices->ResetSystem(e2e::EndOfRunReset, EFI_SUCCESS, 0, nullptr);
  return EFI_SUCCESS;
}
