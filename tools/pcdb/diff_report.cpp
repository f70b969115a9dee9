#include "diff_report.h"

#include "table.h"

#include <imagekit/description.h>
#include <imagekit/json_output.h>
#include <imagekit/text.h>

#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace pcdb::tool {
namespace {

using Json = nlohmann::ordered_json;

std::string MatchingText(const DatabaseDiff &diff) {
  if (diff.matching == Matching::Names) return "tokens matched by SPACE.NAME";
  // matchingReason is placed after "as", so its text has to read as a clause there.
  return "tokens matched by (space GUID, external number) and plain ones by token number, as " + diff.matchingReason;
}

std::string Count(size_t count, const char *what) { return std::to_string(count) + " " + what; }

std::string SummaryText(const DatabaseDiff &diff) {
  std::string sides = Counted(diff.tokensA, "token in A", "tokens in A") + ", " + Count(diff.tokensB, "in B");
  if (diff.changes.empty()) return "no differences (" + sides + ")";
  return Count(diff.changed, "changed") + ", " + Count(diff.added, "added") + ", " + Count(diff.removed, "removed") +
         (diff.platformChanged ? ", platform changed" : ", platform unchanged") + " (" + sides + ")";
}

// A run of bytes as a description writes a byte list, whatever the bytes hold.
std::string RunText(const ByteRun &run, const std::vector<uint8_t> &bytes) {
  return "+" + Hex(run.offset) + ": " + imagekit::ByteListText(bytes);
}

std::string Side(const std::string &text) { return text.empty() ? "-" : text; }

Json OptionalText(const std::string &text) { return text.empty() ? Json(nullptr) : Json(text); }

// One side of a change as JSON: counts as numbers, flags as booleans, the SKU list as an array and
// everything else (values above all) as the text the table shows. null where the side has none.
Json SideJson(const std::string &field, const std::string &text) {
  // A field that is in neither set, and is not "skus", falls through to plain text, so a new
  // numeric or boolean field has to be named here to get its JSON type.
  static const std::unordered_set<std::string> counts = {
      "number", "maxSize", "vpdOffset", "variableOffset", "variableAttributes", "activeSku", "externalNumber"};
  static const std::unordered_set<std::string> flags = {"perSku", "readOnly", "names"};
  auto number = [](std::string_view digits) {
    uint64_t value = 0;
    return imagekit::ParseUnsigned(digits, value) == imagekit::NumberStatus::Ok ? imagekit::JsonInteger(value)
                                                                                : Json(nullptr);
  };
  if (text.empty()) return nullptr;
  if (counts.count(field)) return number(text);  // "-", a plain token's external number, is null
  if (flags.count(field)) return text == "true";
  if (field == "skus") {
    Json list = Json::array();
    // Splits at ", ": in "0, 1, 12" the pieces start at 0, 3 and 6. The last has no comma after
    // it, so `at` moves to the end of the text and the loop stops.
    for (size_t at = 0; at < text.size();) {
      size_t comma = text.find(", ", at);
      list.push_back(
          number(std::string_view(text).substr(at, comma == std::string::npos ? std::string::npos : comma - at)));
      at = comma == std::string::npos ? text.size() : comma + 2;
    }
    return list;
  }
  return text;
}

// Apart from the empty text and "*", the SKU has to be a decimal number: std::stoull throws when
// the text does not start with one.
Json SkuJson(const std::string &sku) {
  if (sku.empty()) return nullptr;
  if (sku == "*") return "all";
  return imagekit::JsonInteger(std::stoull(sku));
}

}  // namespace

void PrintDiffText(const DatabaseDiff &diff, const DiffReportContext &context, std::ostream &out) {
  out << context.sourceA << " -> " << context.sourceB << ": " << MatchingText(diff);
  if (context.options->sku) out << "; values for SKU " << *context.options->sku;
  out << "\n";
  for (const std::string &note : diff.notes) out << "note: " << note << "\n";
  if (!diff.changes.empty()) {
    std::vector<std::vector<std::string>> rows = {{"CHANGE", "TOKEN", "FIELD", "SKU", "A", "B"}};
    for (const Change &change : diff.changes) {
      std::vector<std::string> row = {ChangeKindName(change.kind), change.token.empty() ? "(platform)" : change.token,
                                      change.field, change.sku};
      // A change without byte runs takes one row with both values. Otherwise each run gets a row
      // of its own, with the first four columns repeated so that every line can be read or
      // searched by itself.
      if (change.bytes.empty()) {
        rows.push_back(row);
        rows.back().insert(rows.back().end(), {Side(change.a), Side(change.b)});
      }
      for (const ByteRun &run : change.bytes) {
        rows.push_back(row);
        rows.back().insert(rows.back().end(), {RunText(run, run.a), RunText(run, run.b)});
      }
    }
    PrintTable(rows, out);
  }
  out << SummaryText(diff) << "\n";
}

Json DiffJson(const DatabaseDiff &diff, const DiffReportContext &context) {
  Json root = Json::object();
  root["version"] = kDiffJsonVersion;
  root["a"] = {{"source", context.sourceA}, {"tokens", diff.tokensA}};
  root["b"] = {{"source", context.sourceB}, {"tokens", diff.tokensB}};
  root["matching"] = diff.matching == Matching::Names ? "names" : "numbers";
  root["matchingReason"] = OptionalText(diff.matchingReason);
  // Null means that the comparison was not limited to one SKU.
  root["sku"] = context.options->sku ? imagekit::JsonInteger(*context.options->sku) : Json(nullptr);
  root["layout"] = context.options->layout;
  root["notes"] = diff.notes;
  Json changes = Json::array();
  for (const Change &change : diff.changes) {
    Json json = Json::object();
    json["change"] = ChangeKindName(change.kind);
    // Null marks a change of the platform rather than of a token; the table writes "(platform)"
    // there.
    json["token"] = OptionalText(change.token);
    json["numberA"] = change.numberA ? Json(*change.numberA) : Json(nullptr);
    json["numberB"] = change.numberB ? Json(*change.numberB) : Json(nullptr);
    json["field"] = change.field;
    json["sku"] = SkuJson(change.sku);
    json["a"] = SideJson(change.field, change.a);
    json["b"] = SideJson(change.field, change.b);
    // The member is left out when there are no runs. When present it adds to "a" and "b", which
    // still hold the values' text.
    if (!change.bytes.empty()) {
      Json runs = Json::array();
      for (const ByteRun &run : change.bytes)
        runs.push_back({{"offset", run.offset}, {"a", imagekit::HexDigits(run.a)}, {"b", imagekit::HexDigits(run.b)}});
      json["bytes"] = runs;
    }
    changes.push_back(json);
  }
  root["changes"] = changes;
  root["summary"] = {{"changed", diff.changed},
                     {"added", diff.added},
                     {"removed", diff.removed},
                     {"platformChanged", diff.platformChanged},
                     {"differences", !diff.changes.empty()}};
  return root;
}

}  // namespace pcdb::tool
