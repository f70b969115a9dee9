// Text the console's command core writes (the board's console writes the same), as a string.
#pragma once

#include <pcdb_console/text.h>

#include <string>
#include <string_view>

namespace pcdb::session {

// A host string as the core's text (not NUL-terminated).
inline console::Text ConsoleWord(std::string_view text) { return {text.data(), text.size()}; }

template <typename Printer>
std::string ConsoleText(const Printer &print) {
  std::string text;
  const console::Sink sink{[](void *context, const char *chars, UINTN length) {
                             static_cast<std::string *>(context)->append(chars, length);
                           },
                           &text};
  console::Writer out(&sink);
  print(out);
  return text;
}

}  // namespace pcdb::session
