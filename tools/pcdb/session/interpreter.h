// Runs boot-session commands from script lines, `-e` arguments or an interactive prompt, prints
// their results and reports errors with their place.
#pragma once

#include "boot_session.h"
#include "printers.h"

#include <iosfwd>
#include <string>
#include <string_view>
#include <vector>

namespace pcdb::session {

class Interpreter {
 public:
  // Set-callback reports of `session` go to `printer` from now on.
  Interpreter(BootSession &session, Printer &printer, std::ostream &errors);

  // One line; `where` names it in error messages ("script.pcdb:12"). `echo`: show the command in
  // the transcript before its result. Returns false when the line had an error (already reported).
  bool runLine(std::string_view line, const std::string &where, bool echo);
  // Every line of a script until `quit`; it stops at the first error unless keepGoing() is set,
  // when every error is reported and the rest runs. Returns false when a line had an error.
  bool runScript(std::istream &in, const std::string &name);
  // The prompt with line editing, history (`historyFile`, empty for none) and completion; errors
  // are reported and the session goes on until the end of input or `quit`.
  void runInteractive(const std::string &historyFile);

  // Errors as one JSON record a line ({"version", "error", "where"}), for --json.
  void setJsonErrors(bool json) { jsonErrors_ = json; }

  // Report each failing line and carry on, instead of stopping at the first.
  void setKeepGoing(bool keepGoing) { keepGoing_ = keepGoing; }
  bool keepGoing() const { return keepGoing_; }
  bool quitRequested() const { return quit_; }

  // How deep commands run from callbacks may nest: a callback whose --run command sets the token
  // it watches runs itself again, and the driver leaves that recursion to the callback's author.
  static constexpr int kCallbackNestingLimit = 16;

  // The words that may follow `before` on a command line, for completion.
  std::vector<std::string> completions(const std::vector<std::string> &before);

 private:
  BootSession &session_;
  Printer &printer_;
  std::ostream &errors_;
  // A watch's --run command, from inside the callback; refused past kCallbackNestingLimit.
  void runFromCallback(const std::string &command);
  void reportError(const std::string &message, const std::string &where);

  bool quit_ = false;
  int callbackDepth_ = 0;
  std::string runningCallback_;       // the name of the callback last reported
  std::vector<std::string> markers_;  // of the commands run from callbacks, innermost last
  bool callbackFailed_ = false;       // a command run from a callback failed: so does the line that set it off
  bool keepGoing_ = false;
  bool jsonErrors_ = false;
};

}  // namespace pcdb::session
