// pcdb get IMAGES TOKEN [--sku ID]: one token's default value, as a description writes it.
#include "common.h"
#include "subcommands.h"

#include <imagekit/description.h>

#include <iostream>
#include <memory>

namespace pcdb::tool {

RunSubcommand SetupGet(CLI::App &command) {
  struct Arguments {
    ImagesArguments images;
    std::string token;
    std::string sku;
    const CLI::Option *skuOption = nullptr;  // given, even as --sku ''
  };
  auto arguments = std::make_shared<Arguments>();
  arguments->images.AddTo(command);
  command.add_option("TOKEN", arguments->token, "SPACE.NAME, NAME, a token number, or GUID:NUMBER / SPACE:NUMBER");
  arguments->skuOption =
      command.add_option("--sku", arguments->sku, "The SKU whose value to read (default: the active SKU)");
  command.footer("Forms: pcdb get DESC TOKEN, or pcdb get --pei FILE --dxe FILE [--vpd FILE] TOKEN.");
  return [arguments] {
    arguments->images.Resolve({{"TOKEN", &arguments->token}});
    LoadedDatabase loaded = arguments->images.Load();
    size_t index = FindToken(loaded, arguments->token);
    const imagekit::Token &token = loaded.database.tokens[index];
    uint64_t sku = arguments->skuOption->count() == 0 ? loaded.database.activeSku
                                                      : *ParseSku(arguments->sku, loaded.database, false);
    if (token.storage == imagekit::Storage::Vpd && !loaded.vpdKnown)
      throw UsageError(FullName(token) + " lives in the VPD region: give --vpd FILE");
    std::optional<size_t> k = SelectValue(token, sku);
    if (!k)
      throw InputError(loaded.source + ": error: " + FullName(token) + " has no value for SKU " + std::to_string(sku));
    std::cout << imagekit::FormatTokenValueText(token, token.values[*k].bytes) << "\n";
    return kExitSuccess;
  };
}

}  // namespace pcdb::tool
