// Runs boot-session commands from script lines, `-e` arguments or an interactive prompt, prints
// their results and reports errors with their place.
#pragma once

#include "boot_session.h"
#include "printers.h"

#include <iosfwd>
#include <string>
#include <string_view>

namespace pcdb::session {

class Interpreter {
 public:
  // Set-callback reports of `session` go to `printer` from now on.
  Interpreter(BootSession &session, Printer &printer, std::ostream &errors);

  // One line; `where` names it in error messages ("script.pcdb:12"). `echo`: show the command in
  // the transcript before its result. Returns false when the line had an error (already reported).
  bool runLine(std::string_view line, const std::string &where, bool echo);
  // Every line of a script, stopping at the first error or at `quit`. Returns false on an error.
  bool runScript(std::istream &in, const std::string &name);
  // A prompt on `prompt` before each line; errors are reported and the session goes on until the
  // end of input or `quit`.
  void runInteractive(std::istream &in, std::ostream &prompt);

  bool quitRequested() const { return quit_; }

 private:
  BootSession &session_;
  Printer &printer_;
  std::ostream &errors_;
  bool quit_ = false;
};

}  // namespace pcdb::session
