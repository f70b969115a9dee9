// The edits of `pcdb set`: read from the command line or from a script, checked all together
// and only then applied, so that a run changes every value it names or none.
#pragma once

#include "common.h"

#include <optional>
#include <string>
#include <vector>

namespace pcdb::tool {

// One edit: the token and its new value as written, and where it was written.
struct Edit {
  std::string token;
  std::string value;
  // The script and its line, where errors about the edit are located; "" and 0 for the command line.
  std::string file;
  size_t line = 0;
  // How a message names the value: "VALUE 42", "Cores=42", as it was written.
  std::string label;
};

// EDIT... on the command line: TOKEN=VALUE, or TOKEN VALUE as two arguments (a TOKEN never holds
// '=', so a value may). Throws UsageError for a TOKEN without its VALUE.
std::vector<Edit> EditsFromArguments(const std::vector<std::string> &arguments);

// --script FILE: one edit a line, TOKEN VALUE (the value is the rest of the line) or
// TOKEN=VALUE; blank lines and lines starting with '#' are skipped. `name` is the file's name in
// messages. Throws InputError ("FILE:LINE: error: ...") for a line without a value.
std::vector<Edit> EditsFromScript(const std::string &name, const std::string &text);

// Checks every edit against the database (the token exists, the value fits it, the SKU has a
// value of its own, no token is edited twice, the token lives in the output when that is a
// volume) and then applies them all; on any error nothing is changed. `sku` is --sku (none for the
// value the active SKU reads). Throws UsageError for an edit from the command line, InputError at
// its line for one from a script.
void ApplyEdits(LoadedDatabase &loaded, const std::vector<Edit> &edits, const std::optional<std::string> &sku);

}  // namespace pcdb::tool
