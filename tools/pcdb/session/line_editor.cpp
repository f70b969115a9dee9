#include "line_editor.h"

#include "command_line.h"

#include <readline.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <stdexcept>

namespace pcdb::session {
namespace {

constexpr int kHistoryLines = 1000;

LineEditor *gEditor = nullptr;
volatile std::sig_atomic_t gInterrupted = 0;

// Ctrl-C while the editor is active: the read it interrupts ends and readLine() starts a new line.
void NoteInterrupt(int) { gInterrupted = 1; }
CompletionSource gCompletions;
std::vector<std::string> gCandidates;

// libedit calls this with state 0 first, then 1, 2, ... until it returns NULL; each match is a
// malloc'd copy that libedit frees.
char *NextCandidate(const char *text, int state) {
  // The position must survive between calls, since one completion is spread over many of them.
  static size_t next = 0;
  if (state == 0) next = 0;
  size_t length = std::strlen(text);
  while (next < gCandidates.size()) {
    const std::string &candidate = gCandidates[next++];
    if (candidate.compare(0, length, text) == 0) return strdup(candidate.c_str());
  }
  return nullptr;
}

char **Complete(const char *text, int start, int) {
  rl_attempted_completion_over = 1;  // no file names: nothing a command takes is a file
  std::vector<std::string> before;
  try {
    // Only the text before the word being completed is split; the half-typed word itself reaches
    // NextCandidate as the prefix.
    before = SplitCommandLine(std::string_view(rl_line_buffer, size_t(start)));
  } catch (const LineError &) {
    return nullptr;  // inside an unfinished string or byte list: nothing to complete
  }
  gCandidates = gCompletions ? gCompletions(before) : std::vector<std::string>{};
  return rl_completion_matches(text, NextCandidate);
}

}  // namespace

LineEditor::LineEditor(std::string historyFile, CompletionSource completions) : historyFile_(std::move(historyFile)) {
  if (gEditor != nullptr) throw std::logic_error("one line editor per process");
  gEditor = this;
  gCompletions = std::move(completions);
  rl_readline_name = "pcdb";
  rl_attempted_completion_function = Complete;
  stifle_history(kHistoryLines);
  if (!historyFile_.empty()) read_history(historyFile_.c_str());
  // Without SA_RESTART, so that the terminal read returns at once.
  struct sigaction interrupt = {};
  interrupt.sa_handler = NoteInterrupt;
  sigemptyset(&interrupt.sa_mask);
  sigaction(SIGINT, &interrupt, &previousInterrupt_);
}

LineEditor::~LineEditor() {
  sigaction(SIGINT, &previousInterrupt_, nullptr);
  if (!historyFile_.empty()) {
    write_history(historyFile_.c_str());
    history_truncate_file(historyFile_.c_str(), kHistoryLines);
  }
  rl_attempted_completion_function = nullptr;
  gCompletions = nullptr;
  gCandidates.clear();
  gEditor = nullptr;
}

std::optional<std::string> LineEditor::readLine(const std::string &prompt) {
  char *line = nullptr;
  for (;;) {
    gInterrupted = 0;
    line = readline(prompt.c_str());
    if (!gInterrupted) break;
    // Ctrl-C cancels the line being typed, as in a shell: a new prompt on a new line.
    std::free(line);
    std::cout << '\n' << std::flush;
  }
  if (line == nullptr) {
    std::cout << '\n' << std::flush;  // Ctrl-D: the shell's prompt starts on a line of its own
    return std::nullopt;
  }
  std::string text(line);
  std::free(line);
  if (text.find_first_not_of(" \t") != std::string::npos) add_history(text.c_str());
  return text;
}

std::string DefaultHistoryFile() {
  std::filesystem::path folder;
  // A relative XDG_STATE_HOME is ignored and HOME is tried instead.
  if (const char *state = std::getenv("XDG_STATE_HOME"); state != nullptr && *state == '/') {
    folder = std::filesystem::path(state) / "pcdb";
  } else if (const char *home = std::getenv("HOME"); home != nullptr && *home != '\0') {
    folder = std::filesystem::path(home) / ".local" / "state" / "pcdb";
  } else {
    return "";
  }
  std::error_code error;
  // A folder that already exists is not an error. When it cannot be made, the empty name turns the
  // history file off and the prompt still works.
  std::filesystem::create_directories(folder, error);
  if (error) return "";
  return (folder / "history").string();
}

}  // namespace pcdb::session
