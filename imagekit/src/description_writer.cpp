// WriteDescription: Database -> description text that reads well and parses back to the same model.
#include "description_internal.h"

#include <imagekit/description.h>
#include <imagekit/json_output.h>
#include <imagekit/text.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <stdexcept>

namespace imagekit {
namespace {

using Json = nlohmann::ordered_json;

// Containers whose one-line form fits this many columns are written on one line.
constexpr size_t kLineWidth = 100;

// External numbers, offsets and attributes: JSON numbers, as every document pcdb writes gives
// its integers below 2^53 (these are 32 bits at most). Values stay text in their own syntax.
Json NumberJson(uint64_t value) { return JsonInteger(value); }

Json ValueJson(const Token &token, const std::vector<uint8_t> &bytes) {
  std::string text = FormatTokenValueText(token, bytes);
  if (token.type == ValueType::Pointer) return text;
  if (text == "true") return true;
  if (text == "false") return false;
  if (text.rfind("0x", 0) == 0) return text;
  return std::stoull(text);
}

// Prefers the name of a declared space over the raw GUID; when several spaces share a GUID, the
// first one in the database is used.
std::string GuidText(const Guid &guid, const Database &database) {
  for (const TokenSpace &space : database.spaces) {
    if (space.guid == guid) return space.name;
  }
  return guid.str();
}

// The token index serves only the error message, which points at the token in the model.
Json VariableJson(const VariableField &field, const Database &database, size_t tokenIndex) {
  std::string name;
  if (!Utf16ToUtf8(field.name, name))
    throw std::invalid_argument("/tokens/" + std::to_string(tokenIndex) +
                                ": the variable name is not well-formed UTF-16");
  Json variable = Json::object();
  variable["name"] = name;
  variable["guid"] = GuidText(field.vendorGuid, database);
  variable["offset"] = NumberJson(field.fieldOffset);
  // Zero attributes and a false readOnly are left out, so an absent member stands for that
  // default.
  if (field.attributes) variable["attributes"] = NumberJson(field.attributes);
  if (field.readOnly) variable["readOnly"] = true;
  return variable;
}

// A name as the description reader accepts it; images made elsewhere may hold any bytes there
// (pcdb check reports them as name-not-identifier).
const std::string &NameText(const std::string &name, const std::string &pointer, const char *what) {
  if (!description::IsIdentifier(name))
    throw std::invalid_argument(pointer + ": " + what + " \"" + ShownAscii(name) +
                                "\" is not an identifier ([A-Za-z_][A-Za-z0-9_-]*), so no description can name it");
  return name;
}

Json TokenJson(const Token &token, const Database &database, size_t index) {
  Json json = Json::object();
  json["name"] = NameText(token.name, "/tokens/" + std::to_string(index), "the token name");
  json["space"] = NameText(token.space, "/tokens/" + std::to_string(index), "the space name");
  json["phase"] = PhaseName(token.phase);
  if (token.externalNumber) json["externalNumber"] = NumberJson(*token.externalNumber);
  json["type"] = ValueTypeName(token.type);
  if (token.type == ValueType::Pointer) json["maxSize"] = token.maxSize;
  if (token.storage != Storage::Data) json["storage"] = StorageName(token.storage);

  bool vpd = token.storage == Storage::Vpd;
  bool hii = token.storage == Storage::Hii || token.storage == Storage::HiiString;
  if (!token.perSku) {
    if (token.values.size() != 1)
      throw std::invalid_argument("/tokens/" + std::to_string(index) +
                                  ": a token without per-SKU values has one value");
    const SkuValue &value = token.values.front();
    if (vpd) json["vpdOffset"] = NumberJson(value.vpdOffset);
    if (hii) json["variable"] = VariableJson(value.variable, database, index);
    json["value"] = ValueJson(token, value.bytes);
    return json;
  }

  // Per-SKU tokens: a placement that every value shares is written once, for the token.
  bool sharedPlacement = true;
  for (const SkuValue &value : token.values) {
    const SkuValue &first = token.values.front();
    if ((vpd && value.vpdOffset != first.vpdOffset) || (hii && !(value.variable == first.variable)))
      sharedPlacement = false;
  }
  if (sharedPlacement && !token.values.empty()) {
    if (vpd) json["vpdOffset"] = NumberJson(token.values.front().vpdOffset);
    if (hii) json["variable"] = VariableJson(token.values.front().variable, database, index);
  }
  Json values = Json::object();
  for (const SkuValue &value : token.values) {
    Json entry = ValueJson(token, value.bytes);
    if (!sharedPlacement) {
      Json object = Json::object();
      object["value"] = entry;
      if (vpd) object["vpdOffset"] = NumberJson(value.vpdOffset);
      if (hii) object["variable"] = VariableJson(value.variable, database, index);
      entry = object;
    }
    std::string key = std::to_string(value.skuId);
    if (values.contains(key))
      throw std::invalid_argument("/tokens/" + std::to_string(index) + ": SKU " + key + " has two values");
    values[key] = entry;
  }
  json["skuValues"] = values;
  return json;
}

// A string of printable ASCII without quotes or backslashes needs no escape: most of what a
// description holds. The rest goes through the JSON library's own escaping.
bool PlainText(const std::string &text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return c >= 0x20 && c < 0x7f && c != '"' && c != '\\'; });
}

