#include "error_record.h"

#include <imagekit/json_output.h>

namespace pcdb::tool {
namespace {

using Json = nlohmann::ordered_json;

// The members of a place, in the order of error.schema.json; unknown ones left out.
Json PlaceMembers(const ErrorPlace &place) {
  Json members = Json::object();
  if (!place.file.empty()) members["file"] = place.file;
  if (place.line != 0) members["line"] = place.line;
  if (place.column != 0) members["column"] = place.column;
  if (place.offset) members["offset"] = imagekit::JsonInteger(*place.offset);
  if (!place.pointer.empty()) members["pointer"] = place.pointer;
  if (!place.token.empty()) members["token"] = place.token;
  if (!place.rule.empty()) members["rule"] = place.rule;
  return members;
}

ErrorPlace PlaceOf(const std::string &file, const imagekit::DescriptionDiagnostic &diagnostic) {
  ErrorPlace place = ErrorPlace::OfToken(diagnostic.token);
  place.file = file;
  place.line = diagnostic.line;
  place.column = diagnostic.column;
  place.pointer = diagnostic.pointer;
  return place;
}

}  // namespace

std::string ErrorRecord(const std::string &message, ErrorPlace place) {
  // The tool's own messages ("pcdb set: error: ...") name no file.
  const size_t label = message.find(": error: ");
  if (place.file.empty() && label != std::string::npos && message.compare(0, 5, "pcdb ") != 0 &&
      message.compare(0, 6, "pcdb: ") != 0 && message.find('\n') > label)
    place.file = message.substr(0, label);
  return imagekit::JsonErrorRecord(message, PlaceMembers(place));
}

std::string ErrorRecord(const imagekit::DescriptionError &error) {
  Json members = PlaceMembers(PlaceOf(error.file(), error.diagnostics().front()));
  Json diagnostics = Json::array();
  for (const imagekit::DescriptionDiagnostic &diagnostic : error.diagnostics()) {
    Json entry = PlaceMembers(PlaceOf(error.file(), diagnostic));
    entry.erase("file");
    entry["message"] = diagnostic.message;
    diagnostics.push_back(entry);
  }
  members["diagnostics"] = diagnostics;
  return imagekit::JsonErrorRecord(error.what(), members);
}

}  // namespace pcdb::tool
