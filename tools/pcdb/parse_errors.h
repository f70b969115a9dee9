// The command line's own errors in pcdb's words: what the argument parser found, said as the
// rest of pcdb says things, with a did-you-mean for a mistyped option.
#pragma once

#include <CLI/CLI.hpp>

#include <string>

namespace pcdb::tool {

// The message for a parse error of `command` (the subcommand, or the whole tool `app`), without
// the "pcdb SUBCOMMAND: error: " label.
std::string ParseErrorMessage(const CLI::ParseError &error, const CLI::App &app, const CLI::App &command);

// An option before the subcommand's name that is not one of pcdb's own (--color, --version,
// --help): its message, else "". `word` is the subcommand's name as given ("" when none is).
std::string OptionBeforeSubcommand(int argc, char **argv, const CLI::App &app, const std::string &word);

}  // namespace pcdb::tool
