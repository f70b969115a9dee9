// pcdb get IMAGES TOKEN [--sku ID] [--json | --raw]: one token's default value, as a description
// writes it, as a JSON document, or bare for scripts.
#include "common.h"
#include "subcommands.h"

#include <imagekit/description.h>
#include <imagekit/json_output.h>

#include <iostream>
#include <memory>

namespace pcdb::tool {
namespace {

// --raw: a number alone, in decimal (a BOOLEAN as 0 or 1); a VOID* value as its bytes in hex.
std::string RawValue(const std::vector<uint8_t> &bytes, imagekit::ValueType type) {
  if (type == imagekit::ValueType::Pointer) return imagekit::HexDigits(bytes);
  uint64_t value = 0;
  for (size_t i = bytes.size(); i-- > 0;) value = (value << 8) | bytes[i];
  return std::to_string(value);
}

// --json: docs/schema/get.schema.json.
std::string JsonValue(const LoadedDatabase &loaded, size_t index, uint64_t sku, const imagekit::SkuValue &value) {
  const imagekit::Token &token = loaded.database.tokens[index];
  nlohmann::ordered_json json{{"version", imagekit::kJsonVersion},
                              {"number", loaded.images.tokenNumber[index]},
                              {"name", FullName(token)},
                              {"sku", imagekit::JsonInteger(sku)},
                              {"valueSku", imagekit::JsonInteger(value.skuId)},
                              {"type", imagekit::ValueTypeName(token.type)},
                              {"size", value.bytes.size()},
                              {"value", imagekit::FormatTokenValueText(token, value.bytes)},
                              {"bytes", imagekit::HexDigits(value.bytes)}};
  return imagekit::JsonText(json);
}

}  // namespace

RunSubcommand SetupGet(CLI::App &command) {
  struct Arguments {
    ImagesArguments images;
    std::string token;
    std::string sku;
    const CLI::Option *skuOption = nullptr;  // given, even as --sku ''
    bool json = false;
    bool raw = false;
  };
  auto arguments = std::make_shared<Arguments>();
  arguments->images.AddTo(command);
  command.add_option("TOKEN", arguments->token, "SPACE.NAME, NAME, a token number, or GUID:NUMBER / SPACE:NUMBER");
  arguments->skuOption =
      command.add_option("--sku", arguments->sku, "The SKU whose value to read (default: the active SKU)");
  CLI::Option *json = command.add_flag(
      "--json", arguments->json, "Write the value as one JSON document: number, name, type, size, value and bytes");
  command
      .add_flag("--raw", arguments->raw,
                "Write the value bare: a number in decimal (BOOLEAN 0 or 1), a VOID* value as its bytes in hex")
      ->excludes(json);
  command.footer(
      "Forms: pcdb get DESC TOKEN, or pcdb get --pei FILE --dxe FILE [--vpd FILE] TOKEN.\n"
      "Example: pcdb get platform.json gBoard.Timeout --raw   # 32");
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
    const imagekit::SkuValue &value = token.values[*k];
    if (arguments->json) {
      std::cout << JsonValue(loaded, index, sku, value) << "\n";
    } else if (arguments->raw) {
      std::cout << RawValue(value.bytes, token.type) << "\n";
    } else {
      std::cout << imagekit::FormatTokenValueText(token, value.bytes) << "\n";
    }
    return kExitSuccess;
  };
}

}  // namespace pcdb::tool
