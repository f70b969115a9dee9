#include "command_line.h"

#include <pcdb_console/words.h>

namespace pcdb::session {

// The console core splits the line, as it does on the board.
std::vector<std::string> SplitCommandLine(std::string_view line) {
  console::Words split;
  const console::SplitError error = console::SplitWords(console::Text{line.data(), line.size()}, split);
  if (error != console::SplitError::None) throw LineError(console::SplitErrorText(error));
  std::vector<std::string> words;
  for (UINTN i = 0; i < split.Count; ++i) words.emplace_back(split.Word[i].Chars, split.Word[i].Length);
  return words;
}

bool IsCommentLine(std::string_view line, std::string &comment) {
  console::Text text;
  if (!console::IsCommentLine(console::Text{line.data(), line.size()}, text)) return false;
  comment.assign(text.Chars, text.Length);
  return true;
}

}  // namespace pcdb::session
