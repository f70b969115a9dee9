#include "interpreter.h"

#include "command_line.h"
#include "commands.h"
#include "line_editor.h"

#include <imagekit/json_output.h>

#include <istream>
#include <ostream>

namespace pcdb::session {
namespace {

std::string_view Trimmed(std::string_view line) {
  while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
  while (!line.empty() && (line.back() == ' ' || line.back() == '\t' || line.back() == '\r' || line.back() == '\n')) {
    line.remove_suffix(1);
  }
  return line;
}

}  // namespace

Interpreter::Interpreter(BootSession &session, Printer &printer, std::ostream &errors)
    : session_(session), printer_(printer), errors_(errors) {
  session_.onCallback([this](const CallbackEvent &event) {
    printer_.result(event);
    runningCallback_ = event.callback;  // the callback whose --run command may follow
  });
  // A watch's --run command runs inside the callback, in the middle of the write's walk.
  session_.onRun([this](const std::string &command) { runFromCallback(command); });
}

void Interpreter::runFromCallback(const std::string &command) {
  // Nothing may unwind through the driver's walk: a refusal is reported here and fails the line
  // that started the walk.
  if (callbackDepth_ >= kCallbackNestingLimit) {
    reportError("'" + command + "' not run: commands run from callbacks nest at most " +
                    std::to_string(kCallbackNestingLimit) +
                    " levels deep (does the callback set the token it watches?)",
                "callback");
    callbackFailed_ = true;
    return;
  }
  // Its output is indented by the nesting and names the callback, apart from the session's own.
  markers_.push_back(std::string(2 * (markers_.size() + 1), ' ') + "[" + runningCallback_ + "] ");
  printer_.callbackMarker(markers_.back());
  ++callbackDepth_;
  if (!runLine(command, "callback", true)) callbackFailed_ = true;
  --callbackDepth_;
  markers_.pop_back();
  printer_.callbackMarker(markers_.empty() ? "" : markers_.back());
}

void Interpreter::reportError(const std::string &message, const std::string &where) {
  if (jsonErrors_) {
    errors_ << imagekit::JsonErrorRecord(message, where) << '\n';
  } else {
    errors_ << where << ": error: " << message << '\n';
  }
  errors_.flush();
}

bool Interpreter::runLine(std::string_view line, const std::string &where, bool echo) {
  std::string comment;
  if (IsCommentLine(line, comment)) {
    if (echo) printer_.comment(comment);
    return true;
  }
  try {
    std::vector<std::string> words;
    try {
      words = SplitCommandLine(line);
    } catch (const LineError &) {
      // A line that cannot run is still shown, so that the transcript says which line failed.
      if (echo) printer_.command(Trimmed(line));
      throw;
    }
    if (words.empty()) {
      if (echo && Trimmed(line).empty()) printer_.blankLine();
      return true;
    }
    if ((words[0] == "quit" || words[0] == "exit") && words.size() == 1) {
      quit_ = true;
      return true;
    }
    if (echo) printer_.command(Trimmed(line));
    if (words[0] == "quit" || words[0] == "exit") throw CommandError("usage: " + words[0]);
    Result result = RunCommand(session_, words);
    printer_.result(result);
    if (callbackDepth_ == 0 && callbackFailed_) {
      callbackFailed_ = false;
      return false;
    }
    return true;
  } catch (const std::exception &error) {
    if (callbackDepth_ == 0) callbackFailed_ = false;
    reportError(error.what(), where);
    return false;
  }
}

bool Interpreter::runScript(std::istream &in, const std::string &name) {
  std::string line;
  bool ok = true;
  for (size_t number = 1; !quit_ && std::getline(in, line); ++number) {
    if (runLine(line, name + ":" + std::to_string(number), true)) continue;
    // Remembered even when the script carries on, so a later good line cannot hide an earlier
    // failure.
    ok = false;
    if (!keepGoing_) break;
  }
  return ok;
}

void Interpreter::runInteractive(const std::string &historyFile) {
  LineEditor editor(historyFile, [this](const std::vector<std::string> &before) { return completions(before); });
  for (size_t number = 1; !quit_; ++number) {
    std::optional<std::string> line = editor.readLine("pcdb> ");
    if (!line) break;
    runLine(*line, "<stdin>:" + std::to_string(number), false);
  }
}

std::vector<std::string> Interpreter::completions(const std::vector<std::string> &before) {
  std::vector<std::string> words;
  const bool afterVia = before.size() == 2 && before[0] == "via";
  if (before.empty() || (before.size() == 1 && before[0] == "help") || afterVia) {
    for (const CommandSpec &command : Commands()) {
      if (!afterVia || !command.vias.empty()) words.emplace_back(command.name);
    }
    if (afterVia) return words;
    words.emplace_back("via");
    words.emplace_back("quit");
    return words;
  }
  if (before.size() == 1 && before[0] == "via") return {"pcd", "tokens", "info", "tokeninfo"};
  // Every later word may be a token or a space (TOKEN, SPACE, SPACE:NUMBER, a variable's GUID).
  words = session_.tokenNames();
  for (std::string &name : session_.guidNames()) words.push_back(std::move(name));
  return words;
}

}  // namespace pcdb::session
