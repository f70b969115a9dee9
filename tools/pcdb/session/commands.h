// The boot-session commands: one function per command, one table mapping names to functions
// and help text.
#pragma once

#include "boot_session.h"
#include "results.h"

#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace pcdb::session {

// A command that cannot run as written: unknown name, wrong arguments, a value that does not
// parse, a token that no name or number reaches. The message has no location; the interpreter
// adds it.
struct CommandError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

struct CommandSpec;

// One command as written: its arguments, the protocol a `via` prefix named, and its options
// (`--size 4`), taken out of the arguments.
struct Call {
  std::span<const std::string> args;
  Via via = Via::Default;
  std::vector<std::pair<std::string, std::string>> options;
  const std::string *option(std::string_view name) const {
    for (const auto &[key, value] : options) {
      if (key == name) return &value;
    }
    return nullptr;
  }
};

using CommandFunction = Result (*)(BootSession &session, const CommandSpec &command, const Call &call);

struct CommandSpec {
  std::string_view name;
  std::string_view arguments;  // synopsis of the arguments, for help and error messages
  std::string_view help;
  std::string_view example;  // one command line that uses it, for `help COMMAND`
  std::string_view vias;     // the protocols a `via` prefix may name ("pcd|tokens"); empty: none
  std::string_view options;  // the options it takes ("--size"), each with a value
  size_t minArguments;
  size_t maxArguments;
  Slot slot;  // the slot of the get/set families; Typed elsewhere
  CommandFunction run;
};

// Every command, in the order `help` lists them.
std::span<const CommandSpec> Commands();

// Runs one command line, already split into words (words[0] is the command). Throws CommandError.
Result RunCommand(BootSession &session, std::span<const std::string> words);

// TOKEN as commands take it: a token number, SPACE.NAME, NAME (when one token has it), GUID:NUMBER
// or SPACENAME:NUMBER.
// Throws CommandError.
TokenAddress ResolveToken(BootSession &session, std::string_view text);

}  // namespace pcdb::session
