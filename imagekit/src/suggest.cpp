/*
 * Finds the known word that a mistyped one probably meant and phrases it as a hint for a message.
 * DidYouMean asks ClosestMatch, which accepts a match in all but case at once and otherwise ranks
 * candidates by EditDistance, within a limit that grows with the word. Quoted then makes the
 * result printable. Comparisons ignore case, but a candidate is returned as it is spelled.
 */
#include <imagekit/suggest.h>

#include <algorithm>
#include <cctype>
#include <cstdio>

namespace imagekit {
namespace {

char Lower(char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); }

bool SameIgnoringCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return Lower(x) == Lower(y); });
}

// Levenshtein distance over lower-cased bytes, with adjacent swaps counted as one edit.
size_t EditDistance(std::string_view a, std::string_view b) {
  // Three rows replace the full table, since a swap looks two rows back and the other edits one.
  // "ab" against "ba" costs 1 as a swap and would cost 2 without it.
  std::vector<size_t> previous2(b.size() + 1), previous(b.size() + 1), current(b.size() + 1);
  for (size_t j = 0; j <= b.size(); ++j) previous[j] = j;
  for (size_t i = 1; i <= a.size(); ++i) {
    current[0] = i;
    for (size_t j = 1; j <= b.size(); ++j) {
      size_t substitute = previous[j - 1] + (Lower(a[i - 1]) == Lower(b[j - 1]) ? 0 : 1);
      current[j] = std::min({previous[j] + 1, current[j - 1] + 1, substitute});
      if (i > 1 && j > 1 && Lower(a[i - 1]) == Lower(b[j - 2]) && Lower(a[i - 2]) == Lower(b[j - 1]))
        current[j] = std::min(current[j], previous2[j - 2] + 1);
    }
    // Rotates the rows, so the finished one is in previous, where the result is read.
    std::swap(previous2, previous);
    std::swap(previous, current);
  }
  return previous[b.size()];
}

size_t CommonPrefix(std::string_view a, std::string_view b) {
  size_t n = 0;
  while (n < a.size() && n < b.size() && Lower(a[n]) == Lower(b[n])) ++n;
  return n;
}

}  // namespace

std::optional<std::string> ClosestMatch(std::string_view word, const std::vector<std::string> &candidates) {
  for (const std::string &candidate : candidates) {
    if (SameIgnoringCase(word, candidate)) return candidate;
  }
  // A third of the word's length, held between 1 and 3: 6 letters allow 2 edits, 12 allow 3.
  // bestDistance starts one higher, so nothing beyond the limit is taken.
  const size_t limit = std::min<size_t>(3, std::max<size_t>(1, word.size() / 3));
  std::optional<std::string> best;
  size_t bestDistance = limit + 1;
  for (const std::string &candidate : candidates) {
    // The distance is at least the difference in length: skip what cannot be close.
    size_t gap = candidate.size() > word.size() ? candidate.size() - word.size() : word.size() - candidate.size();
    if (gap > bestDistance) continue;
    size_t distance = EditDistance(word, candidate);
    // On a tie the longer common prefix wins: "UINT61" meant "UINT64" rather than "UINT16".
    if (distance < bestDistance ||
        (distance == bestDistance && best && CommonPrefix(word, candidate) > CommonPrefix(word, *best))) {
      bestDistance = distance;
      best = candidate;
    }
  }
  return best;
}

std::string DidYouMean(std::string_view word, const std::vector<std::string> &candidates) {
  std::optional<std::string> match = ClosestMatch(word, candidates);
  // The leading space lets the result be appended as it is, match or not.
  return match ? " (did you mean " + Quoted(*match) + "?)" : "";
}

std::string Quoted(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (byte < 0x20 || byte == 0x7F) {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\u%04x", byte);
      out += escape;
    } else {
      out += c;
    }
  }
  return out + "\"";
}

}  // namespace imagekit
