#include "interpreter.h"

#include "command_line.h"
#include "commands.h"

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
  session_.onCallback([this](const CallbackEvent &event) { printer_.result(event); });
}

bool Interpreter::runLine(std::string_view line, const std::string &where, bool echo) {
  std::string comment;
  if (IsCommentLine(line, comment)) {
    if (echo) printer_.comment(comment);
    return true;
  }
  try {
    std::vector<std::string> words = SplitCommandLine(line);
    if (words.empty()) {
      if (echo && Trimmed(line).empty()) printer_.blankLine();
      return true;
    }
    if (words[0] == "quit" || words[0] == "exit") {
      quit_ = true;
      return true;
    }
    if (echo) printer_.command(Trimmed(line));
    Result result = RunCommand(session_, words);
    printer_.result(result);
    return true;
  } catch (const std::exception &error) {
    errors_ << where << ": error: " << error.what() << '\n';
    errors_.flush();
    return false;
  }
}

bool Interpreter::runScript(std::istream &in, const std::string &name) {
  std::string line;
  for (size_t number = 1; !quit_ && std::getline(in, line); ++number) {
    if (!runLine(line, name + ":" + std::to_string(number), true)) return false;
  }
  return true;
}

void Interpreter::runInteractive(std::istream &in, std::ostream &prompt) {
  std::string line;
  for (size_t number = 1; !quit_; ++number) {
    prompt << "pcdb> " << std::flush;
    if (!std::getline(in, line)) {
      prompt << '\n';
      break;
    }
    runLine(line, "<stdin>:" + std::to_string(number), false);
  }
}

}  // namespace pcdb::session
