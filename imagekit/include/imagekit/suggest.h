// "Did you mean": the known name closest to a mistyped one, and names quoted safely for messages.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace imagekit {

// The candidate that `word` most likely meant: one that differs only in case, else the nearest by
// edit distance when that distance is small for the word's length (at most a third of it, and
// never more than 3). nullopt when nothing is close.
std::optional<std::string> ClosestMatch(std::string_view word, const std::vector<std::string> &candidates);

// " (did you mean \"NAME\"?)" for the closest match, or "" when there is none.
std::string DidYouMean(std::string_view word, const std::vector<std::string> &candidates);

// `text` in double quotes with '"', '\\' and control characters escaped as JSON escapes them
// (a NUL becomes \u0000), so that a message never ends early or moves the cursor.
std::string Quoted(std::string_view text);

}  // namespace imagekit
