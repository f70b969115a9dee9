#include "command_line.h"

namespace pcdb::session {
namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Index just past the closing quote of the string whose opening quote is at `open`.
size_t EndOfString(std::string_view line, size_t open) {
  for (size_t i = open + 1; i < line.size(); ++i) {
    if (line[i] == '\\') {
      ++i;
    } else if (line[i] == '"') {
      return i + 1;
    }
  }
  throw LineError("string without its closing quote");
}

// Index just past the brace that closes the group opened at `open`; strings inside are skipped.
size_t EndOfBraceGroup(std::string_view line, size_t open) {
  for (size_t i = open + 1; i < line.size(); ++i) {
    if (line[i] == '"') {
      i = EndOfString(line, i) - 1;
    } else if (line[i] == '}') {
      return i + 1;
    }
  }
  throw LineError("byte list without its closing brace");
}

}  // namespace

std::vector<std::string> SplitCommandLine(std::string_view line) {
  std::vector<std::string> words;
  size_t i = 0;
  while (i < line.size()) {
    if (IsBlank(line[i])) {
      ++i;
      continue;
    }
    if (line[i] == '#') break;
    size_t start = i;
    while (i < line.size() && !IsBlank(line[i])) {
      if (line[i] == '"') {
        i = EndOfString(line, i);
      } else if (line[i] == '{') {
        i = EndOfBraceGroup(line, i);
      } else {
        ++i;
      }
    }
    words.emplace_back(line.substr(start, i - start));
  }
  return words;
}

bool IsCommentLine(std::string_view line, std::string &comment) {
  size_t i = 0;
  while (i < line.size() && IsBlank(line[i])) ++i;
  if (i == line.size() || line[i] != '#') return false;
  ++i;
  if (i < line.size() && line[i] == ' ') ++i;
  size_t end = line.size();
  while (end > i && IsBlank(line[end - 1])) --end;
  comment = std::string(line.substr(i, end - i));
  return true;
}

}  // namespace pcdb::session
