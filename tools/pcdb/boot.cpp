// pcdb boot: the command line of the boot session.
#include "boot_run.h"
#include "subcommands.h"

#include <memory>

namespace pcdb::tool {

RunSubcommand SetupBoot(CLI::App &command) {
  auto arguments = std::make_shared<BootArguments>();
  command.add_option("DESC", arguments->description,
                     "A JSON platform description, compiled in memory (\"-\": standard input), or give --pei and --dxe");
  CLI::Option *pei = command.add_option("--pei", arguments->pei, "The PEI image, handed over as the GUID HOB");
  CLI::Option *dxe = command.add_option("--dxe", arguments->dxe, "The DXE image, the RAW section of the driver's file");
  CLI::Option *vpd = command.add_option("--vpd", arguments->vpd, "The VPD region, placed in the VPD window");
  pei->needs(dxe);
  dxe->needs(pei);
  vpd->needs(dxe);
  command.add_option("--vars", arguments->vars,
                     "The variable store's file: loaded before the driver starts, saved after every change");
  command.add_flag("--guard", arguments->guard, "Install the write-guard provider before the driver starts");
  command.add_option("-e", arguments->commands, "A command to run (repeatable; after --script)")
      ->expected(1)
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
  command.add_option("--script", arguments->script,
                     "A file of commands, one a line, # comments (\"-\": standard input)");
  command.add_flag("--json", arguments->json, "One JSON object per result on standard output");
  command.footer(
      "Without -e or --script: a prompt when standard input is a terminal, otherwise the list command.\n"
      "Commands: list, get, get8|get16|get32|get64|getbool|getptr|getsize, set, set8|set16|set32|set64|setbool|setptr,\n"
      "info, next, nextspace, sku, setsku, watch, unwatch, vars, setvar, delvar, guards, help (help explains each).\n"
      "TOKEN: a token number, SPACE.NAME, NAME, GUID:NUMBER or SPACENAME:NUMBER.");
  return [arguments] { return RunBoot(*arguments); };
}

}  // namespace pcdb::tool
