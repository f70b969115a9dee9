/*
 * Turns a session's result records into output, as aligned text or as one JSON object a line. In
 * both printers result() uses std::visit to pick the overload for the record's type, so a new
 * alternative of Result does not compile until each printer has one. The text printer gathers a
 * record's lines in a buffer and sends them on through emit(), which puts the current callback
 * marker before each line. The JSON printer writes straight to its stream and leaves out
 * transcript lines, comments and markers. Both flush after each result.
 */
#include "printers.h"

#include "console_text.h"
#include "efi_text.h"
#include "value_text.h"

#include <imagekit/description.h>
#include <imagekit/json_output.h>
#include <imagekit/text.h>
#include <pcdb_console/result_lines.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <ostream>
#include <sstream>
#include <string>
#include <variant>
#include <vector>

namespace pcdb::session {
namespace {

// Columns padded to their widest cell; headings (rows of one text) do not widen a column. The
// last column is never padded, so a long value does not push anything.
class Table {
 public:
  // The flags go by column index. Columns past the end of the vector are left-aligned.
  explicit Table(std::vector<bool> rightAligned) : rightAligned_(std::move(rightAligned)) {}
  // Headings keep their place among the rows but are printed without the indent, so an empty one
  // comes out as a blank line.
  void heading(std::string text) { rows_.push_back({true, std::move(text), {}}); }
  // Widths grow as rows arrive, so printing has to wait for the last row. Rows may differ in
  // length, and a new column starts at width 0.
  void row(std::vector<std::string> cells) {
    for (size_t i = 0; i < cells.size(); ++i) {
      if (widths_.size() <= i) widths_.push_back(0);
      widths_[i] = std::max(widths_[i], cells[i].size());
    }
    rows_.push_back({false, {}, std::move(cells)});
  }
  void print(std::ostream &out, const std::string &indent) const {
    for (const Row &row : rows_) {
      if (row.isHeading) {
        out << row.text << '\n';
        continue;
      }
      std::string line = indent;
      for (size_t i = 0; i < row.cells.size(); ++i) {
        const std::string &cell = row.cells[i];
        bool last = i + 1 == row.cells.size();
        // This subtraction cannot wrap below zero, because row() has already raised the column's
        // width to at least this cell's size.
        std::string padding(widths_[i] - cell.size(), ' ');
        bool right = i < rightAligned_.size() && rightAligned_[i];
        // Right alignment is tested first: in a column 5 wide, "42" becomes three spaces and "42",
        // and a right-aligned last column would be padded too. A left-aligned last cell gets no
        // trailing spaces.
        line += right ? padding + cell : (last ? cell : cell + padding);
        if (!last) line += "  ";
      }
      out << line << '\n';
    }
  }

 private:
  struct Row {
    bool isHeading;
    std::string text;
    std::vector<std::string> cells;
  };
  std::vector<bool> rightAligned_;
  std::vector<size_t> widths_;
  std::vector<Row> rows_;
};

constexpr size_t kListBytes = 16;  // bytes of a byte-list value that `list` shows

// For people only; the JSON records keep the empty string, so that a script need not know this
// wording.
std::string OrNone(const std::string &name) { return name.empty() ? "(no name)" : name; }

// A number as `get` shows it: as written in a description, with the decimal value beside hex.
std::string NumberWithDecimal(const std::string &text, const TokenValue &value) {
  // rfind with position 0 matches only at the very start, which makes it a prefix test. A number
  // 42 whose text is "0x2A" becomes "0x2A (42)", while text in another form is returned as it is.
  if (value.kind != TokenValue::Kind::Number || text.rfind("0x", 0) != 0) return text;
  return text + " (" + std::to_string(value.number) + ")";
}

// The value a write handed over, as a slot's value.
TokenValue WrittenValue(const SetResult &r) {
  // The kind starts as Number, so just the pointer case has to change it. A NULL buffer is not
  // told apart here; both callers test nullBuffer themselves.
  TokenValue value;
  if (r.type == EFI_PCD_TYPE_PTR) {
    value.kind = TokenValue::Kind::Bytes;
    value.bytes = r.bytes;
    return value;
  }
  // The bytes are little-endian, so folding starts from the last one: {0x34, 0x12} gives 0x12
  // first and then 0x1234. No bytes give 0. The decrement sits in the condition because an
  // unsigned index cannot go below zero to end the loop.
  for (size_t i = r.bytes.size(); i-- > 0;) value.number = value.number << 8 | r.bytes[i];
  return value;
}

// The print() overloads write to the buffer only. Each public method that prints must end with
// emit(), or its lines would wait and go out under whatever marker is set later.
class HumanPrinter : public Printer {
 public:
  explicit HumanPrinter(std::ostream &target) : target_(target) {}

