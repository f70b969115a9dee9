#include "table.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>

#include <sys/ioctl.h>
#include <unistd.h>

namespace pcdb::tool {
namespace {

// The code point that starts at text[at] and the bytes it takes; an ill-formed sequence is one
// byte of width one (code point U+FFFD).
char32_t Decode(std::string_view text, size_t at, size_t &length) {
  const auto byte = static_cast<uint8_t>(text[at]);
  length = 1;
  if (byte < 0x80) return byte;
  const size_t need = byte >= 0xF5 ? 0 : byte >= 0xF0 ? 3 : byte >= 0xE0 ? 2 : byte >= 0xC2 ? 1 : 0;
  if (need == 0 || at + need >= text.size()) return 0xFFFD;
  char32_t point = byte & (0x3F >> need);
  for (size_t i = 1; i <= need; ++i) {
    const auto next = static_cast<uint8_t>(text[at + i]);
    if ((next & 0xC0) != 0x80) return 0xFFFD;
    point = (point << 6) | (next & 0x3F);
  }
  length = need + 1;
  return point;
}

bool Combining(char32_t c) {
  return (c >= 0x0300 && c <= 0x036F) || (c >= 0x1AB0 && c <= 0x1AFF) || (c >= 0x1DC0 && c <= 0x1DFF) ||
         (c >= 0x20D0 && c <= 0x20FF) || (c >= 0xFE20 && c <= 0xFE2F) || c == 0x200B || c == 0x200D;
}

bool Wide(char32_t c) {
  return (c >= 0x1100 && c <= 0x115F) || (c >= 0x2E80 && c <= 0x303E) || (c >= 0x3041 && c <= 0x33FF) ||
         (c >= 0x3400 && c <= 0x4DBF) || (c >= 0x4E00 && c <= 0x9FFF) || (c >= 0xA000 && c <= 0xA4CF) ||
         (c >= 0xAC00 && c <= 0xD7A3) || (c >= 0xF900 && c <= 0xFAFF) || (c >= 0xFE30 && c <= 0xFE4F) ||
         (c >= 0xFF00 && c <= 0xFF60) || (c >= 0xFFE0 && c <= 0xFFE6) || (c >= 0x1F300 && c <= 0x1F64F) ||
         (c >= 0x1F900 && c <= 0x1F9FF) || (c >= 0x20000 && c <= 0x3FFFD);
}

}  // namespace

size_t DisplayWidth(std::string_view text) {
  size_t width = 0;
  for (size_t at = 0, length = 1; at < text.size(); at += length) {
    const char32_t point = Decode(text, at, length);
    width += Combining(point) ? 0 : Wide(point) ? 2 : 1;
  }
  return width;
}

namespace {

std::vector<size_t> ColumnWidths(const std::vector<std::vector<std::string>> &rows) {
  std::vector<size_t> widths;
  for (const auto &row : rows) {
    widths.resize(std::max(widths.size(), row.size()), 0);
    for (size_t c = 0; c < row.size(); ++c) widths[c] = std::max(widths[c], DisplayWidth(row[c]));
  }
  return widths;
}

}  // namespace

size_t TableWidth(const std::vector<std::vector<std::string>> &rows) {
  size_t widest = 0;
  const std::vector<size_t> widths = ColumnWidths(rows);
  for (const auto &row : rows) {
    size_t width = 0;
    for (size_t c = 0; c < row.size(); ++c) width += c + 1 < row.size() ? widths[c] + 2 : DisplayWidth(row[c]);
    widest = std::max(widest, width);
  }
  return widest;
}

void PrintTable(const std::vector<std::vector<std::string>> &rows, std::ostream &out) {
  const std::vector<size_t> widths = ColumnWidths(rows);
  for (const auto &row : rows) {
    std::string line;
    for (size_t c = 0; c < row.size(); ++c) {
      line += row[c];
      if (c + 1 < row.size()) line += std::string(widths[c] - DisplayWidth(row[c]) + 2, ' ');
    }
    while (!line.empty() && line.back() == ' ') line.pop_back();
    out << line << "\n";
  }
}

size_t TerminalColumns() {
  if (!isatty(STDOUT_FILENO)) return 0;
  if (const char *columns = std::getenv("COLUMNS"); columns != nullptr && *columns != '\0') {
    char *end = nullptr;
    const unsigned long value = std::strtoul(columns, &end, 10);
    if (*end == '\0' && value > 0) return value;
  }
  struct winsize size {};
  if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0) return size.ws_col;
  return 0;
}

}  // namespace pcdb::tool
