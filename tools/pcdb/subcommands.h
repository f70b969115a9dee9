// The subcommands of pcdb. Each lives in its own file and is listed once, in main.cpp's table.
#pragma once

#include <CLI/CLI.hpp>

#include <functional>

namespace pcdb::tool {

// Runs a subcommand after the command line has been parsed; returns the exit status.
using RunSubcommand = std::function<int()>;

// Adds the subcommand's options and arguments to `command` and returns what runs it. The options'
// storage lives in the returned function.
using SetupSubcommand = RunSubcommand (*)(CLI::App &command);

struct Subcommand {
  const char *name;
  const char *summary;
  SetupSubcommand setup;
  // The exit status for input that cannot be read or used: 1, except for diff, whose 1 means
  // "the sides differ".
  int inputErrorStatus = 1;
};

RunSubcommand SetupCompile(CLI::App &command);
RunSubcommand SetupDecompile(CLI::App &command);
RunSubcommand SetupDump(CLI::App &command);
RunSubcommand SetupGet(CLI::App &command);
RunSubcommand SetupSet(CLI::App &command);
RunSubcommand SetupBoot(CLI::App &command);
RunSubcommand SetupCheck(CLI::App &command);
RunSubcommand SetupDiff(CLI::App &command);
RunSubcommand SetupPackage(CLI::App &command);

}  // namespace pcdb::tool
