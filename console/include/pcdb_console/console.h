// The console's command core: reads one command line, resolves its TOKEN, parses its value, calls
// the driver's protocol slots and writes each result line to a sink the caller gives. Freestanding
// (the driver's rules): `pcdb boot` runs it over the driver booted in hostfw, pcdb-console.efi over
// the driver on the board, and both print the same lines.
#pragma once

#include <pcdb/token_info_protocol.h>
#include <pcdb/token_service_protocol.h>
#include <uefi/uefi.h>

namespace pcdb::console {

// Where the console writes: UTF-8 text in pieces, every line ended by '\n'.
struct Sink {
  void (*Write)(void *Context, const char *Text, UINTN Length);
  void *Context;
};

// The protocols the commands call, and the pool service that gives back the names GetInfo hands
// out. The commands call the first three; the application locates all four, as the driver
// publishes them together, and names each one that is missing.
struct Protocols {
  EFI_PCD_PROTOCOL *Pcd;
  PCD_TOKEN_SERVICE_PROTOCOL *TokenService;
  EFI_GET_PCD_INFO_PROTOCOL *PcdInfo;
  PCD_TOKEN_INFO_PROTOCOL *TokenInfo;
  EFI_FREE_POOL FreePool;
};

// The callback functions a console can register, so that one token can have several watchers.
inline constexpr UINTN CallbackFunctions = 8;
inline constexpr UINTN CallbackNameLimit = 32;
// The largest value a write hands over: a size beyond any token's maximum (a u16) is refused by
// the driver before it reads the buffer, so a size the caller claims never reads past it.
inline constexpr UINTN ValueBufferSize = 0x10000;

struct Watcher {
  char Name[CallbackNameLimit + 1];
  bool Named;
  UINTN Registrations;  // CallbackOnSet calls not yet cancelled; at 0 the name is given up
};

// One console's state. Plain data, zero-initialised, so that firmware can hold it as a global;
// the value buffer makes it large (keep it off the stack).
struct Console {
  Protocols Firmware;
  Sink Out;
  Watcher Watchers[CallbackFunctions];
  // The buffer a write is handing to the driver: a callback reports at most this many bytes of it.
  UINTN PendingWriteSize;
  bool WriteInProgress;
  // The transcript so far: anything printed yet, and whether the last line was a comment.
  bool Started;
  bool InComment;
  UINT8 Value[ValueBufferSize];
};

// Readies `State` for commands; the console called last is the one the callbacks report to.
void StartConsole(Console &State, const Protocols &Firmware, const Sink &Out);

// What one command line did.
enum class LineOutcome {
  Done,     // ran (or was blank or a comment)
  Refused,  // ran, and the slot it called answered an error (a write refused, GetInfo failing)
  Error,    // could not run: reported as "error: ..." and nothing was called
  Quit,     // quit or exit
};

struct LineResult {
  LineOutcome Outcome;
  EFI_STATUS Status;  // the refusal's status; EFI_INVALID_PARAMETER or EFI_NOT_FOUND for an error
};

// Runs one command line. `Echo`: write "> LINE" before its result, as a script's transcript shows.
LineResult RunLine(Console &State, const char *Line, UINTN Length, bool Echo);

// A word that starts a command: a command's name, quit or exit, or a command only the host has.
bool IsCommandName(const char *Word, UINTN Length);

// Writes an error line for a command that could not run ("error: MESSAGE").
void ReportError(Console &State, const char *Message);

}  // namespace pcdb::console
