// The SAX side of reading a description. nlohmann-json's SAX events carry no positions, so the
// input goes through an iterator that notes where each JSON token starts as the lexer reads it:
// when an event arrives, the token it reports is the last one started (or, for a number, which
// the lexer ends by reading one character past it, the one before when that character started a
// token of its own).
#include "description_json.h"

#include "description_internal.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <memory>
#include <unordered_map>
#include <unordered_set>

namespace imagekit::description {
namespace {

// Where JSON tokens start, fed one character at a time in reading order.
class TokenStarts {
 public:
  explicit TokenStarts(const char *begin) : begin_(begin) {}

  void Read(const char *at) {
    const char c = *at;
    // Comments hold no tokens: "// ..." to the end of the line, "/* ... */".
    if (comment_ == Comment::Line) {
      if (c == '\n') comment_ = Comment::None;
      return;
    }
    if (comment_ == Comment::Block) {
      if (c == '/' && previousChar_ == '*') comment_ = Comment::None;
      previousChar_ = c;
      return;
    }
    if (comment_ == Comment::Opening) {
      comment_ = c == '/' ? Comment::Line : Comment::Block;
      previousChar_ = 0;
      return;
    }
    if (inString_) {
      if (escape_) {
        escape_ = false;
      } else if (c == '\\') {
        escape_ = true;
      } else if (c == '"') {
        inString_ = false;
      }
      return;
    }
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
      inLiteral_ = false;
    } else if (c == '/') {
      comment_ = Comment::Opening;
      inLiteral_ = false;
    } else if (c == '"') {
      Start(at);
      inString_ = true;
      inLiteral_ = false;
    } else if (std::strchr("{}[],:", c) != nullptr) {
      Start(at);
      inLiteral_ = false;
    } else if (!inLiteral_) {
      Start(at);
      inLiteral_ = true;
    }
  }

  // The start of the token an event reports: a number ends one character late.
  size_t Last(bool number) const {
    if (number && last_ >= 0 && std::strchr("{}[],:", begin_[last_]) != nullptr) return size_t(previous_);
    return size_t(last_);
  }

 private:
  void Start(const char *at) {
    previous_ = last_;
    last_ = at - begin_;
  }

  enum class Comment { None, Opening, Line, Block };

  const char *begin_;
  Comment comment_ = Comment::None;
  char previousChar_ = 0;
  std::ptrdiff_t last_ = -1;
  std::ptrdiff_t previous_ = -1;
  bool inString_ = false;
  bool escape_ = false;
  bool inLiteral_ = false;
};

// A char iterator that tells TokenStarts about every character the lexer takes.
class TrackingIterator {
 public:
  using iterator_category = std::input_iterator_tag;
  using value_type = char;
  using difference_type = std::ptrdiff_t;
  using pointer = const char *;
  using reference = const char &;

  TrackingIterator(const char *at, TokenStarts *starts) : at_(at), starts_(starts) {}
  reference operator*() const { return *at_; }
  TrackingIterator &operator++() {
    if (starts_) starts_->Read(at_);
    ++at_;
    return *this;
  }
  TrackingIterator operator++(int) {
    TrackingIterator before = *this;
    ++*this;
    return before;
  }
  bool operator==(const TrackingIterator &other) const { return at_ == other.at_; }
  bool operator!=(const TrackingIterator &other) const { return at_ != other.at_; }

 private:
  const char *at_;
  TokenStarts *starts_;
};

// nlohmann's message without its "[json.exception.parse_error.101] parse error at line 1,
// column 2: " prefix: the location is printed separately.
std::string SyntaxMessage(const std::string &what) {
  std::string message = what;
  if (size_t bracket = message.find("] "); message.rfind("[json.exception", 0) == 0 && bracket != std::string::npos)
    message.erase(0, bracket + 2);
  if (message.rfind("parse error", 0) == 0) {
    if (size_t colon = message.find(": "); colon != std::string::npos) message.erase(0, colon + 2);
  }
  return message;
}

// The deepest a description nests: the root object, /tokens, a token, its skuValues and a byte
// list are five levels; a few more leave room without letting hostile nesting cost anything.
constexpr size_t kMaximumNesting = 8;

// Both images together hold at most 65535 tokens each; a longer /tokens is refused as it is read,
// before its tokens are built.
constexpr size_t kMaximumTokens = 2 * 65535;

// The path from the root to the value being read, for pointers.
class Path {
 public:
  void Open(bool object) { frames_.push_back(Frame{object, {}, 0}); }
  void Close() { frames_.pop_back(); }
  void Key(std::string key) { frames_.back().key = std::move(key); }
  // After a value is complete: the next array element gets the next index.
  void Advance() {
    if (!frames_.empty() && !frames_.back().object) ++frames_.back().index;
  }
  std::string Pointer() const {
    std::string pointer;
    for (const Frame &frame : frames_)
      pointer += "/" + (frame.object ? PointerToken(frame.key) : std::to_string(frame.index));
    return pointer;
  }
  bool Empty() const { return frames_.empty(); }
  size_t Depth() const { return frames_.size(); }

