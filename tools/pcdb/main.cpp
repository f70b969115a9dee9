// pcdb: compile, decompile, dump and patch Platform Configuration Database images.
//
// Exit status: 0 done; 1 the input has a problem or an output cannot be written; 2 the command
// line has one (diff: 1 the sides differ, 2 any error).
#include "common.h"
#include "diagnostics.h"
#include "error_record.h"
#include "parse_errors.h"
#include "subcommands.h"
#include "version.h"

#include <imagekit/description.h>
#include <imagekit/suggest.h>

#include <imagekit/json_output.h>

#include <algorithm>
#include <cstring>
#include <iostream>
#include <new>
#include <vector>

namespace {

using namespace pcdb::tool;

// Every subcommand, in the order that --help lists them.
const Subcommand kSubcommands[] = {
    {"compile", "Compile a JSON platform description into pei.bin, dxe.bin (and vpd.bin)", SetupCompile},
    {"decompile", "Turn database images back into a JSON platform description", SetupDecompile},
    {"dump", "Show every token of a database: number, name, type, storage, size and value", SetupDump},
    {"get", "Print one token's default value", SetupGet},
    {"set", "Patch one token's default value and write the images", SetupSet},
    {"boot", "Boot the real driver in hostfw over the images and run commands against it", SetupBoot},
    {"diff", "Show what differs between two databases, token by token (exit 1 when anything does)", SetupDiff, 2},
    {"check", "Check database images against every rule of the format; report each broken one", SetupCheck},
    {"package", "Write the driver's firmware file (.ffs) and a firmware volume holding it", SetupPackage},
};

std::vector<std::string> SubcommandNames() {
  std::vector<std::string> names;
  for (const Subcommand &subcommand : kSubcommands) names.emplace_back(subcommand.name);
  return names;
}

bool IsSubcommand(std::string_view name) {
  for (const Subcommand &subcommand : kSubcommands) {
    if (name == subcommand.name) return true;
  }
  return false;
}

// The first argument that is not a global option: the subcommand's name, "help", or a mistake.
// Empty when there is none.
std::string FirstWord(int argc, char **argv) {
  for (int i = 1; i < argc; ++i) {
    std::string_view argument = argv[i];
    if (argument == "--color") {
      ++i;
      continue;
    }
    if (!argument.empty() && argument[0] == '-') continue;
    return std::string(argument);
  }
  return "";
}

// With --json among the arguments (before any "--"), every error is one JSON record on standard
// error, those of the command line included: a script that asked for JSON never gets text.
bool JsonRequested(int argc, char **argv) {
  for (int i = 1; i < argc; ++i) {
    std::string_view argument = argv[i];
    if (argument == "--") return false;
    if (argument == "--json") return true;
    // The flag's value form, read as CLI11 reads it: only its false words turn it off.
    if (argument.substr(0, 7) == "--json=") {
      const std::string_view value = argument.substr(7);
      return value != "false" && value != "0" && value != "no" && value != "off";
    }
  }
  return false;
}

// An error, with the lines that explain it, as text or as one JSON record of the same message.
void ReportError(bool json, const std::string &message, const ErrorPlace &place = {}) {
  if (json) {
    std::cerr << ErrorRecord(message, place) << "\n";
  } else {
    PrintDiagnostic(message);
  }
}

int UnknownSubcommand(bool json, const std::string &word) {
  ReportError(json, "pcdb: error: unknown subcommand " + imagekit::Quoted(word) +
                        imagekit::DidYouMean(word, SubcommandNames()) + "\nnote: 'pcdb --help' lists the subcommands");
  return kExitUsage;
}

// The whole command; `json` receives whether errors are written as JSON records. `errorStatus`
// is the subcommand's status for input that cannot be read or used.
int RunPcdb(int argc, char **argv, bool &json, int errorStatus) {
  CLI::App app{
      "pcdb: compile, decompile, dump and patch Platform Configuration Database images.\n"
      "Exit status: 0 done, 1 the input has a problem or an output cannot be written, 2 the command line has one.",
      "pcdb"};
  app.require_subcommand(1);
  app.fallthrough();
  app.set_version_flag("--version", std::string("pcdb ") + kVersion);
  std::string colour = "auto";
  app.add_option(
         "--color", colour,
         "Colour in messages on standard error: never, always or auto (a terminal, without NO_COLOR or TERM=dumb)")
      ->check(CLI::IsMember({"never", "always", "auto"}));
  app.footer("pcdb help SUBCOMMAND (or pcdb SUBCOMMAND --help) shows a subcommand's options.");
  std::vector<std::pair<CLI::App *, RunSubcommand>> commands;
  for (const Subcommand &subcommand : kSubcommands) {
    CLI::App *command = app.add_subcommand(subcommand.name, subcommand.summary);
    commands.emplace_back(command, subcommand.setup(*command));
  }
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::strcmp(argv[i], "--color") == 0) SetColour(argv[i + 1]);
  }
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], "--color=", 8) == 0) SetColour(argv[i] + 8);
  }

  const std::string word = FirstWord(argc, argv);
  json = JsonRequested(argc, argv);
  if (word == "help") {
    std::vector<std::string> rest;
    bool after = false;
    for (int i = 1; i < argc; ++i) {
      if (after && argv[i][0] != '-') rest.emplace_back(argv[i]);
      after = after || std::string_view(argv[i]) == "help";
    }
    if (rest.empty()) {
      std::cout << app.help();
      return kExitSuccess;
    }
    if (!IsSubcommand(rest[0])) return UnknownSubcommand(json, rest[0]);
    std::cout << app.get_subcommand(rest[0])->help("pcdb");
    return kExitSuccess;
  }
  if (std::string misplaced = OptionBeforeSubcommand(argc, argv, app, word); !misplaced.empty()) {
    ReportError(json, "pcdb: error: " + misplaced + "\nnote: 'pcdb --help' lists pcdb's own options");
    return kExitUsage;
  }
  if (!word.empty() && !IsSubcommand(word)) return UnknownSubcommand(json, word);
  const std::string prefix = word.empty() ? "pcdb" : "pcdb " + word;

  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp &help) {
    return app.exit(help);
  } catch (const CLI::CallForVersion &version) {
    return app.exit(version);
  } catch (const CLI::ParseError &error) {
    const CLI::App &command = word.empty() ? app : *app.get_subcommand(word);
    ReportError(json, prefix + ": error: " + ParseErrorMessage(error, app, command) + "\nnote: 'pcdb help" +
                          (word.empty() ? "" : " " + word) + "' lists the options");
    return kExitUsage;
  }
  const int inputError = errorStatus;
  // Once parsed, the subcommand's own --json decides how its errors are written.
  for (auto &[command, run] : commands) {
    const CLI::Option *flag = command->parsed() ? command->get_option_no_throw("--json") : nullptr;
    if (flag != nullptr) json = flag->count() != 0 && flag->as<bool>();
  }
  auto report = [&json](const std::string &message, const ErrorPlace &place = {}) {
    ReportError(json, message, place);
  };
  try {
    for (auto &[command, run] : commands) {
      if (command->parsed()) return run();
    }
  } catch (const UsageError &error) {
    report(prefix + ": error: " + error.what(), error.place);
    return kExitUsage;
  } catch (const imagekit::DescriptionError &error) {
    if (json) {
      std::cerr << ErrorRecord(error) << "\n";
    } else {
      PrintDiagnostic(error.what());
    }
    return inputError;
  } catch (const InputError &error) {
    report(error.what(), error.place);
    return inputError;
  } catch (const std::bad_alloc &) {
    report(prefix + ": error: out of memory");
    return inputError;
  } catch (const std::exception &error) {
    // Nothing may end the tool with an uncaught exception: whatever escaped is still reported.
    report(prefix + ": error: " + error.what());
    return inputError;
  }
  return kExitUsage;
}

}  // namespace

int main(int argc, char **argv) {
  const std::string word = FirstWord(argc, argv);
  int errorStatus = kExitInputProblem;
  for (const Subcommand &subcommand : kSubcommands) {
    if (word == subcommand.name) errorStatus = subcommand.inputErrorStatus;
  }
  bool json = false;
  int status = RunPcdb(argc, argv, json, errorStatus);
  // Output that did not reach standard output (a full disk, a closed pipe) fails the command,
  // whatever it found: a caller must not take a cut-off result for a whole one.
  if (std::string failure = StandardOutputFailure(); !failure.empty()) {
    ReportError(json, failure);
    status = std::max(status, errorStatus);
  }
  return status;
}
