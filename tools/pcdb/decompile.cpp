// pcdb decompile --pei FILE --dxe FILE [--vpd FILE] [-o OUT.json]: images back to a description.
#include "common.h"
#include "subcommands.h"

#include <imagekit/description.h>

#include <memory>

namespace pcdb::tool {

RunSubcommand SetupDecompile(CLI::App &command) {
  struct Arguments {
    ImagesArguments images;
    std::string output = "-";
  };
  auto arguments = std::make_shared<Arguments>();
  arguments->images.AddTo(command);
  command.add_option("-o,--output", arguments->output, "The description to write (default: - for standard output)");
  command.footer(
      "Forms: pcdb decompile --pei FILE --dxe FILE [--vpd FILE] [-o OUT.json], or a DESC to rewrite.\n"
      "Compiling the description that decompile writes gives the same images again, byte for byte.");
  return [arguments] {
    arguments->images.Resolve();
    RefuseOverwritingInputs(arguments->images.Inputs(), {{"-o", arguments->output}});
    LoadedDatabase loaded = arguments->images.Load();
    // Without the region a VPD token's value is unknown; writing it as empty would compile into a
    // region of zeros.
    if (!loaded.vpdKnown) {
      for (const imagekit::Token &token : loaded.database.tokens) {
        if (token.storage == imagekit::Storage::Vpd)
          throw UsageError("the images have VPD tokens (" + FullName(token) +
                           "): give --vpd FILE, the VPD region they read from");
      }
    }
    std::string text;
    try {
      text = imagekit::WriteDescription(loaded.database);
    } catch (const std::invalid_argument &error) {
      throw InputError(loaded.source + ": error: cannot be written as a description: " + error.what());
    }
    WriteFile(arguments->output, text);
    return kExitSuccess;
  };
}

}  // namespace pcdb::tool