  void command(std::string_view line) override {
    out_ << "> " << line << '\n';
    started_ = true;
    inComment_ = false;
    emit();
  }

  // A comment block opens with a blank line, so that a script's narration parts its transcript.
  void comment(std::string_view text) override {
    // The blank line comes only before the first comment of a block, and not at the very top of
    // the output. After a command, two comments in a row give one blank line and then both
    // comments.
    if (started_ && !inComment_) out_ << '\n';
    out_ << "# " << text << '\n';
    started_ = inComment_ = true;
    emit();
  }

  // Prints nothing itself; it only ends the comment block, so the next comment opens with a blank
  // line. Several blank lines in a script therefore show as one, and those before a command not at
  // all.
  void blankLine() override { inComment_ = false; }

  void result(const Result &result) override {
    started_ = true;
    inComment_ = false;
    std::visit([this](const auto &r) { print(r); }, result);
    emit();
  }

  // The marker is copied, so the caller's text need not outlive the call. It is printed just as
  // given, so a separator must be part of it.
  void callbackMarker(std::string_view marker) override { marker_ = marker; }

 private:
  // The lines printed so far go out, each after the marker of the callback printing them.
  void emit() {
    std::string text = buffer_.str();
    // Emptied before the lines go out, so that the next result starts from a clean buffer and
    // nothing is printed twice.
    buffer_.str("");
    for (size_t start = 0; start < text.size();) {
      size_t end = text.find('\n', start);
      // The piece includes its newline. Text that does not end in one still goes out whole, and an
      // empty line gets the marker as well.
      end = end == std::string::npos ? text.size() : end + 1;
      target_ << marker_ << std::string_view(text).substr(start, end - start);
      start = end;
    }
    target_.flush();
  }

  // The order of cells must match the title rows in the list printer. The number comes in as text
  // because plain tokens are shown in decimal while external numbers go through NumberText.
  static std::vector<std::string> Cells(std::string number, const TokenRow &token) {
    return {std::move(number), OrNone(token.name), TypeName(token.type), std::to_string(token.size),
            FormatTokenValue(token.value, token.type, kListBytes)};
  }

  void print(const ListResult &r) {
    // One table holds the plain tokens and all the spaces, so the columns line up from section to
    // section. The number and size columns are right-aligned.
    Table table({true, false, false, true, false});
    size_t external = 0;
    table.heading("Tokens by number: " + std::to_string(r.plain.size()));
    // The titles are an ordinary row, not a heading, so they count towards the widths and stand
    // over their columns.
    table.row({"TOKEN", "NAME", "TYPE", "SIZE", "VALUE"});
    for (const TokenRow &token : r.plain) table.row(Cells(std::to_string(token.number), token));
    for (const SpaceTokens &space : r.spaces) {
      external += space.tokens.size();
      table.heading("");
      table.heading("Token space " + (space.name.empty() ? std::string() : space.name + " ") + GuidText(space.guid) +
                    ", by external number: " + std::to_string(space.tokens.size()));
      table.row({"NUMBER", "NAME", "TYPE", "SIZE", "VALUE"});
      for (const TokenRow &token : space.tokens) table.row(Cells(NumberText(token.number), token));
    }
    table.print(out_, "  ");
    out_ << '\n'
         << imagekit::CountText(r.plain.size() + external, "token") << ": " << r.plain.size() << " by number, "
         << external << " in " << imagekit::CountText(r.spaces.size(), "token space") << '\n';
  }

  void print(const GetResult &r) {
    // The token as the user wrote it stands in when no name is known.
    const std::string &who = r.name.empty() ? r.token : r.name;
    out_ << ConsoleText([&](console::Writer &out) {
      // The host names the image a pointer's bytes lie in, where the board prints an address.
      console::PutGetLine(
          out, ConsoleWord(who), r.slot, r.slot == Slot::Typed, r.type, SlotValueOf(r.value),
          [&](console::Writer &w) { w.Put(ConsoleWord(r.member)); },
          [&](console::Writer &w) { w.Put(ConsoleWord(r.value.place)); });
    });
  }

