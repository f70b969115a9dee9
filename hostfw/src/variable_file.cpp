#include "variable_file.h"

#include <cstdio>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include <hostfw/guid_text.h>

namespace hostfw::detail {
namespace {

constexpr const char *kHeader = "# hostfw variable store, version 1";

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Reads `text` as groups of `digits` hex digits.
bool parseHexGroups(const std::string &text, size_t digits, std::vector<uint32_t> &out) {
  if (text.size() % digits != 0) return false;
  for (size_t at = 0; at < text.size(); at += digits) {
    uint32_t value = 0;
    for (size_t i = 0; i < digits; ++i) {
      const int d = hexDigit(text[at + i]);
      if (d < 0) return false;
      value = (value << 4) | uint32_t(d);
    }
    out.push_back(value);
  }
  return true;
}

}  // namespace

std::vector<StoredVariable> loadVariableFile(const std::string &path) {
  std::ifstream in(path);
  if (!in) return {};
  std::vector<StoredVariable> variables;
  std::string line;
  for (size_t number = 1; std::getline(in, line); ++number) {
    if (line.empty() || line[0] == '#') continue;
    auto fail = [&](const char *why) {
      return std::runtime_error(path + ":" + std::to_string(number) + ": " + why);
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
    groups.clear();
    if (!parseHexGroups(nameField, 4, groups) || groups.empty())
      throw fail("the name must be UTF-16 code units of 4 hex digits each");
    for (uint32_t unit : groups) {
      if (unit == 0) throw fail("the name holds a NUL code unit");
      variable.name.push_back(char16_t(unit));
    }
    groups.clear();
    if (!parseHexGroups(dataField, 2, groups) || groups.empty()) throw fail("the data must be bytes of 2 hex digits each");
    for (uint32_t byte : groups) variable.data.push_back(uint8_t(byte));
    variables.push_back(std::move(variable));
  }
  return variables;
}

bool saveVariableFile(const std::string &path, const std::vector<StoredVariable> &variables) {
  const std::string temporary = path + ".tmp";
  {
    std::ofstream out(temporary, std::ios::trunc);
    if (!out) return false;
    out << kHeader << '\n';
    char hex[9];
    for (const StoredVariable &variable : variables) {
      std::snprintf(hex, sizeof hex, "%08x", unsigned(variable.attributes));
      out << guidText(variable.guid) << ' ' << hex << ' ';
      for (char16_t unit : variable.name) {
        std::snprintf(hex, sizeof hex, "%04x", unsigned(unit));
        out << hex;
      }
      out << ' ';
      for (uint8_t byte : variable.data) {
        std::snprintf(hex, sizeof hex, "%02x", unsigned(byte));
        out << hex;
      }
      out << '\n';
    }
    out.flush();
    if (!out) return false;
  }
  return std::rename(temporary.c_str(), path.c_str()) == 0;
}

}  // namespace hostfw::detail
