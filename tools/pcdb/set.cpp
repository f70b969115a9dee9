// pcdb set IMAGES EDIT... [--script FILE] [--sku ID] -o DIR|--in-place: the images with default
// values changed, all the edits or none. With --fv IN, -o OUT is the volume (or flash image) with the
// driver's RAW section changed. --in-place writes the image files (or the volume) that were read.
#include "common.h"
#include "edits.h"
#include "subcommands.h"

#include <imagekit/description.h>

#include <algorithm>
#include <memory>

namespace pcdb::tool {
namespace {

std::string_view View(const std::vector<uint8_t> &bytes) {
  return std::string_view(reinterpret_cast<const char *>(bytes.data()), bytes.size());
}

// What set writes: the volume (-o OUT, or the --fv file in place), or the images (DIR's pei.bin,
// dxe.bin and vpd.bin, or the --pei, --dxe and --vpd files in place). `inputs` as
// ImagesArguments::Inputs() gives them. Throws UsageError for -o and --in-place together or
// neither, and for --in-place where there is no image file to rewrite.
std::vector<NamedFile> Outputs(const std::string &output, bool inPlace, const std::vector<NamedFile> &inputs) {
  auto input = [&](const char *option) {
    for (const NamedFile &file : inputs) {
      if (file.option == option) return file;
    }
    return NamedFile{option, ""};
  };
  if (inPlace && !output.empty()) throw UsageError("--in-place rewrites the input files: leave out -o");
  if (!inPlace && output.empty()) throw UsageError("--output is required (or --in-place to rewrite the input files)");
  const bool volume = !input("--fv").path.empty();
  if (!inPlace) {
    if (volume) return {{"-o", output}};
    std::vector<NamedFile> images;
    for (const std::string &image : ImageFileNames(output)) images.push_back({"-o", image});
    return images;
  }
  if (!input("DESC").path.empty())
    throw UsageError("--in-place rewrites image files, and a description is not one: give -o DIR");
  std::vector<NamedFile> files;
  for (const char *option : {"--pei", "--dxe", "--fv", "--vpd"}) {
    if (input(option).path.empty() || (volume && std::string_view(option) != "--fv")) continue;
    if (input(option).path == "-")
      throw UsageError(std::string(option) + " -: --in-place cannot rewrite standard input");
    files.push_back(input(option));
  }
  return files;
}

}  // namespace

RunSubcommand SetupSet(CLI::App &command) {
  struct Arguments {
    ImagesArguments images;
    std::vector<std::string> edits;
    std::string script;
    std::string sku;
    const CLI::Option *skuOption = nullptr;  // given, even as --sku ''
    std::string output;
    bool inPlace = false;
  };
  auto arguments = std::make_shared<Arguments>();
  arguments->images.AddTo(command);
  command.add_option("EDIT", arguments->edits,
                     "TOKEN=VALUE, or TOKEN VALUE: the token (SPACE.NAME, NAME, a token number, GUID:NUMBER or "
                     "SPACE:NUMBER) and its new value (42, 0x2A, true, '\"ascii\"', 'L\"utf16\"' or '{0x01, 0x02}')");
  command.add_option("--script", arguments->script,
                     "More edits, one a line: TOKEN VALUE or TOKEN=VALUE; '#' starts a comment line (\"-\": "
                     "standard input)");
  arguments->skuOption = command.add_option(
      "--sku", arguments->sku, "The SKU whose values to change (default: the values the active SKU reads)");
  command.add_option("-o,--output", arguments->output,
                     "Directory for the patched pei.bin, dxe.bin (and vpd.bin); with --fv the patched volume file");
  command.add_flag("--in-place", arguments->inPlace,
                   "Rewrite the --pei, --dxe and --vpd files (or the --fv volume) themselves, atomically, "
                   "instead of -o");
  command.footer(
      "Forms: pcdb set DESC EDIT... -o DIR, or pcdb set --pei FILE --dxe FILE [--vpd FILE] EDIT... -o DIR,\n"
      "or pcdb set --pei FILE --fv IN [--vpd FILE] EDIT... -o OUT (DXE tokens; the volume's checksums fixed).\n"
      "Every edit is checked before any is made: all are applied, or none and nothing is written.\n"
      "The images are written as `pcdb compile` would write them for the changed database.\n"
      "-o may name none of the inputs; --in-place replaces them instead (each through a temporary file beside it,\n"
      "flushed and renamed over it, keeping its mode).\n"
      "Example: pcdb set platform.json Cores=8 gBoard.Timeout=0x20 -o out");
  return [arguments] {
    arguments->images.ResolveList(arguments->edits);
    const std::vector<NamedFile> inputs = arguments->images.Inputs();
    std::vector<NamedFile> outputs = Outputs(arguments->output, arguments->inPlace, inputs);
    RefuseOverwritingInputs(arguments->inPlace ? std::vector<NamedFile>{} : inputs, outputs,
                            "name another file, or give --in-place");
    std::vector<Edit> edits = EditsFromArguments(arguments->edits);
    if (!arguments->script.empty()) {
      if (arguments->script == "-" && arguments->images.ReadsStandardInput())
        throw UsageError("--script - and DESC - cannot both read standard input");
      std::vector<Edit> script = EditsFromScript(arguments->script == "-" ? "<stdin>" : arguments->script,
                                                 ReadFile(arguments->script, kEditScriptLimit));
      edits.insert(edits.end(), script.begin(), script.end());
    }
    if (edits.empty()) throw UsageError("give the edits: TOKEN=VALUE..., TOKEN VALUE, or --script FILE");
    LoadedDatabase loaded = arguments->images.Load();
    // A region beside images that read none could not be kept: vpd.bin is written only for VPD tokens.
    if (loaded.vpdKnown && !loaded.described &&
        std::none_of(loaded.database.tokens.begin(), loaded.database.tokens.end(),
                     [](const imagekit::Token &token) { return token.storage == imagekit::Storage::Vpd; }))
      throw UsageError("--vpd " + arguments->images.sources().vpd + ": the images have no VPD tokens; leave out --vpd");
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
    std::optional<std::string> sku;
    if (arguments->skuOption->count() != 0) sku = arguments->sku;
    ApplyEdits(loaded, edits, sku);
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
      WriteFile(outputs.front().path, View(patched));
      return kExitSuccess;
    }
    if (arguments->inPlace) {
      std::vector<std::pair<std::string, std::string_view>> files = {{outputs[0].path, View(images.pei)},
                                                                     {outputs[1].path, View(images.dxe)}};
      if (outputs.size() > 2) files.emplace_back(outputs[2].path, View(images.vpd));
      WriteFilesTogether(files);
      return kExitSuccess;
    }
    WriteImages(arguments->output, images);
    return kExitSuccess;
  };
}

}  // namespace pcdb::tool
