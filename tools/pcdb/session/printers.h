// The two ways a session prints its results: aligned text for people, and one JSON object per
// line for scripts.
#pragma once

#include "results.h"

#include <iosfwd>
#include <memory>
#include <string_view>

namespace pcdb::session {

class Printer {
 public:
  virtual ~Printer() = default;
  // A command as the script wrote it, before its result (a transcript for people; JSON skips it).
  virtual void command(std::string_view line) = 0;
  // A comment line of a script (people see the script's narration; JSON skips it).
  virtual void comment(std::string_view text) = 0;
  // A blank line of a script: the comment that follows starts a new paragraph.
  virtual void blankLine() = 0;
  virtual void result(const Result &result) = 0;
  // What is printed from now on comes from a command run inside a callback: each line starts
  // with `marker` (people see whose output it is; JSON skips it). Empty: the session's own again.
  virtual void callbackMarker(std::string_view marker) { static_cast<void>(marker); }
};

std::unique_ptr<Printer> MakeHumanPrinter(std::ostream &out);
std::unique_ptr<Printer> MakeJsonPrinter(std::ostream &out);

}  // namespace pcdb::session