 private:
  struct Frame {
    bool object;
    std::string key;
    size_t index;
  };
  std::vector<Frame> frames_;
};

// Builds the document. Members go straight into the ordered object's storage (its own insert
// searches every earlier member); this handler keeps each object's names once instead.
class DocumentBuilder : public nlohmann::json_sax<Json> {
 public:
  DocumentBuilder(Json &root, TokenStarts &starts, JsonProblem &problem)
      : root_(root), starts_(starts), problem_(problem) {}

  bool null() override { return Add(nullptr, false); }
  bool boolean(bool value) override { return Add(value, false); }
  bool number_integer(number_integer_t value) override { return Add(value, true); }
  bool number_unsigned(number_unsigned_t value) override { return Add(value, true); }
  bool number_float(number_float_t value, const string_t &) override { return Add(value, true); }
  bool string(string_t &value) override { return Add(std::move(value), false); }
  bool binary(binary_t &) override { return Add(nullptr, false); }  // never in JSON text

  bool start_object(std::size_t) override { return Open(Json::value_t::object); }
  bool start_array(std::size_t) override { return Open(Json::value_t::array); }
  bool end_object() override { return Close(); }
  bool end_array() override { return Close(); }

  bool key(string_t &name) override {
    Frame &frame = frames_.back();
    if (!frame.names) {
      // Small objects: the earlier members are few, look at them; large ones get a set.
      const auto &members = frame.value->get_ref<const Json::object_t &>();
      bool repeated =
          std::any_of(members.begin(), members.end(), [&](const auto &member) { return member.first == name; });
      if (!repeated && members.size() >= 16) {
        frame.names = std::make_unique<std::unordered_set<std::string>>();
        for (const auto &member : members) frame.names->insert(member.first);
      }
      if (repeated) return Repeated(name);
    }
    if (frame.names && !frame.names->insert(name).second) return Repeated(name);
    path_.Key(name);
    key_ = std::move(name);
    return true;
  }

  bool parse_error(std::size_t position, const std::string &, const nlohmann::detail::exception &error) override {
    problem_.offset = position == 0 ? 0 : position - 1;
    problem_.pointer.clear();
    problem_.message = SyntaxMessage(error.what());
    return false;
  }

 private:
  struct Frame {
    Json *value;
    std::unique_ptr<std::unordered_set<std::string>> names;
    bool tokenList;  // the root's /tokens array
  };

  bool Refuse(size_t offset, std::string message) {
    problem_.offset = offset;
    problem_.pointer = path_.Pointer();
    problem_.message = std::move(message);
    return false;
  }

  // A value may join its parent: the token list holds at most kMaximumTokens.
  bool Admit(bool number) {
    if (frames_.empty() || !frames_.back().tokenList) return true;
    if (frames_.back().value->size() < kMaximumTokens) return true;
    return Refuse(starts_.Last(number), "too many tokens: a description holds at most " +
                                            std::to_string(kMaximumTokens) + " (65535 per image)");
  }

  bool Repeated(const std::string &name) {
    path_.Key(name);
    problem_.offset = starts_.Last(false);
    problem_.pointer = path_.Pointer();
    problem_.message = "member given twice";
    return false;
  }

  // Places a value in its parent and returns where it now lives.
  template <typename Value>
  Json *Place(Value &&value) {
    if (frames_.empty()) {
      root_ = Json(std::forward<Value>(value));
      return &root_;
    }
    Json &parent = *frames_.back().value;
    if (parent.is_array()) {
      parent.get_ref<Json::array_t &>().emplace_back(std::forward<Value>(value));
      return &parent.get_ref<Json::array_t &>().back();
    }
    auto &members = static_cast<std::vector<std::pair<const std::string, Json>> &>(parent.get_ref<Json::object_t &>());
    members.emplace_back(std::move(key_), Json(std::forward<Value>(value)));
    return &members.back().second;
  }

  template <typename Value>
  bool Add(Value &&value, bool number) {
    if (!Admit(number)) return false;
    Place(std::forward<Value>(value));
    path_.Advance();
    return true;
  }

  bool Open(Json::value_t type) {
    if (frames_.size() >= kMaximumNesting)
      return Refuse(starts_.Last(false),
                    "nested deeper than a description can be (at most " + std::to_string(kMaximumNesting) + " levels)");
    if (!Admit(false)) return false;
    const bool tokenList =
        type == Json::value_t::array && frames_.size() == 1 && frames_.back().value->is_object() && key_ == "tokens";
    Json *value = Place(Json(type));
    frames_.push_back(Frame{value, nullptr, tokenList});
    path_.Open(type == Json::value_t::object);
    return true;
  }

  bool Close() {
    frames_.pop_back();
    path_.Close();
    path_.Advance();
    return true;
  }

