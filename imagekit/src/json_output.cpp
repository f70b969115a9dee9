#include <imagekit/json_output.h>
#include <imagekit/text.h>

namespace imagekit {

nlohmann::ordered_json JsonInteger(uint64_t value) {
  if (value <= kLargestJsonNumber) return value;
  return Hex(value);
}

std::string JsonText(const nlohmann::ordered_json &document, int indent) {
  // With the replace handler, invalid UTF-8 becomes U+FFFD instead of making dump throw.
  return document.dump(indent, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

std::string JsonErrorRecord(const std::string &message, const std::string &where) {
  nlohmann::ordered_json record{{"version", kJsonVersion}, {"error", message}};
  if (!where.empty()) record["where"] = where;
  return JsonText(record);
}

std::string JsonErrorRecord(const std::string &message, const nlohmann::ordered_json &members) {
  nlohmann::ordered_json record{{"version", kJsonVersion}, {"error", message}};
  for (const auto &[name, value] : members.items()) record[name] = value;
  return JsonText(record);
}

}  // namespace imagekit