void AppendString(const std::string &text, std::string &out) {
  if (!PlainText(text)) {
    out += Json(text).dump(-1, ' ', false);
    return;
  }
  out += '"';
  out += text;
  out += '"';
}

// A scalar as the JSON library writes it; integers, booleans and plain strings without building
// its serializer for each.
void AppendScalar(const Json &value, std::string &out) {
  if (value.is_number_unsigned()) {
    out += std::to_string(value.get<uint64_t>());
  } else if (value.is_number_integer()) {
    out += std::to_string(value.get<int64_t>());
  } else if (value.is_boolean()) {
    out += value.get<bool>() ? "true" : "false";
  } else if (value.is_string()) {
    AppendString(value.get_ref<const std::string &>(), out);
  } else {
    out += value.dump(-1, ' ', false);
  }
}

std::string KeyText(const std::string &key) {
  std::string text;
  AppendString(key, text);
  return text;
}

// Appends the one-line form of `value` to `out` while `out` stays within `limit` bytes; returns
// false as soon as it cannot, so that a large container costs no more than a line to try.
bool AppendCompact(const Json &value, size_t limit, std::string &out) {
  if (value.is_object()) {
    out += '{';
    for (auto it = value.begin(); it != value.end(); ++it) {
      if (it != value.begin()) out += ", ";
      out += KeyText(it.key()) + ": ";
      if (out.size() > limit || !AppendCompact(it.value(), limit, out)) return false;
    }
    out += '}';
  } else if (value.is_array()) {
    out += '[';
    for (size_t i = 0; i < value.size(); ++i) {
      if (i) out += ", ";
      if (out.size() > limit || !AppendCompact(value[i], limit, out)) return false;
    }
    out += ']';
  } else {
    AppendScalar(value, out);
  }
  return out.size() <= limit;
}

// Two-space indentation; a container that fits on its line stays on one line.
void Print(const Json &value, size_t indent, size_t prefix, std::string &out) {
  if (!value.is_structured() || value.empty()) {
    AppendCompact(value, std::string::npos, out);
    return;
  }
  if (indent + prefix <= kLineWidth) {
    std::string compact;
    if (AppendCompact(value, kLineWidth - indent - prefix, compact)) {
      out += compact;
      return;
    }
  }
  std::string inner(indent + 2, ' ');
  bool object = value.is_object();
  out += object ? "{\n" : "[\n";
  size_t i = 0;
  for (auto it = value.begin(); it != value.end(); ++it, ++i) {
    out += inner;
    std::string key;
    if (object) key = KeyText(it.key()) + ": ";
    out += key;
    Print(it.value(), indent + 2, key.size(), out);
    out += i + 1 < value.size() ? ",\n" : "\n";
  }
  out += std::string(indent, ' ') + (object ? "}" : "]");
}

}  // namespace

std::string WriteDescription(const Database &database) {
  Json root = Json::object();
  root["version"] = kDescriptionVersion;
  Json skus = Json::array();
  for (uint64_t id : database.skuIds) skus.push_back(JsonInteger(id));
  root["skus"] = skus;
  root["activeSku"] = JsonInteger(database.activeSku);
  if (!database.names) root["names"] = false;
  Json spaces = Json::object();
  for (const TokenSpace &space : database.spaces) {
    if (spaces.contains(space.name)) throw std::invalid_argument("/spaces: two spaces are named " + space.name);
    spaces[NameText(space.name, "/spaces", "the space name")] = space.guid.str();
  }
  root["spaces"] = spaces;
  Json tokens = Json::array();
  for (size_t i = 0; i < database.tokens.size(); ++i) tokens.push_back(TokenJson(database.tokens[i], database, i));
  root["tokens"] = tokens;
  std::string out;
  Print(root, 0, 0, out);
  return out + "\n";
}

}  // namespace imagekit
