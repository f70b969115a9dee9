#include "variable_file.h"

#include <cstdio>
#include <cstring>
#include <map>
#include <sstream>
#include <stdexcept>

#include <hostfw/guid_text.h>
#include <hostfw/host_files.h>

namespace hostfw::detail {
namespace {

// Starts with '#', so the loader skips it like a comment; the version in it is not checked.
constexpr const char *kHeader = "# hostfw variable store, version 1";
// What a stored variable may carry: it is non-volatile (the store saves nothing else) and has
// boot-service access, with or without runtime access.
constexpr UINT32 kStorableAttributes =
    EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Reads `text` as groups of `digits` hex digits.
bool parseHexGroups(const std::string &text, size_t digits, std::vector<uint32_t> &out) {
  // An empty text passes and yields no groups, so callers that need at least one test for that
  // themselves.
  if (text.size() % digits != 0) return false;
  for (size_t at = 0; at < text.size(); at += digits) {
    uint32_t value = 0;
    for (size_t i = 0; i < digits; ++i) {
      const int d = hexDigit(text[at + i]);
      if (d < 0) return false;
      // Shifts in four bits per digit: "0041" becomes 0x41. Eight digits just fill the 32 bits, so
      // `digits` must not exceed 8.
      value = (value << 4) | uint32_t(d);
    }
    out.push_back(value);
  }
  return true;
}

// Why a variable's attributes cannot be those of a stored variable, or nullptr when they can.
const char *attributesProblem(UINT32 attributes) {
  // Unknown bits are reported first, then the missing ones: 0x3 and 0x7 pass, 0x6 lacks
  // non-volatile and 0x5 lacks boot-service access.
  if ((attributes & ~kStorableAttributes) != 0)
    return "attributes other than non-volatile (0x1), boot-service (0x2) and runtime (0x4) access";
  if ((attributes & EFI_VARIABLE_NON_VOLATILE) == 0)
    return "attributes lack non-volatile (0x1): only non-volatile variables are stored";
  if ((attributes & EFI_VARIABLE_BOOTSERVICE_ACCESS) == 0)
    return "attributes lack boot-service access (0x2), which every variable needs (runtime access too)";
  return nullptr;
}

}  // namespace

std::vector<StoredVariable> loadVariableFile(const std::string &path) {
  std::string text;
  // The file is replaced after every change: only a regular file (or a link to one) can be.
  const ReadResult read = readBoundedFile(path, kLargestVariableFile, true, text);
  if (read.outcome == ReadOutcome::Missing) return {};
  if (read.outcome != ReadOutcome::Done) throw std::runtime_error(path + ": error: cannot read: " + read.reason);
  std::istringstream in(text);
  std::vector<StoredVariable> variables;
  std::map<std::pair<std::u16string, std::string>, size_t> lines;  // (name, GUID) -> line
  std::string line;
  for (size_t number = 1; std::getline(in, line); ++number) {
    if (line.empty() || line[0] == '#') continue;
    auto fail = [&](const std::string &why) {
      return std::runtime_error(path + ":" + std::to_string(number) + ": error: " + why);
    };
    std::istringstream fields(line);
    std::string guidField, attributesField, nameField, dataField, extra;
    if (!(fields >> guidField >> attributesField >> nameField >> dataField) || (fields >> extra))
      throw fail("expected four fields: GUID, attributes, name, data");
    StoredVariable variable;
    const auto guid = parseGuid(guidField);
    if (!guid) throw fail("malformed vendor GUID");
    variable.guid = *guid;
    std::vector<uint32_t> groups;
    if (attributesField.size() != 8 || !parseHexGroups(attributesField, 8, groups))
      throw fail("attributes must be 8 hex digits");
    variable.attributes = groups[0];
    if (const char *problem = attributesProblem(variable.attributes))
      throw fail(std::string(problem) + ": " + attributesField);
    groups.clear();
    if (!parseHexGroups(nameField, 4, groups) || groups.empty())
      throw fail("the name must be UTF-16 code units of 4 hex digits each");
    for (uint32_t unit : groups) {
      if (unit == 0) throw fail("the name holds a NUL code unit");
      variable.name.push_back(char16_t(unit));
    }
    groups.clear();
    if (!parseHexGroups(dataField, 2, groups) || groups.empty())
      throw fail("the data must be bytes of 2 hex digits each");
    for (uint32_t byte : groups) variable.data.push_back(uint8_t(byte));
    auto [first, added] = lines.emplace(std::make_pair(variable.name, guidText(variable.guid)), number);
    if (!added) throw fail("the variable of line " + std::to_string(first->second) + " again (name and GUID)");
    variables.push_back(std::move(variable));
  }
  return variables;
}

std::string saveVariableFile(const std::string &path, const std::vector<StoredVariable> &variables) {
  std::string text = std::string(kHeader) + '\n';
  char hex[9];
  for (const StoredVariable &variable : variables) {
    std::snprintf(hex, sizeof hex, "%08x", unsigned(variable.attributes));
    text += guidText(variable.guid) + ' ' + hex + ' ';
    for (char16_t unit : variable.name) {
      std::snprintf(hex, sizeof hex, "%04x", unsigned(unit));
      text += hex;
    }
    text += ' ';
    for (uint8_t byte : variable.data) {
      std::snprintf(hex, sizeof hex, "%02x", unsigned(byte));
      text += hex;
    }
    text += '\n';
  }
  // A file that could not be loaded again would lose the store at the next start.
  if (text.size() > kLargestVariableFile)
    return path + ": error: cannot write: the store would be larger than " + std::to_string(kLargestVariableFile) +
           " bytes";
  FileReplacement replacement(path, text);
  if (std::string failure = replacement.commit(); !failure.empty()) return path + ": error: cannot write: " + failure;
  return "";
}

}  // namespace hostfw::detail
