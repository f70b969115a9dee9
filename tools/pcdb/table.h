// Aligned text tables: every column as wide as its widest cell, two spaces between columns.
#pragma once

#include <ostream>
#include <string>
#include <vector>

namespace pcdb::tool {

// Writes one line per row; trailing blanks are left out.
void PrintTable(const std::vector<std::vector<std::string>> &rows, std::ostream &out);

}  // namespace pcdb::tool