  void print(const SetResult &r) {
    std::string who = r.name.empty() ? r.token : r.name;
    TokenValue value = WrittenValue(r);
    std::string shown = r.nullBuffer ? "NULL" : NumberWithDecimal(FormatTokenValue(value, r.type), value);
    // A size other than the value's own is said, as is a NULL size.
    if (r.type == EFI_PCD_TYPE_PTR && (!r.sizeGiven || *r.sizeGiven != r.bytes.size())) {
      shown += " with size " + (r.sizeGiven ? std::to_string(*r.sizeGiven) : std::string("NULL"));
    }
    // A write the slot refused stored nothing: said so before its status.
    out_ << "  " << who << " <- " << shown << "  " << (EFI_ERROR(r.status) ? "refused: " : "") << StatusName(r.status);
    if (r.sizeLeft) out_ << ", size " << *r.sizeLeft;
    out_ << "  (" << r.member << ")\n";
  }

  // The lines that the board's console prints alike are the console core's.
  void print(const InfoResult &r) {
    out_ << ConsoleText([&](console::Writer &out) {
      console::PutInfoLine(out, r.status, r.nullInfo, r.type, r.size, r.name ? r.name->c_str() : nullptr,
                           r.member.c_str(), r.bySpace);
    });
  }

  void print(const NextResult &r) {
    out_ << ConsoleText([&](console::Writer &out) {
      console::PutNextLine(out, r.status, r.nullCursor, r.space.has_value(), r.number, ConsoleWord(r.name));
    });
  }

  void print(const NextSpaceResult &r) {
    out_ << ConsoleText([&](console::Writer &out) {
      console::PutNextSpaceLine(out, r.status, r.nullCursor, r.space ? &*r.space : nullptr, ConsoleWord(r.name));
    });
  }

  void print(const SkuResult &r) {
    out_ << ConsoleText([&](console::Writer &out) {
      // Whether an id was asked for is passed apart from the id, so that a request for SKU 0 is
      // not mistaken for no request.
      console::PutSkuLine(out, r.requested.has_value(), r.requested.value_or(0), r.sku);
    });
  }

  void print(const WatchResult &r) {
    out_ << ConsoleText([&](console::Writer &out) {
      console::PutWatchLine(out, r.status, r.command == "watch", ConsoleWord(r.name.empty() ? r.token : r.name),
                            ConsoleWord(r.callback));
    });
  }

  void print(const VariablesResult &r) {
    // Without this case an empty store would print a lone row of titles.
    if (r.variables.empty()) {
      out_ << "  no variables\n";
      return;
    }
    Table table({false, false, false, true, false});
    table.row({"NAME", "GUID", "ATTRIBUTES", "SIZE", "DATA"});
    for (const VariableRow &v : r.variables) {
      table.row({Utf8FromUtf16(v.name), GuidText(v.guid), AttributesText(v.attributes), std::to_string(v.bytes.size()),
                 FormatByteList(v.bytes, kListBytes)});
    }
    table.print(out_, "  ");
  }

  void print(const VariableWriteResult &r) {
    out_ << "  " << (r.name.empty() ? "\"\"" : Utf8FromUtf16(r.name)) << " " << GuidText(r.guid);
    // The command's name decides the form: anything but "setvar" is shown as a deletion, without
    // data or attributes.
    if (r.command == "setvar") {
      out_ << " <- " << FormatByteList(r.bytes) << " (" << AttributesText(r.attributes) << ")";
    } else {
      out_ << " <- delete";
    }
    out_ << "  " << (EFI_ERROR(r.status) ? "refused: " : "") << StatusName(r.status) << "  (SetVariable)\n";
  }

  void print(const GuardsResult &r) {
    // No provider and a provider without requests are different answers; the second prints a count
    // of 0 and an empty table, which adds no lines.
    if (!r.providerInstalled) {
      out_ << "  no write-guard provider (boot with --guard)\n";
      return;
    }
    out_ << "  " << r.requests.size() << " write-guard request" << (r.requests.size() == 1 ? "" : "s") << '\n';
    Table table({false, false});
    for (const auto &[name, guid] : r.requests) table.row({Utf8FromUtf16(name), GuidText(guid)});
    table.print(out_, "    ");
  }

