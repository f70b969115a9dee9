// pcdb: compile, decompile, dump and patch Platform Configuration Database images.
//
// Exit status: 0 done; 1 the input has a problem; 2 the command line has one.
#include "common.h"
#include "subcommands.h"

#include <imagekit/description.h>

#include <nlohmann/json.hpp>

#include <iostream>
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
    {"diff", "Show what differs between two databases, token by token (exit 1 when anything does)", SetupDiff},
    {"check", "Check database images against every rule of the format; report each broken one", SetupCheck},
};

}  // namespace

int main(int argc, char **argv) {
  CLI::App app{"pcdb: compile, decompile, dump and patch Platform Configuration Database images.\n"
               "Exit status: 0 done, 1 the input has a problem, 2 the command line has one.",
               "pcdb"};
  app.require_subcommand(1);
  std::vector<std::pair<CLI::App *, RunSubcommand>> commands;
  for (const Subcommand &subcommand : kSubcommands) {
    CLI::App *command = app.add_subcommand(subcommand.name, subcommand.summary);
    commands.emplace_back(command, subcommand.setup(*command));
  }
  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp &help) {
    return app.exit(help);
  } catch (const CLI::ParseError &error) {
    app.exit(error);
    return kExitUsage;
  }
  // With --json an error is a JSON record too ({"version", "error"}), the message as it is printed.
  bool json = false;
  for (auto &[command, run] : commands) {
    const CLI::Option *option = command->parsed() ? command->get_option_no_throw("--json") : nullptr;
    json = json || (option != nullptr && option->count() > 0);
  }
  auto report = [json](const std::string &message) {
    if (json) {
      std::cerr << nlohmann::ordered_json{{"version", 1}, {"error", message}}.dump() << "\n";
    } else {
      std::cerr << message << "\n";
    }
  };
  try {
    for (auto &[command, run] : commands) {
      if (command->parsed()) return run();
    }
  } catch (const UsageError &error) {
    report(std::string("pcdb: error: ") + error.what());
    return kExitUsage;
  } catch (const imagekit::DescriptionError &error) {
    report(error.what());
    return kExitInputProblem;
  } catch (const InputError &error) {
    report(error.what());
    return kExitInputProblem;
  }
  return kExitUsage;
}
