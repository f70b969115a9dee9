// The console core's sink on the firmware's console: UTF-8 in, UTF-16 out through
// ConOut->OutputString, every line ended by CR LF.
#pragma once

#include <pcdb_console/console.h>
#include <uefi/uefi.h>

namespace board {

pcdb::console::Sink ConsoleSink(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *ConOut);

// One line of plain ASCII text, outside the core (start-up messages).
void PrintLine(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *ConOut, const char *Ascii);

}  // namespace board
