// pcdb diff, run as a subprocess: each kind of change alone, both matchings, a description
// against its own images, the text table, the JSON document and the exit statuses.
#include "json_schema.h"
#include "pcdb_cli.h"

#include <imagekit/firmware_volume.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using pcdbtest::CliRun;
using pcdbtest::ReadFile;
using pcdbtest::RunPcdb;
using pcdbtest::WriteFile;
using ::testing::HasSubstr;

// Token numbers: PEI 1 Cores (per SKU), 2 Serial (VPD); DXE 3 Label (string), 4 Mac (bytes),
// 5 Timeout (external 0x20), 6 Setup (external 0x21, HII).
const char *const kBase = R"({
  "skus": [0, 7],
  "activeSku": 7,
  "spaces": {"gBoard": "d67805de-353e-4a92-ae17-61986897eca5", "gVendor": "8c1759a2-19c5-483a-be52-2ae34dd7cac2"},
  "tokens": [
    {"name": "Cores", "space": "gBoard", "phase": "PEI", "type": "UINT16", "skuValues": {"0": 4, "7": 8}},
    {"name": "Serial", "space": "gBoard", "phase": "PEI", "type": "VOID*", "maxSize": 8, "storage": "vpd",
     "vpdOffset": "0x10", "value": "\"SN-1\""},
    {"name": "Label", "space": "gBoard", "phase": "DXE", "type": "VOID*", "maxSize": 12, "storage": "string",
     "value": "L\"Board\""},
    {"name": "Mac", "space": "gBoard", "phase": "DXE", "type": "VOID*", "maxSize": 8,
     "value": "{0x02, 0x00, 0x00, 0x12, 0x34, 0x56}"},
    {"name": "Timeout", "space": "gBoard", "phase": "DXE", "externalNumber": "0x20", "type": "UINT32", "value": 5},
    {"name": "Setup", "space": "gBoard", "phase": "DXE", "externalNumber": "0x21", "type": "UINT8", "storage": "hii",
     "variable": {"name": "Setup", "guid": "gVendor", "offset": 2, "attributes": 7}, "value": 1}
  ]
})";

// The GUID text that kBase gives for gBoard, so the two have to stay the same. Expected rows use
// it where the report shows a GUID and not a space name: in the variableGuid column and in token
// names when the matching goes by numbers.
const std::string kBoardGuid = "d67805de-353e-4a92-ae17-61986897eca5";

// One line of the table, cell by cell: CHANGE, TOKEN, FIELD, SKU, A, B.
using Row = std::vector<std::string>;

