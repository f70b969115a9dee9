// The rules of every JSON document pcdb writes. Integers: a JSON number while every JSON tool
// reads it exactly, else a string in hex; tools that read JSON numbers as doubles (jq,
// JavaScript) round integers from 2^53 up, so that 2^64 - 1 would come back as
// 18446744073709552000. Text: always UTF-8, whatever bytes a file name or a damaged image holds.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>

namespace imagekit {

// The largest integer written as a JSON number, 2^53 - 1; larger ones are strings.
inline constexpr uint64_t kLargestJsonNumber = (uint64_t{1} << 53) - 1;

// `value` as a JSON number up to kLargestJsonNumber, above it as "0x" and upper-case hex digits
// ("0xFFFFFFFFFFFFFFFF"), the way descriptions write large numbers.
nlohmann::ordered_json JsonInteger(uint64_t value);

// The document as text (indented by `indent`, or on one line for -1). Bytes of its strings that
// are not UTF-8 become U+FFFD: the output is written, never refused.
std::string JsonText(const nlohmann::ordered_json &document, int indent = -1);

// The version of every document and record; it changes when a member changes meaning or goes away.
inline constexpr int kJsonVersion = 1;

// An error record as --json writes it to standard error (docs/schema/error.schema.json), one line
// without its newline: {"version": 1, "error": MESSAGE}, and "where" when it is not empty.
std::string JsonErrorRecord(const std::string &message, const std::string &where = "");
// The same with further members after "error" (an object: where the error lies, as
// error.schema.json names them).
std::string JsonErrorRecord(const std::string &message, const nlohmann::ordered_json &members);

}  // namespace imagekit
