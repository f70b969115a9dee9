// pcdb set IMAGES EDIT... [--script FILE] [--sku ID] -o DIR: the images with default values changed,
// all the edits or none. With --fv IN, -o OUT is the volume (or flash image) with the driver's RAW
// section changed.
#include "common.h"
#include "edits.h"
#include "subcommands.h"

#include <imagekit/description.h>

#include <memory>

namespace pcdb::tool {

RunSubcommand SetupSet(CLI::App &command) {
  struct Arguments {
    ImagesArguments images;
    std::vector<std::string> edits;
    std::string script;
    std::string sku;
    std::string output;
  };
  auto arguments = std::make_shared<Arguments>();
  arguments->images.AddTo(command);
  command.add_option("EDIT", arguments->edits,
                     "TOKEN=VALUE, or TOKEN VALUE: the token (SPACE.NAME, NAME, a token number, GUID:NUMBER or "
                     "SPACE:NUMBER) and its new value (42, 0x2A, true, '\"ascii\"', 'L\"utf16\"' or '{0x01, 0x02}')");
  command.add_option("--script", arguments->script,
                     "More edits, one a line: TOKEN VALUE or TOKEN=VALUE; '#' starts a comment line (\"-\": "
                     "standard input)");
  command.add_option("--sku", arguments->sku,
                     "The SKU whose values to change (default: the values the active SKU reads)");
  command
      .add_option("-o,--output", arguments->output,
                  "Directory for the patched pei.bin, dxe.bin (and vpd.bin); with --fv the patched volume file")
      ->required();
  command.footer(
      "Forms: pcdb set DESC EDIT... -o DIR, or pcdb set --pei FILE --dxe FILE [--vpd FILE] EDIT... -o DIR,\n"
      "or pcdb set --pei FILE --fv IN [--vpd FILE] EDIT... -o OUT (DXE tokens; the volume's checksums fixed).\n"
      "Every edit is checked before any is made: all are applied, or none and nothing is written.\n"
      "The images are written as `pcdb compile` would write them for the changed database.\n"
      "Example: pcdb set platform.json Cores=8 gBoard.Timeout=0x20 -o out");
  return [arguments] {
    arguments->images.ResolveList(arguments->edits);
    std::vector<Edit> edits = EditsFromArguments(arguments->edits);
    if (!arguments->script.empty()) {
      if (arguments->script == "-" && arguments->images.ReadsStandardInput())
        throw UsageError("--script - and DESC - cannot both read standard input");
      std::vector<Edit> script =
          EditsFromScript(arguments->script == "-" ? "<stdin>" : arguments->script, ReadFile(arguments->script));
      edits.insert(edits.end(), script.begin(), script.end());
    }
    if (edits.empty()) throw UsageError("give the edits: TOKEN=VALUE..., TOKEN VALUE, or --script FILE");
    LoadedDatabase loaded = arguments->images.Load();
    if (!loaded.layoutKnown)
      throw InputError(loaded.source +
                       ": error: set patches images in the layout that pcdb writes, and these differ from it "
                       "(a decompile and compile gives that layout)");
    if (!loaded.vpdKnown) {
      for (const imagekit::Token &other : loaded.database.tokens) {
        if (other.storage == imagekit::Storage::Vpd)
          throw UsageError("the images have VPD tokens (" + FullName(other) +
                           "): give --vpd FILE so that vpd.bin keeps their values");
      }
    }
    ApplyEdits(loaded, edits, arguments->sku);
    imagekit::Images images;
    try {
      images = imagekit::Produce(loaded.database, ToolProduceOptions());
    } catch (const imagekit::ModelError &error) {
      throw InputError(loaded.source + ": error: " + error.where + ": " + error.what());
    }
    if (loaded.volume) {
      std::vector<uint8_t> patched;
      try {
        patched = imagekit::ReplaceRawSectionData(loaded.volume->bytes, loaded.volume->location, images.dxe);
      } catch (const imagekit::VolumeError &error) {
        throw InputError(loaded.volume->path + ": error: at offset " + Hex(error.offset) + ": " + error.what());
      }
      WriteFile(arguments->output, std::string_view(reinterpret_cast<const char *>(patched.data()), patched.size()));
      return kExitSuccess;
    }
    WriteImages(arguments->output, images);
    return kExitSuccess;
  };
}

}  // namespace pcdb::tool
