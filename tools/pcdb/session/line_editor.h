// The interactive prompt's line editing (libedit): cursor keys, a history recalled with the up
// and down arrows and kept in a file between sessions, and tab completion of the words a
// command takes.
#pragma once

#include <csignal>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace pcdb::session {

// The words that may stand at the cursor: `before` holds the words of the line before it.
using CompletionSource = std::function<std::vector<std::string>(const std::vector<std::string> &before)>;

// One per process: libedit's readline interface keeps its state in globals.
class LineEditor {
 public:
  // `historyFile`: read now if it exists, written back when the editor ends; empty for none.
  LineEditor(std::string historyFile, CompletionSource completions);
  ~LineEditor();
  LineEditor(const LineEditor &) = delete;
  LineEditor &operator=(const LineEditor &) = delete;

  // The next line typed (kept in the history when it is not blank); nullopt at the end of input
  // (Ctrl-D), after a newline. Ctrl-C cancels the line being typed and prompts again: while the
  // editor lives, SIGINT does not end the process.
  std::optional<std::string> readLine(const std::string &prompt);

 private:
  std::string historyFile_;
  struct sigaction previousInterrupt_ = {};
};

// The history file when none is named: $XDG_STATE_HOME/pcdb/history, or
// ~/.local/state/pcdb/history; empty when neither variable is set. The folder is made on the way.
std::string DefaultHistoryFile();

}  // namespace pcdb::session