  void print(const LockResult &r) {
    out_ << "  write guards locked: " << r.requests << " request" << (r.requests == 1 ? "" : "s")
         << " enforced, SetVariable answers EFI_WRITE_PROTECTED for their variables\n";
  }

  void print(const HelpResult &r) {
    if (r.one) {
      // With `one` set the list must hold its entry, since front() of an empty vector is
      // undefined.
      const HelpRow &row = r.commands.front();
      out_ << "  " << row.synopsis << "\n    " << row.help << "\n  example:\n    " << row.example << '\n';
      // The legends are chosen by looking for the placeholder in the synopsis, so a new command
      // gets them by spelling its arguments TOKEN or VALUE in capitals.
      if (row.synopsis.find("TOKEN") != std::string::npos) {
        out_ << "  TOKEN: a token number, SPACE.NAME, NAME, GUID:NUMBER, SPACENAME:NUMBER or null:NUMBER\n";
      }
      if (row.synopsis.find("VALUE") != std::string::npos) {
        out_ << "  VALUE: 42, 0x2A, true, false, \"ascii\", L\"utf16\", {0x01, 0x02}, a GUID, UINT32{1, 2}, null\n";
      }
      return;
    }
    Table table({false, false});
    for (const HelpRow &row : r.commands) table.row({row.synopsis, row.help});
    table.print(out_, "  ");
    out_ << "  TOKEN: a token number, SPACE.NAME, NAME, GUID:NUMBER, SPACENAME:NUMBER or null:NUMBER\n"
            "  VALUE: 42, 0x2A, true, false, \"ascii\", L\"utf16\", {0x01, 0x02}, a GUID, UINT32{1, 2}, null\n";
  }

  void print(const CallbackEvent &r) {
    out_ << ConsoleText([&](console::Writer &out) {
      console::PutCallbackLine(out, r.callback.c_str(), r.name.c_str(), r.guid ? &*r.guid : nullptr, r.token, r.size,
                               r.bytes.data(), r.bytes.size());
    });
    // The overwritten bytes belong on the callback's own line, so the newline is written here,
    // after them.
    if (!r.overwritten.empty()) out_ << ", overwrote " << FormatByteList(r.overwritten);
    out_ << '\n';
  }

  std::ostream &target_;
  std::ostringstream buffer_;
  // The overloads print through this name, which keeps them from writing to the target without a
  // marker. It must be declared after the buffer it refers to.
  std::ostream &out_ = buffer_;
  std::string marker_;
  bool started_ = false;
  bool inComment_ = false;
};

using Json = nlohmann::ordered_json;

// The key stays in the record with a null, so a script can tell a NULL GUID from a field that does
// not apply.
Json GuidOrNull(const std::optional<EFI_GUID> &guid) { return guid ? Json(GuidText(*guid)) : Json(nullptr); }

// A value the way dump writes one: "value" as a description writes it (a string, so that no
// 64-bit value loses digits in a JSON tool), "bytes" its little-endian bytes in hex; both null
// for a NULL pointer.
void AddValue(Json &j, const TokenValue &value, EFI_PCD_TYPE type) {
  switch (value.kind) {
    case TokenValue::Kind::Number: {
      // A number read under the pointer type has no width of its own, so it is written as 8 bytes
      // and formatted below as a 64-bit value.
      std::vector<uint8_t> bytes(type == EFI_PCD_TYPE_PTR ? 8 : imagekit::ValueWidth(ValueTypeOf(type)));
      // Lowest byte first: 0x1234 in a 2-byte type gives 0x34, 0x12. This is the reverse of the
      // folding in WrittenValue().
      for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = uint8_t(value.number >> (8 * i));
      j["value"] = imagekit::FormatValueText(bytes, ValueTypeOf(type == EFI_PCD_TYPE_PTR ? EFI_PCD_TYPE_64 : type));
      j["bytes"] = imagekit::HexDigits(bytes);
      return;
    }
    case TokenValue::Kind::Bytes:
      j["value"] = imagekit::FormatValueText(value.bytes, imagekit::ValueType::Pointer);
      j["bytes"] = imagekit::HexDigits(value.bytes);
      return;
    // The other kinds return from their case; this one leaves the switch to reach the two nulls
    // below.
    case TokenValue::Kind::NullPointer:
      break;
  }
  j["value"] = nullptr;
  j["bytes"] = nullptr;
}

// `space` is null for a plain token. The key then tells the two apart: "token" holds a token
// number, "number" an external number that means something only together with "space".
Json TokenJson(const TokenRow &token, const SpaceTokens *space) {
  Json j;
  if (space) {
    j["space"] = GuidText(space->guid);
    j["spaceName"] = space->name;
    j["number"] = imagekit::JsonInteger(token.number);
  } else {
    j["token"] = imagekit::JsonInteger(token.number);
  }
  j["name"] = token.name;
  j["type"] = TypeName(token.type);
  j["size"] = imagekit::JsonInteger(token.size);
  AddValue(j, token.value, token.type);
  return j;
}

// Callback markers fall to the base class, which ignores them. A script knows callback output by
// its "event" key, which stands where other records have "command".
class JsonPrinter : public Printer {
 public:
  explicit JsonPrinter(std::ostream &out) : out_(out) {}

