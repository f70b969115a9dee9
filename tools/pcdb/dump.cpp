// pcdb dump IMAGES [--json] [--sku ID|all]: every token with its number, names, type, storage,
// size and value.
#include "common.h"
#include "subcommands.h"
#include "table.h"
#include "token_places.h"

#include <imagekit/description.h>
#include <imagekit/json_output.h>
#include <imagekit/patch.h>
#include <imagekit/text.h>
#include <pcdb_format/image_format.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <iostream>
#include <memory>
#include <numeric>

namespace pcdb::tool {
namespace {

using Json = nlohmann::ordered_json;
using imagekit::Storage;
using imagekit::Token;
using imagekit::ValueType;

// The size that the driver reports: the width, the current size, or for VPD the maximum size.
size_t ValueSize(const Token &token, const imagekit::SkuValue &value) {
  // A fixed-width type gives its size without looking at the value's bytes. VPD pointers don't
  // need them either, so a size can be shown even when the VPD region was not given.
  if (token.type != ValueType::Pointer) return imagekit::ValueWidth(token.type);
  return token.storage == Storage::Vpd ? token.maxSize : value.bytes.size();
}

// Pointer tokens show the size and the maximum: 5 bytes in a token of at most 16 give "5/16", but
// "16/16" when the token lives in VPD. Other types show their width alone.
std::string SizeText(const Token &token, const imagekit::SkuValue &value) {
  if (token.type != ValueType::Pointer) return std::to_string(ValueSize(token, value));
  return std::to_string(ValueSize(token, value)) + "/" + std::to_string(token.maxSize);
}

std::string ValueText(const LoadedDatabase &loaded, const Token &token, const imagekit::SkuValue &value) {
  if (!ValueKnown(loaded, token)) return "(give --vpd)";
  return imagekit::FormatTokenValueText(token, value.bytes);
}

Json ValueJson(const LoadedDatabase &loaded, size_t index, size_t k) {
  const Token &token = loaded.database.tokens[index];
  const imagekit::SkuValue &value = token.values[k];
  Json json = Json::object();
  json["sku"] = imagekit::JsonInteger(value.skuId);
  if (ValueKnown(loaded, token)) {
    json["value"] = imagekit::FormatTokenValueText(token, value.bytes);
    json["bytes"] = imagekit::HexDigits(value.bytes);
  } else {
    json["value"] = nullptr;
    json["bytes"] = nullptr;
  }
  json["size"] = ValueSize(token, value);
  json["where"] = StoragePlace(loaded, index, k);
  if (token.storage == Storage::Vpd) json["vpdOffset"] = value.vpdOffset;
  if (IsHii(token)) {
    Json variable = Json::object();
    variable["name"] = VariableNameText(value.variable.name);
    variable["guid"] = value.variable.vendorGuid.str();
    variable["offset"] = value.variable.fieldOffset;
    variable["attributes"] = value.variable.attributes;
    variable["readOnly"] = value.variable.readOnly;
    json["variable"] = variable;
  }
  return json;
}

// `order` holds positions in database.tokens, and decides only the order of the output. An empty
// `sku` stands for every SKU and is written as "all".
Json DumpJson(const LoadedDatabase &loaded, const std::vector<size_t> &order, std::optional<uint64_t> sku) {
  const imagekit::Database &database = loaded.database;
  Json root = Json::object();
  root["version"] = imagekit::kJsonVersion;
  Json skus = Json::array();
  for (uint64_t id : database.skuIds) skus.push_back(imagekit::JsonInteger(id));
  root["skus"] = skus;
  root["activeSku"] = imagekit::JsonInteger(database.activeSku);
  root["sku"] = sku ? imagekit::JsonInteger(*sku) : Json("all");
  // Images without a name table: every name below is the reader's invention (a description's
  // own names stay real even when it keeps them out of the images).
  const bool invented = !database.names && !loaded.described;
  // Written only when names are invented, so a reader has to take a missing "names" as true;
  // "inventedName" below works the same way.
  if (invented) root["names"] = false;
  Json tokens = Json::array();
  for (size_t index : order) {
    const Token &token = database.tokens[index];
    Json json = Json::object();
    // tokenNumber runs parallel to database.tokens, so the unsorted index fits both.
    json["number"] = loaded.images.tokenNumber[index];
    json["name"] = FullName(token);
    if (invented) json["inventedName"] = true;
    json["space"] = token.space;
    const imagekit::Guid *guid = SpaceGuid(token, database);
    json["spaceGuid"] = guid ? Json(guid->str()) : Json(nullptr);
    json["externalNumber"] = token.externalNumber ? Json(*token.externalNumber) : Json(nullptr);
    json["phase"] = imagekit::PhaseName(token.phase);
    json["type"] = imagekit::ValueTypeName(token.type);
    json["storage"] = imagekit::StorageName(token.storage);
    if (token.type == ValueType::Pointer) json["maxSize"] = token.maxSize;
    json["perSku"] = token.perSku;
    Json values = Json::array();
    // Keeps the order of token.values, because the index from SelectValue is used on this array
    // below.
    for (size_t k = 0; k < token.values.size(); ++k) values.push_back(ValueJson(loaded, index, k));
    json["values"] = values;
    // A chosen SKU does not filter "values"; it adds "value", a copy of the entry that this SKU
    // reads, or null when the token has none for it.
    if (sku) {
      std::optional<size_t> selected = SelectValue(token, *sku);
      json["value"] = selected ? values[*selected] : Json(nullptr);
    }
    tokens.push_back(json);
  }
  root["tokens"] = tokens;
  return root;
}

// The table's rows for a terminal too narrow for it: a token a block, its number, name, phase
// and type on the first line, its space GUID (and external number) on the next, then a line for
// each value it shows.
void PrintNarrow(const std::vector<std::vector<std::string>> &rows, std::ostream &out) {
  for (size_t i = 1; i < rows.size(); ++i) {
    const std::vector<std::string> &row = rows[i];
    if (!row[0].empty()) {
      if (i != 1) out << "\n";
      out << row[0] << "  " << row[1] << "  " << row[2] << " " << row[4] << "\n    " << row[3] << "\n";
    }
    out << "    SKU " << row[8] << ": " << row[9] << "  (" << row[5] << (row[6] == "-" ? "" : ", " + row[6] + " bytes")
        << (row[7].empty() ? "" : ", " + row[7]) << ")\n";
  }
}

void DumpTable(const LoadedDatabase &loaded, const std::vector<size_t> &order, std::optional<uint64_t> sku) {
  const imagekit::Database &database = loaded.database;
  std::string skus;
  for (uint64_t id : database.skuIds) skus += (skus.empty() ? "" : ", ") + std::to_string(id);
  std::cout << loaded.source << ": " << imagekit::CountText(database.tokens.size(), "token") << "; SKUs " << skus
            << "; active SKU " << database.activeSku << "; values for "
            << (sku ? "SKU " + std::to_string(*sku) : std::string("every SKU")) << "\n";
  if (!database.names && !loaded.described) {
    std::cout << "the images carry no names: every name below is invented (Token<N>, Space_<GUID>, PlainTokens)\n";
  }
  // No tokens, no table: a heading over nothing says less than the line above.
  if (database.tokens.empty()) return;
  std::cout << "\n";
  std::vector<std::vector<std::string>> rows = {
      {"TOKEN", "NAME", "PHASE", "SPACE GUID:EXTERNAL", "TYPE", "STORAGE", "SIZE", "RO", "SKU", "VALUE"}};
  for (size_t index : order) {
    const Token &token = database.tokens[index];
    const imagekit::Guid *guid = SpaceGuid(token, database);
    std::string external =
        (guid ? guid->str() : std::string("?")) + (token.externalNumber ? ":" + Hex(*token.externalNumber) : "");
    std::vector<size_t> shown;
    if (sku) {
      if (std::optional<size_t> selected = SelectValue(token, *sku)) shown.push_back(*selected);
    } else {
      shown.resize(token.values.size());
      std::iota(shown.begin(), shown.end(), 0);
    }
    bool first = true;
    for (size_t k : shown) {
      const imagekit::SkuValue &value = token.values[k];
      std::vector<std::string> row(10);
      if (first) {
        row[0] = std::to_string(loaded.images.tokenNumber[index]);
        row[1] = FullName(token);
        row[2] = imagekit::PhaseName(token.phase);
        row[3] = external;
        row[4] = imagekit::ValueTypeName(token.type);
      }
      row[5] = StoragePlace(loaded, index, k);
      row[6] = SizeText(token, value);
      row[7] = IsHii(token) && value.variable.readOnly ? "RO" : "";
      row[8] = token.perSku ? std::to_string(value.skuId) : "*";
      row[9] = ValueText(loaded, token, value);
      rows.push_back(row);
      first = false;
    }
    if (shown.empty()) {
      rows.push_back({std::to_string(loaded.images.tokenNumber[index]), FullName(token),
                      imagekit::PhaseName(token.phase), external, imagekit::ValueTypeName(token.type),
                      imagekit::StorageName(token.storage), "-", "", "-", "(no value for this SKU)"});
    }
  }
  const size_t columns = TerminalColumns();
  if (columns != 0 && TableWidth(rows) > columns) {
    PrintNarrow(rows, std::cout);
  } else {
    PrintTable(rows, std::cout);
  }
}

}  // namespace

RunSubcommand SetupDump(CLI::App &command) {
  struct Arguments {
    ImagesArguments images;
    bool json = false;
    std::string sku;
    const CLI::Option *skuOption = nullptr;  // given, even as --sku ''
  };
  auto arguments = std::make_shared<Arguments>();
  arguments->images.AddTo(command);
  command.add_flag("--json", arguments->json, "Write JSON for scripts instead of the table");
  arguments->skuOption =
      command.add_option("--sku", arguments->sku,
                         "The SKU whose values to show (default: the active SKU), or \"all\" for every per-SKU value");
  command.footer(
      "Forms: pcdb dump DESC, or pcdb dump --pei FILE --dxe FILE [--vpd FILE].\n"
      "SKU \"*\": the token has one value for every SKU. RO: the variable behind the token is write-protected.");
  return [arguments] {
    arguments->images.Resolve();
    LoadedDatabase loaded = arguments->images.Load();
    std::optional<uint64_t> sku = loaded.database.activeSku;
    if (arguments->skuOption->count() != 0) sku = ParseSku(arguments->sku, loaded.database, true);
    std::vector<size_t> order(loaded.database.tokens.size());
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(),
                     [&](size_t a, size_t b) { return loaded.images.tokenNumber[a] < loaded.images.tokenNumber[b]; });
    if (arguments->json) {
      std::cout << imagekit::JsonText(DumpJson(loaded, order, sku), 2) << "\n";
    } else {
      DumpTable(loaded, order, sku);
    }
    return kExitSuccess;
  };
}

}  // namespace pcdb::tool
