/*
 * Lays out a table in two passes, first measuring each column over all rows and then padding and
 * writing, so rows may differ in length.
 */
#include "table.h"

#include <algorithm>

namespace pcdb::tool {

void PrintTable(const std::vector<std::vector<std::string>> &rows, std::ostream &out) {
  std::vector<size_t> widths;
  for (const auto &row : rows) {
    widths.resize(std::max(widths.size(), row.size()), 0);
    for (size_t c = 0; c < row.size(); ++c) widths[c] = std::max(widths[c], row[c].size());
  }
  for (const auto &row : rows) {
    std::string line;
    for (size_t c = 0; c < row.size(); ++c) {
      line += row[c];
      // The last cell gets no padding. In a column 5 wide, a cell of 3 bytes is followed by 4
      // spaces.
      if (c + 1 < row.size()) line += std::string(widths[c] - row[c].size() + 2, ' ');
    }
    while (!line.empty() && line.back() == ' ') line.pop_back();
    out << line << "\n";
  }
}

}  // namespace pcdb::tool
