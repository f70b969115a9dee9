// How pcdb prints its messages on standard error: one line each, "error:", "warning:" and
// "note:" labels coloured only when asked to or when standard error is a terminal.
#pragma once

#include <string>
#include <string_view>

namespace pcdb::tool {

// "never", "always" or "auto" (the default: colour when standard error is a terminal, NO_COLOR is
// unset or empty and TERM is not "dumb"). Anything
// else leaves the setting as it was (the option's own check reports it).
void SetColour(std::string_view mode);

// Writes each line of `text` to standard error, its first label coloured when colour is on.
void PrintDiagnostic(std::string_view text);

// `line` with its first "error:", "warning:" or "note:" label coloured when colour is on for
// standard error.
std::string Paint(std::string_view line);

}  // namespace pcdb::tool