  void command(std::string_view) override {}
  void comment(std::string_view) override {}
  void blankLine() override {}

  void result(const Result &result) override {
    Json j{{"version", imagekit::kJsonVersion}};
    // update() adds the record's keys after "version", and ordered_json keeps them in the order
    // written. A record must not have a "version" key of its own, as it would replace this one.
    j.update(std::visit([](const auto &r) { return json(r); }, result));
    out_ << imagekit::JsonText(j) << '\n';
    out_.flush();
  }

 private:
  static Json json(const ListResult &r) {
    // Made an array from the start: a default Json is null, and an empty list would be written as
    // null instead of []. The other lists here do the same.
    Json tokens = Json::array();
    for (const TokenRow &token : r.plain) tokens.push_back(TokenJson(token, nullptr));
    for (const SpaceTokens &space : r.spaces) {
      for (const TokenRow &token : space.tokens) tokens.push_back(TokenJson(token, &space));
    }
    Json spaces = Json::array();
    // The tokens of all spaces share one flat array, so this list is what still shows a space that
    // has no tokens.
    for (const SpaceTokens &space : r.spaces) spaces.push_back({{"guid", GuidText(space.guid)}, {"name", space.name}});
    return {{"command", "list"}, {"tokens", tokens}, {"spaces", spaces}};
  }

  static Json json(const GetResult &r) {
    Json j{{"command", r.command}, {"token", r.token}, {"name", r.name}, {"slot", r.member}};
    // A size query has only a number to report, so the record ends here without type, value or
    // bytes.
    if (r.slot == Slot::Size) {
      j["size"] = imagekit::JsonInteger(r.value.number);
      return j;
    }
    j["type"] = TypeName(r.type);
    AddValue(j, r.value, r.type);
    // A NULL pointer gets neither size nor place; its "value" and "bytes" are null instead.
    if (r.value.kind == TokenValue::Kind::Bytes) {
      j["size"] = r.value.bytes.size();
      j["place"] = r.value.place;
    }
    return j;
  }

  static Json json(const SetResult &r) {
    Json j{
        {"command", r.command}, {"token", r.token}, {"name", r.name}, {"slot", r.member}, {"type", TypeName(r.type)}};
    // WrittenValue() would turn a NULL buffer into an empty byte list, so the null value is built
    // here to keep the two apart.
    if (r.nullBuffer) {
      AddValue(j, TokenValue{TokenValue::Kind::NullPointer, 0, {}, {}}, r.type);
    } else {
      AddValue(j, WrittenValue(r), r.type);
    }
    j["status"] = StatusName(r.status);
    j["refused"] = EFI_ERROR(r.status);
    if (r.type == EFI_PCD_TYPE_PTR) {
      j["sizeGiven"] = r.sizeGiven ? imagekit::JsonInteger(*r.sizeGiven) : Json(nullptr);
      j["size"] = r.sizeLeft ? imagekit::JsonInteger(*r.sizeLeft) : Json(nullptr);
    }
    return j;
  }

  static Json json(const InfoResult &r) {
    Json j{{"command", "info"}, {"token", r.token}, {"slot", r.member}, {"status", StatusName(r.status)}};
    // Without a successful answer these fields still hold their defaults, an 8-bit type and size
    // 0, which would read like real data.
    if (r.status == EFI_SUCCESS && !r.nullInfo) {
      j["type"] = TypeName(r.type);
      j["size"] = imagekit::JsonInteger(r.size);
      j["name"] = r.name ? Json(*r.name) : Json(nullptr);
    }
    return j;
  }

