// pcdb boot: the command line of the boot session.
#include "boot_run.h"
#include "subcommands.h"

#include <memory>

namespace pcdb::tool {

// Binds each option to a field of one BootArguments and returns the callable that later runs the
// session with it. The fields still hold their defaults while this function runs, since parsing
// comes afterwards, so no decision may be based on them here. Only simple pair rules are declared
// on the options; those that weigh several inputs together, such as --pei requiring --dxe or --fv,
// are checked at the start of RunBoot.
RunSubcommand SetupBoot(CLI::App &command) {
  // CLI11 keeps references to these fields and writes to them after this function has returned, so
  // the object must outlive it.
  auto arguments = std::make_shared<BootArguments>();
  command.add_option(
      "DESC", arguments->description,
      "A JSON platform description, compiled in memory (\"-\": standard input), or give --pei and --dxe");
  CLI::Option *pei = command.add_option("--pei", arguments->pei, "The PEI image, handed over as the GUID HOB");
  CLI::Option *dxe = command.add_option("--dxe", arguments->dxe, "The DXE image, the RAW section of the driver's file");
  command.add_option("--vpd", arguments->vpd, "The VPD region, placed in the VPD window");
  CLI::Option *noPei =
      command.add_flag("--no-pei", arguments->noPei, "Hand over no PEI image: no GUID HOB at all (not an empty image)");
  // CLI11 applies an exclusion in both directions, so one call covers either order on the command
  // line.
  noPei->excludes(pei);
  CLI::Option *fv = command.add_option(
      "--fv", arguments->fv, "A firmware volume or flash image instead of --dxe: the driver's file's RAW section");
  CLI::Option *fileGuid = command.add_option("--file-guid", arguments->fileGuid,
                                             "The driver's file name in the volume (default: OwnFileGuid)");
  dxe->excludes(fv);
  // One-way: --fv alone is valid, but a file name means nothing without a volume to search.
  fileGuid->needs(fv);
  command.add_option("--vars", arguments->vars,
                     "The variable store's file: loaded before the driver starts, saved after every change");
  command.add_flag("--guard", arguments->guard, "Install the write-guard provider before the driver starts");
  // One value per -e keeps a following DESC from being swallowed as another command; TakeAll keeps
  // every occurrence in order, so -e "list" -e "vars" gives two commands.
  command.add_option("-e", arguments->commands, "A command to run (repeatable; after --script)")
      ->expected(1)
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
  command.add_option("--script", arguments->script,
                     "A file of commands, one a line, # comments (\"-\": standard input)");
  command.add_flag("--json", arguments->json, "One JSON object per result on standard output");
  command.add_flag("--keep-going", arguments->keepGoing,
                   "Report each failing command and run the rest (exit status 1 at the end); "
                   "without it the commands stop at the first failure");
  command.add_flag("--no-history", arguments->noHistory,
                   "The prompt keeps no history file ($XDG_STATE_HOME/pcdb/history otherwise)");
  command.footer(
      "Without -e or --script: a prompt with line editing, history and tab completion when standard input is a\n"
      "terminal, otherwise the commands read from standard input (the list command when DESC is \"-\").\n"
      "Commands stop at the first failure with exit status 1, unless --keep-going.\n"
      "Commands: list, get, get8|get16|get32|get64|getbool|getptr|getsize, set, "
      "set8|set16|set32|set64|setbool|setptr,\n"
      "info, next, nextspace, sku, setsku, watch, unwatch, vars, setvar, delvar, guards, lock, help\n"
      "(help COMMAND explains one, with an example).\n"
      "TOKEN: a token number (as pcdb dump numbers them), SPACE.NAME, NAME, GUID:NUMBER, SPACENAME:NUMBER or\n"
      "null:NUMBER (the GUID slots with a NULL GUID). A command may name its protocol: via pcd|tokens|info|tokeninfo.");
  // Capturing the pointer by value keeps the parsed fields alive until the run.
  return [arguments] { return RunBoot(*arguments); };
}

}  // namespace pcdb::tool