// Cuts trailing blanks, which are the table's padding, and leaves leading ones. A cell that starts
// right of its heading therefore keeps its blanks and fails the comparison.
std::string Trim(std::string text) {
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

// The text output taken apart: the first line, the notes, the table's rows cut at the columns of
// its heading (so a cell that does not start under its heading shows up as a wrong cell), and the
// summary line.
struct TextReport {
  std::string title;
  std::vector<std::string> notes;
  // Stays empty when the output has no table, as for a run that finds no differences.
  std::vector<Row> rows;
  std::string summary;
};

TextReport ParseText(const std::string &out) {
  TextReport report;
  std::istringstream in(out);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  // Title and summary are two separate lines. With one line, front() and back() would be the same
  // line, and with none they would have nothing to refer to.
  if (lines.size() < 2) {
    ADD_FAILURE() << "too few lines: " << out;
    return report;
  }
  report.title = lines.front();
  report.summary = lines.back();
  size_t i = 1;
  // The bound i + 1 < lines.size() keeps the summary from being read as a note or a row. rfind
  // with position 0 tests for a prefix, and substr(6) drops the six characters of "note: ".
  for (; i + 1 < lines.size() && lines[i].rfind("note: ", 0) == 0; ++i) report.notes.push_back(lines[i].substr(6));
  // The index has reached the summary, so there is no table: the rows stay empty and no heading is
  // looked for.
  if (i + 1 == lines.size()) return report;
  const std::string &heading = lines[i];
  std::vector<size_t> columns;
  for (const char *name : {"CHANGE", "TOKEN", "FIELD", "SKU", "A", "B"}) {
    // The blanks around the name make it match as a whole word, since a bare "A" would already be
    // found inside "CHANGE". B ends the heading and has no blank after it.
    size_t at = heading.find(std::string(" ") + name + (std::string(name) == "B" ? "" : " "));
    // CHANGE opens the line and has no blank before it, so it is searched for as it is. For the
    // others the match begins at the blank, and the column is one further on.
    columns.push_back(std::string(name) == "CHANGE" ? heading.find(name) : at + 1);
  }
  EXPECT_EQ(columns.front(), 0u) << heading;
  // Steps over the heading first, then stops short of the summary line.
  for (++i; i + 1 < lines.size(); ++i) {
    Row row;
    for (size_t c = 0; c < columns.size(); ++c) {
      const std::string &line = lines[i];
      // A cell runs up to the start of the next column. The last column, B, has none after it and
      // takes the rest of the line, however long its value is.
      size_t end = c + 1 < columns.size() ? columns[c + 1] : std::string::npos;
      // A line may end before its last columns, and substr would throw for a start beyond the end,
      // so such a cell is read as empty.
      std::string cell =
          columns[c] < line.size() ? line.substr(columns[c], end == std::string::npos ? end : end - columns[c]) : "";
      // The gap before the next column is blank: a longer cell would have widened its column.
      if (end != std::string::npos && end <= line.size()) {
        EXPECT_EQ(line[end - 1], ' ') << line;
      }
      row.push_back(Trim(cell));
    }
    report.rows.push_back(row);
  }
  return report;
}

// The same changes as the JSON document lists them, one row per byte run as the table shows them.
std::vector<Row> JsonRows(const Json &document) {
  // RunBoth compares this list with the parsed table as a whole, so the order of the changes and
  // of the byte runs counts as well as their text.
  std::vector<Row> rows;
  // The table writes offsets, attributes and external numbers in hex, other counts in decimal, the
  // SKU list as "0, 7".
  auto text = [](const std::string &field, const Json &value) -> std::string {
    // The table shows a dash where a side has nothing to give, such as side A of an added token.
    if (value.is_null()) return "-";
    // Strings pass through unchanged. Token values depend on this: a number in the field "value"
    // would be dumped in decimal below, while the table shows 16 as 0x10, so the document has to
    // carry that text itself.
    if (value.is_string()) return value.get<std::string>();
    if (value.is_boolean()) return value ? "true" : "false";
    if (value.is_array()) {
      std::string list;
      for (const Json &id : value) list += (list.empty() ? "" : ", ") + id.dump();
      return list;
    }
    if (field == "vpdOffset" || field == "variableOffset" || field == "variableAttributes" ||
        field == "externalNumber") {
      std::ostringstream hex;
      // The uppercase flag affects the digits alone, as the "0x" is written as text: 237 becomes
      // 0xED.
      hex << "0x" << std::uppercase << std::hex << value.get<uint64_t>();
      return hex.str();
    }
    return value.dump();
  };
  // Three cases: null for a field that does not depend on the SKU gives an empty cell, "all" gives
  // a star, and a number gives the SKU id itself.
  auto sku = [](const Json &value) -> std::string {
    if (value.is_null()) return "";
    if (value == "all") return "*";
    return value.dump();
  };
  for (const Json &change : document.at("changes")) {
    // A change with a null token belongs to the description as a whole, such as its SKU list, and
    // the table puts "(platform)" in the token column.
    Row row = {change.at("change"), change.at("token").is_null() ? "(platform)" : change.at("token").get<std::string>(),
               change.at("field"), sku(change.at("sku"))};
    // Changes without byte runs give exactly one row, with both sides taken from "a" and "b".
    if (!change.contains("bytes")) {
      row.push_back(text(change.at("field"), change.at("a")));
      row.push_back(text(change.at("field"), change.at("b")));
      rows.push_back(row);
      continue;
    }
    // A buffer change gives one row per run, and the rows share their first four cells. Two runs
    // of one token are thus two rows, though the summary line counts one changed token.
    for (const Json &run : change.at("bytes")) {
      // "+0x4: {0x34, 0x56}" from {"offset": 4, "a": "3456"}.
      auto bytes = [&](std::string hex) {
        // The parameter is a copy, so the document keeps its own digits. The cast to unsigned char
        // on the way in is needed because toupper is undefined for negative values other than EOF.
        std::transform(hex.begin(), hex.end(), hex.begin(),
                       [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
        std::ostringstream offset;
        offset << std::uppercase << std::hex << run.at("offset").get<size_t>();
        std::string shown = "+0x" + offset.str() + ": {";
        // Takes two digits per byte and puts the comma before each byte but the first. An empty
        // string skips the loop and gives "{}", which is how a side that ends before the run is
        // shown, as in "+0x6: {}".
        for (size_t k = 0; k < hex.size(); k += 2) shown += (k ? ", 0x" : "0x") + hex.substr(k, 2);
        return shown + "}";
      };
      Row copy = row;
      copy.push_back(bytes(run.at("a")));
      copy.push_back(bytes(run.at("b")));
      rows.push_back(copy);
    }
  }
  return rows;
}

class Diff : public ::testing::Test {
 protected:
  // Runs before each test body, so Path and the helpers built on it can rely on dir_ being set.
  void SetUp() override { dir_ = pcdbtest::TemporaryDirectory(); }

  std::string Path(const std::string &name) const { return (fs::path(dir_) / name).string(); }

  // Writes a description into the test's directory; returns its path.
  std::string Describe(const std::string &name, const Json &description) const {
    return WriteFile(Path(name), description.dump(2));
  }

  // Compiles a description into DIR; returns the image options of side `letter` for them.
  std::vector<std::string> Compile(const std::string &description, const std::string &directory, char letter) const {
    // A failed compile is recorded here but does not stop the test, so later failures about
    // unreadable images may stem from this one.
    CliRun compiled = RunPcdb({"compile", description, "-o", Path(directory)});
    EXPECT_EQ(compiled.exitStatus, 0) << compiled.err;
    std::string prefix = std::string("--") + letter + "-";
    // The result alternates option and path, and the tests index into it: 1 is the PEI image, 3
    // the DXE image and 5 the VPD region. Keep this order when adding options.
    std::vector<std::string> options = {prefix + "pei", Path(directory + "/pei.bin"), prefix + "dxe",
                                        Path(directory + "/dxe.bin")};
    // The VPD pair comes last and is there only if the compiler wrote the file. Index 5 is
    // therefore valid only for a description that yields a VPD region, as kBase does through its
    // Serial token.
    if (fs::exists(Path(directory + "/vpd.bin")))
      options.insert(options.end(), {prefix + "vpd", Path(directory + "/vpd.bin")});
    return options;
  }

  // Runs pcdb diff with and without --json; checks that both say the same and that the exit status is
  // as expected; returns the text report.
  TextReport RunBoth(const std::vector<std::string> &arguments, int status) const {
    // The two runs differ in nothing but the trailing --json, so any disagreement between the
    // reports comes from the output form. Callers pass the arguments without "diff" itself.
    std::vector<std::string> diff = {"diff"};
    diff.insert(diff.end(), arguments.begin(), arguments.end());
    CliRun text = RunPcdb(diff);
    EXPECT_EQ(text.exitStatus, status) << text.out << text.err;
    EXPECT_EQ(text.err, "");
    diff.push_back("--json");
    CliRun json = RunPcdb(diff);
    EXPECT_EQ(json.exitStatus, status) << json.err;
    TextReport report = ParseText(text.out);
    // The third argument turns exceptions off: bad input gives a discarded value, which is tested
    // next, so the raw output can be shown in the failure message.
    Json document = Json::parse(json.out, nullptr, false);
    if (document.is_discarded()) {
      ADD_FAILURE() << "not JSON: " << json.out;
      return report;
    }
    EXPECT_EQ(pcdbtest::SchemaViolations("diff", json.out), "");
    EXPECT_EQ(document.at("version"), 1);
    EXPECT_EQ(JsonRows(document), report.rows);
    // Ties the flag in the document to the exit status: 1 means that differences were found and 0
    // that there are none. Errors exit with 2 and are tested without this helper.
    EXPECT_EQ(document.at("summary").at("differences"), status == 1);
    EXPECT_EQ(document.at("notes").get<std::vector<std::string>>(), report.notes);
    // The text title has no separate field for the matching, so the words "SPACE.NAME" stand for
    // it. Both sides of the comparison are booleans, and so matching by numbers is checked too:
    // there the words must be absent.
    EXPECT_EQ(document.at("matching") == "names", report.title.find("SPACE.NAME") != std::string::npos) << report.title;
    return report;
  }

  std::string dir_;
};

// Parses anew on each call, so a test can edit the result freely without changing what the next
// call returns.
Json Base() { return Json::parse(kBase); }

TEST_F(Diff, ReportsEachKindOfChangeAloneInTextAndJson) {
  struct Case {
    const char *what;
    std::function<void(Json &)> change;  // turns the base into side B
    // An empty list also means that exit status 0 is expected, and any row means 1.
    std::vector<Row> rows;
    std::string summary;
    std::vector<std::string> extra = {};  // more options
  };
  // Returns a reference into the description, so that an edit through it changes side B in place.
  // A misspelt name throws, which fails the test instead of leaving side B unchanged.
  auto token = [](Json &d, const char *name) -> Json & {
    for (Json &t : d["tokens"])
      if (t["name"] == name) return t;
    throw std::logic_error(name);
  };
  // Holds for edits that keep the six tokens of kBase. The cases that add or remove one write out
  // their own counts.
  const std::string same = "(6 tokens in A, 6 in B)";
  // The two Mac cases pin how byte runs are joined. Differences at offsets 1 and 4 have two equal
  // bytes between them and form one run of four bytes. Differences at 0 and from 6 on have five
  // equal bytes between them and stay two runs. Several cases pass --no-layout to keep moved
  // numbers and image offsets out of the expected rows; the last case leaves it out and lists such
  // rows.
  const Case cases[] = {
      {"one SKU's value",
       [&](Json &d) { token(d, "Cores")["skuValues"]["7"] = 16; },
       {{"changed", "gBoard.Cores", "value", "7", "8", "0x10"}},
       "1 changed, 0 added, 0 removed, platform unchanged " + same},
      {"the value every SKU reads",
       [&](Json &d) { token(d, "Timeout")["value"] = 9; },
       {{"changed", "gBoard.Timeout", "value", "*", "5", "9"}},
       "1 changed, 0 added, 0 removed, platform unchanged " + same},
      {"a string",
       [&](Json &d) { token(d, "Label")["value"] = "L\"Boar\""; },
       {{"changed", "gBoard.Label", "value", "*", "L\"Board\"", "L\"Boar\""}},
       "1 changed, 0 added, 0 removed, platform unchanged " + same},
      {"bytes of a buffer, in two runs and a longer tail",
       [&](Json &d) { token(d, "Mac")["value"] = "{0x09, 0x00, 0x00, 0x12, 0x34, 0x56, 0x00, 0x01}"; },
       {{"changed", "gBoard.Mac", "value", "*", "+0x0: {0x02}", "+0x0: {0x09}"},
        {"changed", "gBoard.Mac", "value", "*", "+0x6: {}", "+0x6: {0x00, 0x01}"}},
       "1 changed, 0 added, 0 removed, platform unchanged " + same},
      {"bytes close together in one run",
       [&](Json &d) { token(d, "Mac")["value"] = "{0x02, 0x01, 0x00, 0x12, 0x35, 0x56}"; },
       {{"changed", "gBoard.Mac", "value", "*", "+0x1: {0x00, 0x00, 0x12, 0x34}", "+0x1: {0x01, 0x00, 0x12, 0x35}"}},
       "1 changed, 0 added, 0 removed, platform unchanged " + same},
      {"a VPD value",
       [&](Json &d) { token(d, "Serial")["value"] = "\"SN-2\""; },
       {{"changed", "gBoard.Serial", "value", "*", "\"SN-1\"", "\"SN-2\""}},
       "1 changed, 0 added, 0 removed, platform unchanged " + same},
      {"the type, its value reading the same",
       [&](Json &d) { token(d, "Timeout")["type"] = "UINT64"; },
       {{"changed", "gBoard.Timeout", "type", "", "UINT32", "UINT64"}},
       "1 changed, 0 added, 0 removed, platform unchanged " + same,
       {"--no-layout"}},
      {"the maximum size",
       [&](Json &d) { token(d, "Label")["maxSize"] = 16; },
       {{"changed", "gBoard.Label", "maxSize", "", "12", "16"}},
       "1 changed, 0 added, 0 removed, platform unchanged " + same,
       {"--no-layout"}},
      {"the storage",
       [&](Json &d) {
         token(d, "Serial")["storage"] = "string";
         token(d, "Serial").erase("vpdOffset");
       },
       // The VPD value's zero padding to maxSize is the storage's, not the value's.
       {{"changed", "gBoard.Serial", "storage", "", "vpd", "string"},
        {"changed", "gBoard.Serial", "where", "*", "vpd+0x10", "-"}},
       "1 changed, 0 added, 0 removed, platform unchanged " + same,
       {"--no-layout"}},
      {"the VPD offset",
       [&](Json &d) { token(d, "Serial")["vpdOffset"] = "0x20"; },
       {{"changed", "gBoard.Serial", "vpdOffset", "*", "0x10", "0x20"}},
       "1 changed, 0 added, 0 removed, platform unchanged " + same},
      {"the variable's name",
       [&](Json &d) { token(d, "Setup")["variable"]["name"] = "Setup2"; },
       {{"changed", "gBoard.Setup", "variableName", "*", "Setup", "Setup2"}},
       "1 changed, 0 added, 0 removed, platform unchanged " + same,
       {"--no-layout"}},
      {"the variable's GUID",
       [&](Json &d) { token(d, "Setup")["variable"]["guid"] = "gBoard"; },
       {{"changed", "gBoard.Setup", "variableGuid", "*", "8c1759a2-19c5-483a-be52-2ae34dd7cac2", kBoardGuid}},
       "1 changed, 0 added, 0 removed, platform unchanged " + same,
       {"--no-layout"}},
      {"the variable's offset",
       [&](Json &d) { token(d, "Setup")["variable"]["offset"] = 4; },
       {{"changed", "gBoard.Setup", "variableOffset", "*", "0x2", "0x4"}},
       "1 changed, 0 added, 0 removed, platform unchanged " + same},
      {"the variable's attributes",
       [&](Json &d) { token(d, "Setup")["variable"]["attributes"] = 3; },
       {{"changed", "gBoard.Setup", "variableAttributes", "*", "0x7", "0x3"}},
       "1 changed, 0 added, 0 removed, platform unchanged " + same},
      {"the read-only flag",
       [&](Json &d) { token(d, "Setup")["variable"]["readOnly"] = true; },
       {{"changed", "gBoard.Setup", "readOnly", "*", "false", "true"}},
       "1 changed, 0 added, 0 removed, platform unchanged " + same},
      {"the phase",
       [&](Json &d) { token(d, "Timeout")["phase"] = "PEI"; },
       {{"changed", "gBoard.Timeout", "phase", "", "DXE", "PEI"}},
       "1 changed, 0 added, 0 removed, platform unchanged " + same,
       {"--no-layout"}},
      {"the external number",
       [&](Json &d) { token(d, "Timeout")["externalNumber"] = "0x30"; },
       {{"changed", "gBoard.Timeout", "externalNumber", "", "0x20", "0x30"}},
       "1 changed, 0 added, 0 removed, platform unchanged " + same},
      {"one value becoming one per SKU",
       [&](Json &d) {
         Json &t = token(d, "Timeout");
         t.erase("value");
         // SKU 0 keeps the old value 5, so the one value row is for SKU 7, which read 5 before and
         // reads 6 now. A braced list of pairs that start with a string becomes a JSON object.
         t["skuValues"] = {{"0", 5}, {"7", 6}};
       },
       {{"changed", "gBoard.Timeout", "perSku", "", "false", "true"},
        {"changed", "gBoard.Timeout", "value", "7", "5", "6"}},
       "1 changed, 0 added, 0 removed, platform unchanged " + same,
       {"--no-layout"}},
      {"an added token",
       [&](Json &d) {
         d["tokens"].push_back({{"name", "Fan"},
                                {"space", "gVendor"},
                                {"phase", "DXE"},
                                {"externalNumber", 1},
                                {"type", "BOOLEAN"},
                                {"value", true}});
       },
       {{"added", "gVendor.Fan", "token", "", "-", "DXE BOOLEAN data = true"}},
       "0 changed, 1 added, 0 removed, platform unchanged (6 tokens in A, 7 in B)",
       {"--no-layout"}},
      {"a removed token",
       [&](Json &d) { d["tokens"].erase(0); },
       {{"removed", "gBoard.Cores", "token", "", "PEI UINT16 data; SKU 0 = 4; SKU 7 = 8", "-"}},
       "0 changed, 0 added, 1 removed, platform unchanged (6 tokens in A, 5 in B)",
       {"--no-layout"}},
      {"the SKU list",
       [&](Json &d) {
         // A braced list of plain numbers becomes a JSON array. No token has a value for SKU 9, so
         // the list itself is the one change expected.
         d["skus"] = {0, 7, 9};
       },
       {{"changed", "(platform)", "skus", "", "0, 7", "0, 7, 9"}},
       "0 changed, 0 added, 0 removed, platform changed " + same,
       {"--no-layout"}},
      {"the active SKU",
       [&](Json &d) { d["activeSku"] = 0; },
       {{"changed", "(platform)", "activeSku", "", "7", "0"}},
       "0 changed, 0 added, 0 removed, platform changed " + same},
      {"another SKU's value left out by --sku",
       [&](Json &d) { token(d, "Cores")["skuValues"]["0"] = 5; },
       {},
       "no differences " + same,
       {"--sku", "7"}},
      {"a SKU that one side lists, without a value of its own, reads SKU 0's",
       [&](Json &d) {
         d["skus"] = {0, 7, 3};
         // SKU 3 has no value in either description, so each side falls back to SKU 0's: 4 in A
         // and 5 in B. Without this edit both would read 4 and there would be no value row.
         token(d, "Cores")["skuValues"]["0"] = 5;
       },
       // The longer SKU list moves the DXE values after it.
       {{"changed", "(platform)", "skus", "", "0, 7", "0, 7, 3"},
        {"changed", "gBoard.Cores", "value", "3", "4", "5"},
        {"changed", "gBoard.Label", "imageOffset", "*", "DXE+0xED", "DXE+0xF5"}},
       "2 changed, 0 added, 0 removed, platform changed " + same,
       {"--sku", "3"}},
      {"added tokens moving numbers and offsets",
       [&](Json &d) {
         // Early has no external number and is in PEI, so it takes number 3 after Cores and
         // Serial, and the DXE tokens move from 3 to 6 up to 4 to 7. Its data also shifts both
         // Cores values by 4 bytes, 0x58 to 0x5C and 0x5A to 0x5E. The summary counts tokens and
         // not rows: Cores has two rows but adds one to the 5 changed.
         d["tokens"].push_back(
             {{"name", "Early"}, {"space", "gBoard"}, {"phase", "PEI"}, {"type", "UINT8"}, {"value", 1}});
       },
       {{"changed", "gBoard.Cores", "imageOffset", "0", "PEI+0x58", "PEI+0x5C"},
        {"changed", "gBoard.Cores", "imageOffset", "7", "PEI+0x5A", "PEI+0x5E"},
        {"changed", "gBoard.Label", "number", "", "3", "4"},
        {"changed", "gBoard.Mac", "number", "", "4", "5"},
        {"changed", "gBoard.Timeout", "number", "", "5", "6"},
        {"changed", "gBoard.Setup", "number", "", "6", "7"},
        {"added", "gBoard.Early", "token", "", "-", "PEI UINT8 data = 1"}},
       "5 changed, 1 added, 0 removed, platform unchanged (6 tokens in A, 7 in B)"},
  };
  std::string a = Describe("a.json", Base());
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    // Starts from the base again for each case, so that edits do not add up. The file b.json is
    // overwritten each time, while a.json is written once before the loop.
    Json changed = Base();
    c.change(changed);
    std::string b = Describe("b.json", changed);
    std::vector<std::string> arguments = {a, b};
    arguments.insert(arguments.end(), c.extra.begin(), c.extra.end());
    TextReport report = RunBoth(arguments, c.rows.empty() ? 0 : 1);
    // The title names the SKU only when --sku limits the values. The size test comes first because
    // extra may be empty or hold just --no-layout.
    EXPECT_EQ(report.title, a + " -> " + b + ": tokens matched by SPACE.NAME" +
                                (c.extra.size() == 2 && c.extra[0] == "--sku" ? "; values for SKU " + c.extra[1] : ""));
    EXPECT_EQ(report.rows, c.rows);
    EXPECT_EQ(report.summary, c.summary);
  }
}

TEST_F(Diff, FindsNoDifferenceBetweenADescriptionAndItsOwnImages) {
  std::string a = Describe("a.json", Base());
  std::vector<std::string> images = Compile(a, "img", 'b');
  struct Case {
    const char *what;
    std::vector<std::string> arguments;
    std::vector<std::string> notes;
  };
  // The images are compiled with side B's options, so the case for side A reuses just the paths at
  // 1, 3 and 5. There the description is the only positional argument and becomes side B, since
  // the --a options already fill side A.
  const Case cases[] = {
      {"with the VPD region", {a, images[0], images[1], images[2], images[3], images[4], images[5]}, {}},
      {"images on side A", {"--a-pei", images[1], "--a-dxe", images[3], "--a-vpd", images[5], a}, {}},
      {"without the VPD region",
       {a, images[0], images[1], images[2], images[3]},
       {"values of VPD tokens are not compared: B has no VPD region"}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    TextReport report = RunBoth(c.arguments, 0);
    EXPECT_THAT(report.title, HasSubstr("tokens matched by SPACE.NAME"));
    EXPECT_EQ(report.notes, c.notes);
    EXPECT_EQ(report.rows, std::vector<Row>{});
    EXPECT_EQ(report.summary, "no differences (6 tokens in A, 6 in B)");
  }
}

TEST_F(Diff, ReadsASideFromTheDriversFileInAFirmwareVolume) {
  std::string a = Describe("a.json", Base());
  std::vector<std::string> images = Compile(a, "img", 'b');
  // A volume with the driver's file under its own name, and one with it under another.
  auto volume = [&](const std::string &name, const std::string &fileGuid) {
    // The DXE image comes from the file compiled above, and the PEI image and VPD region are still
    // passed as separate files. The file GUID is what tells the two volumes apart.
    imagekit::DriverFileContents contents;
    contents.name = *imagekit::Guid::parse(fileGuid);
    contents.driverImage = {'M', 'Z', 0, 0};
    contents.dxeImage = pcdbtest::ReadBytes(images[3]);
    contents.userInterfaceName = u"Pcdb";
    return pcdbtest::WriteBytes(Path(name), imagekit::BuildVolume({imagekit::BuildDriverFile(contents)}));
  };
  const std::string other = "0d4a8c61-5b7e-4f2a-9c3d-1e2f3a4b5c6d";
  std::string own = volume("pcdb.fv", PCDB_OWN_FILE_GUID_TEXT);
  std::string renamed = volume("other.fv", other);
  Json changed = Base();
  // Index 4 is Timeout, whose value goes from 5 to 9. This side B serves the last case, which
  // needs a difference to show that the values are really read from the volume.
  changed["tokens"][4]["value"] = 9;
  std::string b = Describe("b.json", changed);
  struct Case {
    const char *what;
    std::vector<std::string> arguments;
    std::vector<Row> rows;
  };
  const Case cases[] = {
      {"a description against its own volume", {a, "--b-pei", images[1], "--b-fv", own, "--b-vpd", images[5]}, {}},
      {"the file under another name",
       {a, "--b-pei", images[1], "--b-fv", renamed, "--b-file-guid", other, "--b-vpd", images[5]},
       {}},
      {"the volume on side A",
       {"--a-pei", images[1], "--a-fv", own, "--a-vpd", images[5], b},
       {{"changed", "gBoard.Timeout", "value", "*", "5", "9"}}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    TextReport report = RunBoth(c.arguments, c.rows.empty() ? 0 : 1);
    EXPECT_THAT(report.title, HasSubstr("tokens matched by SPACE.NAME"));
    EXPECT_EQ(report.rows, c.rows);
  }
  // Without --b-file-guid the driver's file is looked for under OwnFileGuid.
  CliRun missing = RunPcdb({"diff", a, "--b-pei", images[1], "--b-fv", renamed});
  EXPECT_EQ(missing.exitStatus, 2);
  EXPECT_THAT(missing.err, HasSubstr(renamed + ": error: at offset 0x0: "));
}

TEST_F(Diff, MatchesByNumbersWhenASideCarriesNoNames) {
  Json nameless = Base();
  nameless["names"] = false;
  // Copied after the names are switched off, so neither side's images carry any. The edits below
  // go by position in the token list, counted from 0: 2 is Label, 3 is Mac and 4 is Timeout.
  Json renamed = nameless;
  renamed["tokens"][2]["name"] = "Title";    // plain token 3: invisible without names
  renamed["tokens"][4]["value"] = 9;         // external Timeout
  renamed["tokens"][3]["value"] = "{0x01}";  // plain token 4, Mac
  std::vector<std::string> a = Compile(Describe("a.json", nameless), "a", 'a');
  std::vector<std::string> b = Compile(Describe("b.json", renamed), "b", 'b');
  std::vector<std::string> both = a;
  both.insert(both.end(), b.begin(), b.end());
  const std::string reason = "tokens matched by (space GUID, external number) and plain ones by token number, as ";
  TextReport images = RunBoth(both, 1);
  EXPECT_EQ(images.title, a[3] + " -> " + b[3] + ": " + reason + "A's images carry no token names");
  // The new name Title gives no row. Mac appears by its plain token number, and Timeout by space
  // GUID and external number, because there is no name to show on either side. The value of Mac
  // shrinks from six bytes to one that also differs, so one run from offset 0 covers it.
  EXPECT_EQ(images.rows,
            (std::vector<Row>{
                {"changed", "token 4", "value", "*", "+0x0: {0x02, 0x00, 0x00, 0x12, 0x34, 0x56}", "+0x0: {0x01}"},
                {"changed", kBoardGuid + ":0x20", "value", "*", "5", "9"},
            }));
  // A side with names shows them, though the matching cannot use them.
  std::vector<std::string> withDescription = {Describe("b2.json", renamed)};
  withDescription.insert(withDescription.begin(), a.begin(), a.end());
  TextReport mixed = RunBoth(withDescription, 1);
  EXPECT_EQ(mixed.title, a[3] + " -> " + Path("b2.json") + ": " + reason + "A's images carry no token names");
  EXPECT_EQ(mixed.rows,
            (std::vector<Row>{
                {"changed", "gBoard.Mac", "value", "*", "+0x0: {0x02, 0x00, 0x00, 0x12, 0x34, 0x56}", "+0x0: {0x01}"},
                {"changed", "gBoard.Timeout", "value", "*", "5", "9"},
            }));
}

TEST_F(Diff, MatchesByNumbersWhenImagesNameTwoTokensAlike) {
  Json twins = Base();
  twins["tokens"][3]["name"] = "Labem";  // then patched to "Label" in the image's name strings
  std::vector<std::string> b = Compile(Describe("b.json", twins), "b", 'b');
  std::string dxe = ReadFile(b[3]);
  // The explicit length keeps the terminating zero in the search text, so the whole name has to
  // match and not just the start of a longer one.
  size_t at = dxe.find(std::string("Labem\0", 6));
  ASSERT_NE(at, std::string::npos);
  // Turns the "m" into an "l" in place. The name keeps its length, so nothing else in the image
  // moves.
  dxe[at + 4] = 'l';
  WriteFile(b[3], dxe);
  std::vector<std::string> arguments = {Describe("a.json", Base())};
  arguments.insert(arguments.end(), b.begin(), b.end());
  // Expects no difference: Mac is now called Label in B, but with matching by numbers it still
  // meets token 4 of A, and names are not compared.
  TextReport report = RunBoth(arguments, 0);
  EXPECT_THAT(
      report.title,
      HasSubstr("tokens matched by (space GUID, external number) and plain ones by token number, as gBoard.Label "
                "names more than one token of B"));
}

TEST_F(Diff, WritesValidJsonForImagesWhoseNamesAreNotUtf8) {
  std::string a = Describe("a.json", Base());
  std::vector<std::string> b = Compile(a, "b", 'b');
  std::string dxe = ReadFile(b[3]);
  size_t at = dxe.find(std::string("Label\0", 6));
  ASSERT_NE(at, std::string::npos);
  // The byte 0xFF cannot occur in UTF-8, so the name is no longer valid text. It also no longer
  // equals "Label", which makes the two sides' tokens different ones when matched by name.
  dxe[at] = '\xFF';
  WriteFile(b[3], dxe);
  std::vector<std::string> arguments = {"diff", a, "--json", "--no-layout"};
  arguments.insert(arguments.end(), b.begin(), b.end());
  CliRun run = RunPcdb(arguments);
  EXPECT_EQ(run.exitStatus, 1) << run.err;
  Json document = Json::parse(run.out, nullptr, false);
  // The parser rejects strings that are not valid UTF-8, so this fails if the raw byte reaches the
  // output.
  ASSERT_FALSE(document.is_discarded()) << run.out;
  EXPECT_EQ(pcdbtest::SchemaViolations("diff", run.out), "");
  // One token is left over on each side: A's Label and B's altered name. This is an ASSERT because
  // the next lines index both entries.
  ASSERT_EQ(document["changes"].size(), 2u);
  EXPECT_EQ(document["changes"][0]["token"], "gBoard.Label");
  // The bad byte is expected as the replacement character U+FFFD. The escape takes exactly four
  // digits, so the "abel" after it is not read as part of the number.
  EXPECT_EQ(document["changes"][1]["token"], "gBoard.\uFFFDabel");
}

TEST_F(Diff, QuietPrintsNothingAndOnlySetsTheStatus) {
  std::string a = Describe("a.json", Base());
  Json changed = Base();
  changed["activeSku"] = 0;
  std::string b = Describe("b.json", changed);
  // The first pair compares the description with itself and expects 0. The second differs in the
  // active SKU alone, which shows that a platform change without any token change is enough for
  // status 1.
  for (const auto &[other, status] : {std::pair{a, 0}, std::pair{b, 1}}) {
    CliRun run = RunPcdb({"diff", a, other, "--quiet"});
    EXPECT_EQ(run.exitStatus, status);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "");
  }
}

TEST_F(Diff, ErrorsExitWithTwoAndSayWhere) {
  std::string a = Describe("a.json", Base());
  // The stray x is the eleventh character of the second line, after two blanks, the quoted key,
  // the colon and a blank. That is the 2:11 expected in the message.
  WriteFile(Path("broken.json"), "{\n  \"skus\": x\n}");
  std::vector<std::string> images = Compile(a, "img", 'b');
  WriteFile(Path("short.bin"), "PCD");
  struct Case {
    std::vector<std::string> arguments;
    std::string error;   // standard error starts with it
    bool parsed = true;  // past the option parser, whose errors are text even with --json
  };
  const Case cases[] = {
      {{"diff", a}, "pcdb diff: error: give side B: a description, or --b-pei FILE with --b-dxe FILE or --b-fv FILE"},
      {{"diff"}, "pcdb diff: error: give side A"},
      {{"diff", a, a, images[0], images[1], images[2], images[3]}, "pcdb diff: error: too many descriptions: " + a},
      {{"diff", a, "-", "--a-pei", images[1], "--a-dxe", images[3]}, "pcdb diff: error: too many descriptions"},
      {{"diff", "-", "-"}, "pcdb diff: error: only one side can be read from standard input"},
      {{"diff", a, a, "--sku", "seven"}, "pcdb diff: error: --sku seven: a SKU id is a number"},
      {{"diff", a, "--b-pei", images[1]}, "pcdb diff: error: --b-pei requires --b-dxe FILE or --b-fv FILE"},
      {{"diff", a, "--b-dxe", images[3]}, "pcdb diff: error: --b-dxe requires --b-pei"},
      {{"diff", a, "--b-fv", images[3]}, "pcdb diff: error: --b-fv requires --b-pei"},
      {{"diff", a, "--b-pei", images[1], "--b-dxe", images[3], "--b-fv", images[3]},
       "pcdb diff: error: --b-dxe excludes --b-fv",
       false},
      {{"diff", a, "--b-pei", images[1], "--b-file-guid", "nope"},
       "pcdb diff: error: --b-file-guid requires --b-fv",
       false},
      {{"diff", a, "--b-pei", images[1], "--b-fv", images[3]}, images[3] + ": error: at offset 0x0: "},
      {{"diff", a, Path("broken.json")}, Path("broken.json") + ":2:11: error: syntax error"},
      {{"diff", Path("missing.json"), a}, Path("missing.json") + ": error: cannot read"},
      {{"diff", a, "--b-pei", images[1], "--b-dxe", Path("short.bin")}, Path("short.bin") + ": error: at offset 0x0: "},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.arguments));
    CliRun run = RunPcdb(c.arguments);
    EXPECT_EQ(run.exitStatus, 2);
    // Compares the start of the message only, as the text after it may go on with details. substr
    // cuts the length to what is there, so a shorter message gives a plain mismatch.
    EXPECT_EQ(run.err.substr(0, c.error.size()), c.error) << run.err;
    EXPECT_EQ(run.out, "");
    // With --json the same error is one JSON record, and the status stays 2.
    if (!c.parsed) continue;
    // Adds --json to a copy, so that the case's own arguments stay as they are.
    std::vector<std::string> json = c.arguments;
    json.push_back("--json");
    CliRun record = RunPcdb(json);
    EXPECT_EQ(record.exitStatus, 2);
    Json error = Json::parse(record.err, nullptr, false);
    ASSERT_FALSE(error.is_discarded()) << record.err;
    // value() returns the empty default when the record has no "error" key, so that case fails as
    // a mismatch and does not throw.
    EXPECT_EQ(error.value("error", "").substr(0, c.error.size()), c.error);
  }
}

TEST_F(Diff, HelpDescribesTheFormsAndExitsWithZero) {
  CliRun run = RunPcdb({"diff", "--help"});
  EXPECT_EQ(run.exitStatus, 0);
  EXPECT_THAT(run.out, HasSubstr("Usage: pcdb diff [OPTIONS] [A] [B]"));
  EXPECT_THAT(run.out, HasSubstr("--b-vpd"));
}

TEST_F(Diff, ReadsOneSideFromStandardInput) {
  std::string a = Describe("a.json", Base());
  Json changed = Base();
  changed["activeSku"] = 0;
  // The second argument is the text fed to standard input, which "-" selects for side B. The title
  // then shows <stdin> where it would otherwise show the path.
  CliRun run = RunPcdb({"diff", a, "-"}, changed.dump());
  EXPECT_EQ(run.exitStatus, 1) << run.err;
  EXPECT_THAT(run.out, HasSubstr(a + " -> <stdin>: "));
  EXPECT_THAT(run.out, HasSubstr("activeSku"));
}

}  // namespace
