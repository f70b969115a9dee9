// How an end-to-end application ends the run: the reset that makes QEMU exit once the summary is
// printed. U-Boot powers the AArch64 and RISC-V machines off on EfiResetShutdown; on x86-64 it has
// no power-off and spins there, so the application resets the machine, which QEMU's -no-reboot
// turns into an exit.
#pragma once

#include <uefi/uefi.h>

namespace e2e {

#if defined(__x86_64__)
inline constexpr EFI_RESET_TYPE EndOfRunReset = EfiResetCold;
#else
inline constexpr EFI_RESET_TYPE EndOfRunReset = EfiResetShutdown;
#endif

}  // namespace e2e
