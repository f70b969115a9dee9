// pcdb diff A B [--json] [--sku ID] [--quiet] [--no-layout]: what differs between two databases,
// token by token. Each side is a description, or its own images: --a-pei with --a-dxe or a volume
// (--a-fv), and --a-vpd, for A; --b-... for B. Exit status as diff's: 0 no differences, 1
// differences, 2 an error.
#include "common.h"
#include "database_diff.h"
#include "diff_report.h"
#include "subcommands.h"

#include <imagekit/description.h>
#include <imagekit/json_output.h>

#include <algorithm>
#include <iostream>
#include <memory>

namespace pcdb::tool {
namespace {

constexpr int kExitSame = 0;
constexpr int kExitDifferent = 1;

// One side's image options: --a-pei, --a-dxe or --a-fv (with --a-file-guid), --a-vpd; the same
// with b.
struct SideArguments {
  char letter;
  DatabaseSources sources;

  std::string Option(const char *name) const { return std::string("--") + letter + "-" + name; }

  void AddTo(CLI::App &command) {
    std::string side = std::string("Side ") + static_cast<char>(letter - 'a' + 'A') + "'s ";
    command.add_option(Option("pei"), sources.pei, side + "PEI image (the HOB's data)");
    CLI::Option *dxe = command.add_option(Option("dxe"), sources.dxe, side + "DXE image (the RAW section's content)");
    command.add_option(Option("vpd"), sources.vpd, side + "VPD region's content");
    CLI::Option *fv = command.add_option(
        Option("fv"), sources.fv, side + "firmware volume or flash image, whose driver's file holds the DXE image");
    CLI::Option *fileGuid = command.add_option(Option("file-guid"), sources.fileGuid,
                                               side + "driver's file name in the volume (default: OwnFileGuid)");
    dxe->excludes(fv);
    fileGuid->needs(fv);
  }

  bool HasImages() const { return !sources.dxe.empty() || !sources.fv.empty(); }

  // The PEI image travels in a HOB, beside the DXE image or the volume that holds it.
  void CheckImages() const {
    if (HasImages() && sources.pei.empty())
      throw UsageError(Option(sources.dxe.empty() ? "fv" : "dxe") + " requires " + Option("pei"));
    if (!HasImages() && (!sources.pei.empty() || !sources.vpd.empty()))
      throw UsageError(Option(sources.pei.empty() ? "vpd" : "pei") + " requires " + Option("dxe") + " FILE or " +
                       Option("fv") + " FILE");
  }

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
  const CLI::Option *skuOption = nullptr;  // given, even as --sku ''

  // Each side without image options takes the next description on the command line.
  void Resolve() {
    std::vector<std::string> descriptions;
    for (const std::string *description : {&first, &second}) {
      if (!description->empty()) descriptions.push_back(*description);
    }
    size_t next = 0;
    for (SideArguments *side : {&a, &b}) {
      side->CheckImages();
      if (side->HasImages()) continue;
      if (next == descriptions.size())
        throw UsageError(std::string("give side ") + static_cast<char>(side->letter - 'a' + 'A') +
                         ": a description, or " + side->Option("pei") + " FILE with " + side->Option("dxe") +
                         " FILE or " + side->Option("fv") + " FILE");
      side->sources.description = descriptions[next++];
    }
    if (next != descriptions.size())
      throw UsageError("too many descriptions: " + descriptions[next] +
                       " is a third side (image options already give a side)");
    if (a.sources.description == "-" && b.sources.description == "-")
      throw UsageError("only one side can be read from standard input");
  }
};

// A SKU that neither side lists reads SKU 0's values on both: comparing them under its id would
// only mislead.
void RequireListedSku(uint64_t sku, const imagekit::Database &a, const imagekit::Database &b) {
  auto listed = [sku](const imagekit::Database &database) {
    return std::find(database.skuIds.begin(), database.skuIds.end(), sku) != database.skuIds.end();
  };
  if (listed(a) || listed(b)) return;
  auto ids = [](const imagekit::Database &database) {
    std::string text;
    for (uint64_t id : database.skuIds) text += (text.empty() ? "" : ", ") + std::to_string(id);
    return text;
  };
  throw UsageError("--sku " + std::to_string(sku) + ": neither side lists such a SKU (A's SKUs: " + ids(a) +
                   "; B's: " + ids(b) + ")");
}

int Run(Arguments &arguments) {
  arguments.Resolve();
  DiffOptions options;
  if (arguments.skuOption->count() != 0) options.sku = ParseSku(arguments.sku, false);
  options.layout = !arguments.noLayout;
  DiffSide a = arguments.a.Load();
  DiffSide b = arguments.b.Load();
  if (options.sku) RequireListedSku(*options.sku, a.loaded.database, b.loaded.database);
  DatabaseDiff diff = DiffDatabases(a, b, options);
  if (!arguments.quiet) {
    DiffReportContext context{a.loaded.source, b.loaded.source, &options};
    if (arguments.json) {
      // Names read from images are bytes of any kind: what is not UTF-8 is shown as U+FFFD.
      std::cout << imagekit::JsonText(DiffJson(diff, context), 2) << "\n";
    } else {
      PrintDiffText(diff, context, std::cout);
    }
  }
  return diff.changes.empty() ? kExitSame : kExitDifferent;
}

}  // namespace

RunSubcommand SetupDiff(CLI::App &command) {
  auto arguments = std::make_shared<Arguments>();
  command.add_option("A", arguments->first,
                     "Side A as a JSON platform description (\"-\": standard input), or give --a-pei and --a-dxe");
  command.add_option("B", arguments->second, "Side B as a JSON platform description, or give --b-pei and --b-dxe");
  arguments->a.AddTo(command);
  arguments->b.AddTo(command);
  command.add_flag("--json", arguments->json, "Write one JSON document for scripts instead of the table");
  arguments->skuOption = command.add_option("--sku", arguments->sku,
                                            "Compare only the values that this SKU reads (default: every listed SKU)");
  command.add_flag("-q,--quiet", arguments->quiet, "Print nothing; only the exit status tells");
  command.add_flag("--no-layout", arguments->noLayout,
                   "Leave out token numbers and image offsets, which move when tokens are added or removed");
  command.footer(
      "Forms: pcdb diff A.json B.json; pcdb diff A.json --b-pei FILE --b-dxe FILE [--b-vpd FILE];\n"
      "pcdb diff A.json --b-pei FILE --b-fv FLASH [--b-file-guid GUID] [--b-vpd FILE];\n"
      "pcdb diff --a-pei FILE --a-dxe FILE [--a-vpd FILE] --b-pei FILE --b-dxe FILE [--b-vpd FILE] (and so on).\n"
      "Tokens are matched by SPACE.NAME when both sides carry names, otherwise by (space GUID, external number)\n"
      "and plain tokens by token number; the first line says which. One line per change: CHANGE (added, removed,\n"
      "changed), TOKEN, FIELD, SKU (\"*\": one value for every SKU) and the two sides' values; byte lists show\n"
      "only the bytes that differ, at their offset. Exit status: 0 no differences, 1 differences, 2 an error.");
  // Errors exit with 2 (main's table says so), as diff's do: 1 means the sides differ.
  return [arguments] { return Run(*arguments); };
}

}  // namespace pcdb::tool
