// pcdb compile DESC.json [-o DIR]: the description's PEI and DXE images (and VPD region).
#include "common.h"
#include "subcommands.h"

#include <imagekit/description.h>

#include <memory>

namespace pcdb::tool {

RunSubcommand SetupCompile(CLI::App &command) {
  struct Arguments {
    std::string description;
    std::string output = ".";
  };
  auto arguments = std::make_shared<Arguments>();
  command.add_option("DESC", arguments->description, "The JSON platform description (\"-\": standard input)")->required();
  command.add_option("-o,--output", arguments->output, "Directory for pei.bin, dxe.bin and vpd.bin (default: .)");
  command.footer("Writes pei.bin (the PEI image's whole span, as a HOB's data), dxe.bin (the RAW section's content)\n"
                 "and, when the description has VPD tokens, vpd.bin (the VPD region's content); without VPD tokens an\n"
                 "old vpd.bin in DIR is removed. The files are replaced together only once all are written.\n"
                 "-o - is refused: the images are three files.");
  return [arguments] {
    std::string name = arguments->description == "-" ? "<stdin>" : arguments->description;
    imagekit::Images images = imagekit::CompileDescription(ReadFile(arguments->description), name, ToolProduceOptions());
    WriteImages(arguments->output, images);
    return kExitSuccess;
  };
}

}  // namespace pcdb::tool
