// One line of a boot script: words separated by blanks, "#" to the end of the line a comment.
// A quoted string ("text", L"text", with backslash escapes) and a brace group ({0x01, 0x02}) are
// each one word, kept as written so that the value parser sees them whole.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace pcdb::session {

// A line that cannot be split: an unterminated string or brace group.
struct LineError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Throws LineError. An empty result is a blank or comment-only line.
std::vector<std::string> SplitCommandLine(std::string_view line);

// True for a line that holds only a comment; `comment` then receives its text ("# text" gives
// "text").
bool IsCommentLine(std::string_view line, std::string &comment);

}  // namespace pcdb::session