  Json &root_;
  TokenStarts &starts_;
  JsonProblem &problem_;
  std::vector<Frame> frames_;
  Path path_;
  std::string key_;
};

// Notes where the values of the wanted pointers start.
class Locator : public nlohmann::json_sax<Json> {
 public:
  Locator(const TokenStarts &starts, const std::vector<std::string> &pointers)
      : starts_(starts), found_(pointers.size(), std::string::npos) {
    for (size_t i = 0; i < pointers.size(); ++i) wanted_[pointers[i]].push_back(i);
  }

  bool null() override { return Value(false); }
  bool boolean(bool) override { return Value(false); }
  bool number_integer(number_integer_t) override { return Value(true); }
  bool number_unsigned(number_unsigned_t) override { return Value(true); }
  bool number_float(number_float_t, const string_t &) override { return Value(true); }
  bool string(string_t &) override { return Value(false); }
  bool binary(binary_t &) override { return Value(false); }
  bool start_object(std::size_t) override { return Open(true); }
  bool start_array(std::size_t) override { return Open(false); }
  bool end_object() override { return Close(); }
  bool end_array() override { return Close(); }
  bool key(string_t &name) override {
    path_.Key(name);
    return true;
  }
  bool parse_error(std::size_t, const std::string &, const nlohmann::detail::exception &) override { return false; }

  const std::vector<size_t> &found() const { return found_; }

 private:
  void Note(size_t offset) {
    auto it = wanted_.find(path_.Pointer());
    if (it == wanted_.end()) return;
    for (size_t i : it->second) found_[i] = offset;
  }
  bool Value(bool number) {
    Note(starts_.Last(number));
    path_.Advance();
    return true;
  }
  bool Open(bool object) {
    // Deeper than any description: nothing wanted lies there, and stopping keeps Note linear.
    if (path_.Depth() >= kMaximumNesting) return false;
    Note(starts_.Last(false));
    path_.Open(object);
    return true;
  }
  bool Close() {
    path_.Close();
    path_.Advance();
    return true;
  }

  const TokenStarts &starts_;
  std::unordered_map<std::string, std::vector<size_t>> wanted_;
  std::vector<size_t> found_;
  Path path_;
};

}  // namespace

namespace {

bool HexDigit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
bool WordCharacter(char c) { return HexDigit(c) || (c >= 'g' && c <= 'z') || (c >= 'G' && c <= 'Z') || c == '_'; }

// The two slips that JSON's own messages explain worst, said plainly at their place: a hex
// number without quotes, and a comma after the last element or member.
void ExplainSyntaxError(std::string_view text, JsonProblem &problem) {
  if (problem.offset >= text.size()) return;
  size_t start = problem.offset;
  while (start > 0 && WordCharacter(text[start - 1])) --start;
  size_t end = start;
  while (end < text.size() && WordCharacter(text[end])) ++end;
  const std::string_view word = text.substr(start, end - start);
  if (word.size() > 2 && word[0] == '0' && (word[1] == 'x' || word[1] == 'X') &&
      std::all_of(word.begin() + 2, word.end(), HexDigit)) {
    problem.offset = start;
    problem.message = "a hex number is a string in JSON: write \"" + std::string(word) + "\"";
    return;
  }
  const char closing = text[problem.offset];
  if (closing != ']' && closing != '}') return;
  size_t before = problem.offset;
  while (before > 0 &&
         (text[before - 1] == ' ' || text[before - 1] == '\t' || text[before - 1] == '\n' || text[before - 1] == '\r'))
    --before;
  if (before == 0 || text[before - 1] != ',') return;
  problem.offset = before - 1;
  problem.message = std::string("a comma after the last ") + (closing == ']' ? "element" : "member") +
                    ": JSON allows none before '" + closing + "'";
}

}  // namespace

bool ParseJson(std::string_view text, Json &root, JsonProblem &problem) {
  TokenStarts starts(text.data());
  DocumentBuilder builder(root, starts, problem);
  TrackingIterator begin(text.data(), &starts), end(text.data() + text.size(), nullptr);
  if (Json::sax_parse(begin, end, &builder, nlohmann::detail::input_format_t::json, true, true)) return true;
  if (problem.pointer.empty()) ExplainSyntaxError(text, problem);
  return false;
}

std::vector<size_t> LocateValues(std::string_view text, const std::vector<std::string> &pointers) {
  TokenStarts starts(text.data());
  Locator locator(starts, pointers);
  TrackingIterator begin(text.data(), &starts), end(text.data() + text.size(), nullptr);
  Json::sax_parse(begin, end, &locator, nlohmann::detail::input_format_t::json, true, true);
  return locator.found();
}

std::pair<size_t, size_t> LineAndColumn(std::string_view text, size_t offset) {
  const size_t end = std::min(offset, text.size());
  size_t line = 1;
  size_t lineStart = 0;
  for (size_t i = 0; i < end; ++i) {
    if (text[i] == '\n') {
      ++line;
      lineStart = i + 1;
    }
  }
  return {line, end - lineStart + 1};
}

}  // namespace imagekit::description
