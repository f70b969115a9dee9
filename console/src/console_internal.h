// What the console's command files share: the slots a command names, one command as written, and
// the error line.
#pragma once

#include <pcdb_console/slot_calls.h>
#include <pcdb_console/text.h>
#include <pcdb_console/words.h>
#include "tokens.h"

namespace pcdb::console {

// The member of a command's slot for the token as resolved.
void PutSlotMember(Writer &Out, Slot Which, const TokenAddress &Token, bool Write);

SlotValue ReadSlot(const Console &State, const TokenAddress &Token, Slot Which);

// One command as written: its arguments, and the value of its --size option.
struct Call {
  Text Args[MaximumWords];
  UINTN Count;
  bool HasSize;
  Text Size;
};

struct CommandSpec;
using CommandFunction = LineResult (*)(Console &State, const CommandSpec &Command, const Call &Line);

// One string holds a command's four texts (the image keeps one pointer a command): its name, the
// synopsis of its arguments (for help and usage errors), its help, and one command line that uses
// it (for `help COMMAND`), each ended by NUL.
struct CommandSpec {
  const char *Texts;
  CommandFunction Run;
  UINT8 MinArguments;
  UINT8 MaxArguments;
  Slot Which;
  bool TakesSize;  // the --size option

  const char *Name() const { return Texts; }
  const char *Arguments() const { return Next(Name()); }
  const char *Help() const { return Next(Arguments()); }
  const char *Example() const { return Next(Help()); }

 private:
  static const char *Next(const char *Text) { return Text + AsciiLength(Text) + 1; }
};

// The command list, in the order `help` shows it.
struct CommandList {
  const CommandSpec *Entries;
  UINTN Count;
};
CommandList Commands();

// Starts an error line ("error: "); the caller writes the message and ends it.
Writer ErrorLine(const Console &State);
// The writer of the console's result lines.
inline Writer Output(const Console &State) { return Writer(&State.Out); }

inline constexpr LineResult Done{LineOutcome::Done, EFI_SUCCESS};
inline LineResult Failed(EFI_STATUS Status) { return {LineOutcome::Error, Status}; }

// `null` where a slot takes a pointer: NULL is passed in its place.
inline bool IsNull(Text Word) { return Word.Is("null") || Word.Is("NULL"); }

// The callback commands and the list: files of their own.
LineResult RunWatch(Console &State, const CommandSpec &Command, const Call &Line);
LineResult RunList(Console &State, const CommandSpec &Command, const Call &Line);

}  // namespace pcdb::console
