// Where the console's commands come from: the load options it was started with (what a UEFI
// shell or U-Boot's bootefi passes, several commands separated by ';'), or the keyboard.
#pragma once

#include <uefi/uefi.h>

namespace board {

// The load options as UTF-8 in pool memory (NUL-terminated), with a leading program name (the
// first word, when it is no console command: a UEFI shell passes the command line as typed)
// dropped. *Text NULL, and EFI_SUCCESS, when no command is left; otherwise *Allocation is the
// pool buffer to give back after the commands ran.
EFI_STATUS LoadOptionCommands(EFI_BOOT_SERVICES *Boot, const EFI_LOADED_IMAGE_PROTOCOL *Image, char **Text,
                              UINTN *Length, void **Allocation);

// The next command of `Text`, up to a ';' outside quotes and braces; false at the end.
bool NextCommand(const char *Text, UINTN Length, UINTN &At, const char *&Command, UINTN &CommandLength);

// Reads one line from the keyboard, echoing it and handling backspace; false when input ends
// (the console has no keyboard). `Line` gets at most `Capacity` - 1 characters and a NUL.
bool ReadLine(EFI_SYSTEM_TABLE *System, char *Line, UINTN Capacity, UINTN &Length);

}  // namespace board
