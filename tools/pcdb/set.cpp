// pcdb set IMAGES TOKEN VALUE [--sku ID] -o DIR: the images with one default value changed. With
// --fv IN, -o OUT is the volume (or flash image) with the driver's RAW section changed.
#include "common.h"
#include "subcommands.h"

#include <imagekit/description.h>

#include <algorithm>
#include <memory>

namespace pcdb::tool {

RunSubcommand SetupSet(CLI::App &command) {
  struct Arguments {
    ImagesArguments images;
    std::string token;
    std::string value;
    std::string sku;
    std::string output;
  };
  auto arguments = std::make_shared<Arguments>();
  arguments->images.AddTo(command);
  command.add_option("TOKEN", arguments->token, "SPACE.NAME, NAME, a token number, or GUID:NUMBER / SPACE:NUMBER");
  command.add_option("VALUE", arguments->value,
                     "The new value: 42, 0x2A, true, '\"ascii\"', 'L\"utf16\"' or '{0x01, 0x02}'");
  command.add_option("--sku", arguments->sku,
                     "The SKU whose value to change (default: the value the active SKU reads)");
  command
      .add_option("-o,--output", arguments->output,
                  "Directory for the patched pei.bin, dxe.bin (and vpd.bin); with --fv the patched volume file")
      ->required();
  command.footer(
      "Forms: pcdb set DESC TOKEN VALUE -o DIR, or pcdb set --pei FILE --dxe FILE [--vpd FILE] TOKEN VALUE -o DIR,\n"
      "or pcdb set --pei FILE --fv IN [--vpd FILE] TOKEN VALUE -o OUT (a DXE token; the volume's checksums fixed).\n"
      "The images are written as `pcdb compile` would write them for the changed database.");
  return [arguments] {
    arguments->images.Resolve({{"TOKEN", &arguments->token}, {"VALUE", &arguments->value}});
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
    size_t index = FindToken(loaded, arguments->token);
    imagekit::Token &token = loaded.database.tokens[index];
    if (!loaded.vpdKnown) {
      for (const imagekit::Token &other : loaded.database.tokens) {
        if (other.storage == imagekit::Storage::Vpd)
          throw UsageError("the images have VPD tokens (" + FullName(other) +
                           "): give --vpd FILE so that vpd.bin keeps their values");
      }
    }

    std::optional<size_t> k;
    if (arguments->sku.empty()) {
      k = SelectValue(token, loaded.database.activeSku);
    } else {
      uint64_t sku = *ParseSku(arguments->sku, loaded.database, false);
      if (!token.perSku) throw UsageError(FullName(token) + " has one value for every SKU: leave out --sku");
      for (size_t i = 0; i < token.values.size() && !k; ++i) {
        if (token.values[i].skuId == sku) k = i;
      }
      if (!k)
        throw UsageError(FullName(token) + " has no value of its own for SKU " + arguments->sku +
                         " (it reads SKU 0's)");
    }
    if (!k) throw InputError(loaded.source + ": error: " + FullName(token) + " has no value for the active SKU");

    std::vector<uint8_t> bytes;
    try {
      bytes = imagekit::ParseValueText(arguments->value, token.type);
    } catch (const std::invalid_argument &error) {
      throw UsageError("VALUE " + arguments->value + ": " + error.what());
    }
    if (token.type == imagekit::ValueType::Pointer && bytes.size() > token.maxSize)
      throw UsageError("VALUE " + arguments->value + ": " + std::to_string(bytes.size()) +
                       " bytes, more than the maximum size " + std::to_string(token.maxSize) + " of " +
                       FullName(token));
    // A VPD value has no current size of its own: the driver reads maxSize bytes of the region.
    if (token.type == imagekit::ValueType::Pointer && token.storage == imagekit::Storage::Vpd)
      bytes.resize(token.maxSize, 0);
    token.values[*k].bytes = std::move(bytes);
    imagekit::Images images;
    try {
      images = imagekit::Produce(loaded.database, ToolProduceOptions());
    } catch (const imagekit::ModelError &error) {
      throw InputError(loaded.source + ": error: " + error.where + ": " + error.what());
    }
    if (loaded.volume) {
      // Only the DXE image travels in the volume: a change elsewhere would not reach the output.
      if (token.phase != imagekit::Phase::Dxe || token.storage == imagekit::Storage::Vpd)
        throw UsageError(FullName(token) + " lives in the " +
                         (token.phase == imagekit::Phase::Dxe ? "VPD region" : "PEI image") +
                         ", not in the volume: use --pei FILE --dxe FILE [--vpd FILE] -o DIR");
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
