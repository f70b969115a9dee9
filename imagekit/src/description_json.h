// The description's JSON: parsed through nlohmann-json's SAX interface into a document, with the
// byte positions that located messages need.
#pragma once

#include <nlohmann/json.hpp>

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace imagekit::description {

using Json = nlohmann::ordered_json;

// A syntax error, a number that overflows, or a member given twice: where and what.
struct JsonProblem {
  size_t offset = 0;    // byte offset in the text
  std::string pointer;  // the member given twice; empty for syntax errors
  std::string message;
};

// Parses `text` in linear time; comments (// and /* */) are allowed. Returns false and sets `problem` when the text is not a JSON
// document whose objects name each member once.
bool ParseJson(std::string_view text, Json &root, JsonProblem &problem);

// The byte offset at which the value of each pointer starts in `text` (for an object member, its
// value); std::string::npos for a pointer that names nothing. One pass of the parser, used only
// to place messages.
std::vector<size_t> LocateValues(std::string_view text, const std::vector<std::string> &pointers);

// 1-based line and byte column of a byte offset.
std::pair<size_t, size_t> LineAndColumn(std::string_view text, size_t offset);

}  // namespace imagekit::description
