// Aligned text tables: every column as wide as its widest cell, two spaces between columns, widths
// counted as a terminal shows the text.
#pragma once

#include <cstddef>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace pcdb::tool {

// The columns a terminal gives `text` (UTF-8): wide East Asian characters take two, combining
// marks none, every other character (and each byte that is not UTF-8) one.
size_t DisplayWidth(std::string_view text);

// Writes one line per row; trailing blanks are left out.
void PrintTable(const std::vector<std::vector<std::string>> &rows, std::ostream &out);

// The columns that PrintTable's widest line takes.
size_t TableWidth(const std::vector<std::vector<std::string>> &rows);

// The width of the terminal that standard output is, or 0 when it is none (or says no width):
// $COLUMNS when it holds a number, else what the terminal reports.
size_t TerminalColumns();

}  // namespace pcdb::tool