  static Json json(const NextResult &r) {
    Json j{{"command", "next"},
           {"space", GuidOrNull(r.space)},
           {"from", r.nullCursor ? Json(nullptr) : imagekit::JsonInteger(r.from)},
           {"status", StatusName(r.status)},
           {"token", r.nullCursor ? Json(nullptr) : imagekit::JsonInteger(r.number)}};
    // "token" above shows the cursor even after a failed walk, but a name is given only on
    // success, and is empty when the token has none.
    if (r.status == EFI_SUCCESS) j["name"] = r.name;
    return j;
  }

  static Json json(const NextSpaceResult &r) {
    Json j{{"command", "nextspace"},
           {"from", GuidOrNull(r.from)},
           {"status", StatusName(r.status)},
           {"space", GuidOrNull(r.space)}};
    // The name depends on whether the walk left a space in the cursor, not on the status.
    if (r.space) j["name"] = r.name;
    return j;
  }

  static Json json(const SkuResult &r) {
    Json j{{"command", r.command}};
    if (r.requested) j["requested"] = imagekit::JsonInteger(*r.requested);
    j["sku"] = imagekit::JsonInteger(r.sku);
    return j;
  }

  static Json json(const WatchResult &r) {
    return {{"command", r.command},
            {"token", r.token},
            {"name", r.name},
            {"callback", r.callback},
            {"status", StatusName(r.status)}};
  }

  static Json json(const VariablesResult &r) {
    Json variables = Json::array();
    for (const VariableRow &v : r.variables) {
      // Scripts get the data in full and the attributes as a number, where the text table shortens
      // the one and spells out the other.
      variables.push_back({{"name", Utf8FromUtf16(v.name)},
                           {"guid", GuidText(v.guid)},
                           {"attributes", v.attributes},
                           {"size", v.bytes.size()},
                           {"bytes", imagekit::HexDigits(v.bytes)}});
    }
    return {{"command", "vars"}, {"variables", variables}};
  }

  static Json json(const VariableWriteResult &r) {
    Json j{{"command", r.command}, {"name", Utf8FromUtf16(r.name)}, {"guid", GuidText(r.guid)}};
    if (r.command == "setvar") {
      j["attributes"] = r.attributes;
      j["size"] = r.bytes.size();
      j["bytes"] = imagekit::HexDigits(r.bytes);
    }
    j["status"] = StatusName(r.status);
    j["refused"] = EFI_ERROR(r.status);
    return j;
  }

  static Json json(const GuardsResult &r) {
    Json requests = Json::array();
    for (const auto &[name, guid] : r.requests)
      requests.push_back({{"name", Utf8FromUtf16(name)}, {"guid", GuidText(guid)}});
    return {{"command", "guards"}, {"provider", r.providerInstalled}, {"requests", requests}};
  }

  static Json json(const LockResult &r) { return {{"command", "lock"}, {"requests", r.requests}}; }

  // `one` is not written: help for a single command is simply a list with one entry.
  static Json json(const HelpResult &r) {
    Json commands = Json::array();
    for (const HelpRow &row : r.commands) {
      commands.push_back({{"synopsis", row.synopsis}, {"help", row.help}, {"example", row.example}});
    }
    return {{"command", "help"}, {"commands", commands}};
  }

  static Json json(const CallbackEvent &r) {
    Json j{{"event", "callback"},
           {"callback", r.callback},
           {"name", r.name},
           {"guid", GuidOrNull(r.guid)},
           {"token", imagekit::JsonInteger(r.token)},
           {"size", imagekit::JsonInteger(r.size)},
           {"bytes", imagekit::HexDigits(r.bytes)}};
    // Present only when the callback wrote over the buffer, so the key itself tells a script that
    // it happened.
    if (!r.overwritten.empty()) j["overwritten"] = imagekit::HexDigits(r.overwritten);
    return j;
  }

  std::ostream &out_;
};

}  // namespace

// Both printers keep a reference to the stream, which must outlive them.
std::unique_ptr<Printer> MakeHumanPrinter(std::ostream &out) { return std::make_unique<HumanPrinter>(out); }
std::unique_ptr<Printer> MakeJsonPrinter(std::ostream &out) { return std::make_unique<JsonPrinter>(out); }

}  // namespace pcdb::session
