#include "edits.h"

#include <imagekit/description.h>

#include <optional>
#include <sstream>

namespace pcdb::tool {
namespace {

// A checked edit, ready to apply: the token, which of its values, and the new bytes.
struct CheckedEdit {
  size_t token;
  size_t value;
  std::vector<uint8_t> bytes;
};

// Refuses an edit where it was written: a script's line is input (exit status 1), the command
// line is usage (2).
[[noreturn]] void Refuse(const Edit &edit, const std::string &message) {
  ErrorPlace place = ErrorPlace::OfToken(edit.token);
  place.file = edit.file;
  place.line = edit.line;
  if (edit.file.empty()) throw UsageError(message, place);
  throw InputError(edit.file + ":" + std::to_string(edit.line) + ": error: " + message, place);
}

std::string_view Trim(std::string_view text) {
  const char *space = " \t\r";
  size_t first = text.find_first_not_of(space);
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(space) - first + 1);
}

// The value that the edit changes: the one --sku names, or the one the active SKU reads.
size_t ValueToEdit(const Edit &edit, const LoadedDatabase &loaded, const imagekit::Token &token,
                   const std::optional<uint64_t> &sku, const std::string &skuText) {
  std::optional<size_t> k;
  if (!sku) {
    k = SelectValue(token, loaded.database.activeSku);
    if (!k) throw InputError(loaded.source + ": error: " + FullName(token) + " has no value for the active SKU");
    return *k;
  }
  if (!token.perSku) Refuse(edit, FullName(token) + " has one value for every SKU: leave out --sku");
  for (size_t i = 0; i < token.values.size() && !k; ++i) {
    if (token.values[i].skuId == *sku) k = i;
  }
  if (!k) Refuse(edit, FullName(token) + " has no value of its own for SKU " + skuText + " (it reads SKU 0's)");
  return *k;
}

// The new value's bytes as the token stores them.
std::vector<uint8_t> ValueBytes(const Edit &edit, const imagekit::Token &token) {
  std::vector<uint8_t> bytes;
  try {
    bytes = imagekit::ParseValueText(edit.value, token.type);
  } catch (const std::invalid_argument &error) {
    Refuse(edit, edit.label + ": " + error.what());
  }
  if (token.type == imagekit::ValueType::Pointer && bytes.size() > token.maxSize)
    Refuse(edit, edit.label + ": " + std::to_string(bytes.size()) + " bytes, more than the maximum size " +
                     std::to_string(token.maxSize) + " of " + FullName(token));
  // A VPD value has no current size of its own: the driver reads maxSize bytes of the region.
  if (token.type == imagekit::ValueType::Pointer && token.storage == imagekit::Storage::Vpd)
    bytes.resize(token.maxSize, 0);
  return bytes;
}

CheckedEdit Check(const Edit &edit, const LoadedDatabase &loaded, const std::optional<uint64_t> &sku,
                  const std::string &skuText) {
  CheckedEdit checked{};
  try {
    checked.token = FindToken(loaded, edit.token);
  } catch (const UsageError &error) {
    Refuse(edit, error.what());
  }
  const imagekit::Token &token = loaded.database.tokens[checked.token];
  // Only the DXE image travels in the volume: a change elsewhere would not reach the output.
  if (loaded.volume && (token.phase != imagekit::Phase::Dxe || token.storage == imagekit::Storage::Vpd))
    Refuse(edit, FullName(token) + " lives in the " +
                     (token.phase == imagekit::Phase::Dxe ? "VPD region" : "PEI image") +
                     ", not in the volume: use --pei FILE --dxe FILE [--vpd FILE] -o DIR");
  checked.value = ValueToEdit(edit, loaded, token, sku, skuText);
  checked.bytes = ValueBytes(edit, token);
  return checked;
}

}  // namespace

std::vector<Edit> EditsFromArguments(const std::vector<std::string> &arguments) {
  std::vector<Edit> edits;
  for (size_t i = 0; i < arguments.size(); ++i) {
    const std::string &argument = arguments[i];
    if (size_t equals = argument.find('='); equals != std::string::npos) {
      edits.push_back({argument.substr(0, equals), argument.substr(equals + 1), "", 0, argument});
      continue;
    }
    if (i + 1 == arguments.size())
      throw UsageError("VALUE is required: " + argument + " has no new value (TOKEN VALUE or TOKEN=VALUE)");
    edits.push_back({argument, arguments[i + 1], "", 0, "VALUE " + arguments[i + 1]});
    ++i;
  }
  return edits;
}

std::vector<Edit> EditsFromScript(const std::string &name, const std::string &text) {
  std::vector<Edit> edits;
  std::istringstream lines(text);
  size_t number = 0;
  for (std::string line; std::getline(lines, line);) {
    ++number;
    std::string_view content = Trim(line);
    if (content.empty() || content.front() == '#') continue;
    size_t end = content.find_first_of(" \t=");
    std::string_view value = end == std::string_view::npos ? std::string_view{} : Trim(content.substr(end + 1));
    Edit edit{std::string(content.substr(0, end)), std::string(value), name, number, "VALUE " + std::string(value)};
    if (value.empty()) Refuse(edit, edit.token + " has no new value (a line is TOKEN VALUE or TOKEN=VALUE)");
    edits.push_back(std::move(edit));
  }
  return edits;
}

void ApplyEdits(LoadedDatabase &loaded, const std::vector<Edit> &edits, const std::optional<std::string> &sku) {
  std::optional<uint64_t> skuId;
  if (sku) skuId = *ParseSku(*sku, loaded.database, false);
  std::vector<CheckedEdit> checked;
  for (const Edit &edit : edits) {
    CheckedEdit next = Check(edit, loaded, skuId, sku.value_or(""));
    for (const CheckedEdit &earlier : checked) {
      // Two values for one slot leave it unclear which one the run means.
      if (earlier.token == next.token && earlier.value == next.value)
        Refuse(edit, FullName(loaded.database.tokens[next.token]) + " is edited twice: give each value once");
    }
    checked.push_back(std::move(next));
  }
  for (CheckedEdit &edit : checked) loaded.database.tokens[edit.token].values[edit.value].bytes = std::move(edit.bytes);
}

}  // namespace pcdb::tool
