#include "diagnostics.h"

#include <unistd.h>

#include <cstdlib>
#include <iostream>

namespace pcdb::tool {
namespace {

enum class Colour { Never, Always, Auto };
Colour gColour = Colour::Auto;

// On a terminal, unless NO_COLOR is set (to anything but empty) or the terminal says it is dumb.
bool TerminalWantsColour() {
  const char *noColour = std::getenv("NO_COLOR");
  const char *term = std::getenv("TERM");
  if (noColour != nullptr && *noColour != '\0') return false;
  if (term != nullptr && std::string_view(term) == "dumb") return false;
  return ::isatty(STDERR_FILENO) != 0;
}

bool ColourOn() { return gColour == Colour::Always || (gColour == Colour::Auto && TerminalWantsColour()); }

struct Label {
  std::string_view text;
  const char *colour;  // SGR: bold red, bold magenta, bold cyan
};
constexpr Label kLabels[] = {{"error:", "\033[1;31m"}, {"warning:", "\033[1;35m"}, {"note:", "\033[1;36m"}};

}  // namespace

void SetColour(std::string_view mode) {
  if (mode == "never") gColour = Colour::Never;
  if (mode == "always") gColour = Colour::Always;
  if (mode == "auto") gColour = Colour::Auto;
}

std::string Paint(std::string_view line) {
  std::string out(line);
  if (!ColourOn()) return out;
  size_t best = std::string::npos;
  const Label *found = nullptr;
  for (const Label &label : kLabels) {
    // A label starts the line or follows ": ".
    size_t at = line.rfind(label.text, 0) == 0 ? 0 : line.find(std::string(": ") + std::string(label.text));
    if (at == std::string::npos) continue;
    if (at != 0) at += 2;
    if (at < best) {
      best = at;
      found = &label;
    }
  }
  if (!found) return out;
  // The reset goes in first: inserting the colour before it would shift the label's end and
  // misplace the reset.
  out.insert(best + found->text.size(), "\033[0m");
  out.insert(best, found->colour);
  return out;
}

void PrintDiagnostic(std::string_view text) {
  while (!text.empty()) {
    size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    std::cerr << Paint(line) << '\n';
    if (end == std::string_view::npos) break;
    // A final newline leaves nothing behind it, so "a\n" prints one line, not two.
    text.remove_prefix(end + 1);
  }
  std::cerr.flush();
}

}  // namespace pcdb::tool
