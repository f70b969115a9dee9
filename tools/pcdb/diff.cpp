// pcdb diff A B [--json] [--sku ID] [--quiet] [--no-layout]: what differs between two databases,
// token by token. Each side is a description, or its own images (--a-pei/--a-dxe/--a-vpd for A,
// --b-... for B). Exit status as diff's: 0 no differences, 1 differences, 2 an error.
#include "common.h"
#include "database_diff.h"
#include "diff_report.h"
#include "subcommands.h"

#include <imagekit/description.h>

#include <iostream>
#include <memory>

namespace pcdb::tool {
namespace {

constexpr int kExitSame = 0;
constexpr int kExitDifferent = 1;

// One side's image options: --a-pei, --a-dxe, --a-vpd (and the same with b).
struct SideArguments {
  char letter;
  DatabaseSources sources;

  void AddTo(CLI::App &command) {
    std::string prefix = std::string("--") + letter + "-";
    std::string side = std::string("Side ") + static_cast<char>(letter - 'a' + 'A') + "'s ";
    CLI::Option *pei = command.add_option(prefix + "pei", sources.pei, side + "PEI image (the HOB's data)");
    CLI::Option *dxe = command.add_option(prefix + "dxe", sources.dxe, side + "DXE image (the RAW section's content)");
    CLI::Option *vpd = command.add_option(prefix + "vpd", sources.vpd, side + "VPD region's content");
    pei->needs(dxe);
    dxe->needs(pei);
    vpd->needs(dxe);
  }

  bool HasImages() const { return !sources.dxe.empty(); }

  DiffSide Load() const {
    DiffSide side;
    side.loaded = LoadDatabase(sources);
    // A description names every token; images only when they carry a NameIndex.
    side.names = side.loaded.described || side.loaded.database.names;
    return side;
  }
};

struct Arguments {
  // The descriptions on the command line, in order; a side given by image options takes none, so
  // "B" may hold side A's or be unused.
  std::string first;
  std::string second;
  SideArguments a{'a', {}};
  SideArguments b{'b', {}};
  bool json = false;
  bool quiet = false;
  bool noLayout = false;
  std::string sku;

  // Each side without image options takes the next description on the command line.
  void Resolve() {
    std::vector<std::string> descriptions;
    for (const std::string *description : {&first, &second}) {
      if (!description->empty()) descriptions.push_back(*description);
    }
    size_t next = 0;
    for (SideArguments *side : {&a, &b}) {
      if (side->HasImages()) continue;
      if (next == descriptions.size())
        throw UsageError(std::string("give side ") + static_cast<char>(side->letter - 'a' + 'A') + ": a description, or --" +
                         side->letter + "-pei FILE --" + side->letter + "-dxe FILE");
      side->sources.description = descriptions[next++];
    }
    if (next != descriptions.size())
      throw UsageError("too many descriptions: " + descriptions[next] + " is a third side (image options already give a side)");
    if (a.sources.description == "-" && b.sources.description == "-")
      throw UsageError("only one side can be read from standard input");
  }
};

int Run(Arguments &arguments) {
  arguments.Resolve();
  DiffOptions options;
  if (!arguments.sku.empty()) options.sku = ParseSku(arguments.sku, false);
  options.layout = !arguments.noLayout;
  DiffSide a = arguments.a.Load();
  DiffSide b = arguments.b.Load();
  DatabaseDiff diff = DiffDatabases(a, b, options);
  if (!arguments.quiet) {
    DiffReportContext context{a.loaded.source, b.loaded.source, &options};
    if (arguments.json) {
      // Names read from images are bytes of any kind: what is not UTF-8 is shown as U+FFFD.
      std::cout << DiffJson(diff, context).dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace) << "\n";
    } else {
      PrintDiffText(diff, context, std::cout);
    }
  }
  return diff.changes.empty() ? kExitSame : kExitDifferent;
}

}  // namespace

RunSubcommand SetupDiff(CLI::App &command) {
  auto arguments = std::make_shared<Arguments>();
  command.add_option("A", arguments->first, "Side A as a JSON platform description (\"-\": standard input), or give --a-pei and --a-dxe");
  command.add_option("B", arguments->second, "Side B as a JSON platform description, or give --b-pei and --b-dxe");
  arguments->a.AddTo(command);
  arguments->b.AddTo(command);
  command.add_flag("--json", arguments->json, "Write one JSON document for scripts instead of the table");
  command.add_option("--sku", arguments->sku, "Compare only the values that this SKU reads (default: every listed SKU)");
  command.add_flag("-q,--quiet", arguments->quiet, "Print nothing; only the exit status tells");
  command.add_flag("--no-layout", arguments->noLayout,
                   "Leave out token numbers and image offsets, which move when tokens are added or removed");
  command.footer(
      "Forms: pcdb diff A.json B.json; pcdb diff A.json --b-pei FILE --b-dxe FILE [--b-vpd FILE];\n"
      "pcdb diff --a-pei FILE --a-dxe FILE [--a-vpd FILE] --b-pei FILE --b-dxe FILE [--b-vpd FILE] (and so on).\n"
      "Tokens are matched by SPACE.NAME when both sides carry names, otherwise by (space GUID, external number)\n"
      "and plain tokens by token number; the first line says which. One line per change: CHANGE (added, removed,\n"
      "changed), TOKEN, FIELD, SKU (\"*\": one value for every SKU) and the two sides' values; byte lists show\n"
      "only the bytes that differ, at their offset. Exit status: 0 no differences, 1 differences, 2 an error.");
  // Errors exit with 2 (main's table says so), as diff's do: 1 means the sides differ.
  return [arguments] { return Run(*arguments); };
}

}  // namespace pcdb::tool
