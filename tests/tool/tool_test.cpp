// The pcdb command line, run as a subprocess: exit statuses, located errors, the byte-identical
// round trip, dump, get and set.
#include <imagekit/description.h>
#include <imagekit/generator.h>
#include <imagekit/producer.h>

#include "json_schema.h"
#include "pcdb_cli.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#ifndef PCDB_EXAMPLES_DIR
#error "PCDB_EXAMPLES_DIR must be defined by the build"
#endif

namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using Bytes = std::vector<uint8_t>;

using Result = pcdbtest::CliRun;
using pcdbtest::ReadBytes;
using pcdbtest::ReadFile;
using pcdbtest::WriteBytes;
using pcdbtest::WriteFile;

// Makes one shell word of any text for the commands that ScopedTmpfs gives to std::system. Nothing
// is special inside single quotes but the quote itself, so each one closes the word, adds an
// escaped quote and opens the word again: it's becomes 'it'\''s'.
std::string Quote(const std::string &argument) {
  std::string quoted = "'";
  for (char c : argument) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

// A fresh directory per test.
class Tool : public ::testing::Test {
 protected:
  // Run uses this directory as the tool's working directory and Path looks into the same one, so a
  // test can name a file "d.json" in the arguments and find it at Path("d.json").
  void SetUp() override { dir_ = pcdbtest::TemporaryDirectory(); }

  fs::path Path(const std::string &name) const { return dir_ / name; }

  // Runs pcdb with the arguments in the test's directory; `input` becomes its standard input.
  Result Run(const std::vector<std::string> &arguments, const std::string &input = "") const {
    // Because the tool starts inside dir_, the arguments can be short relative names. The error
    // messages repeat those names as given, which lets the tests compare whole messages although
    // the directory's real name changes from run to run.
    return pcdbtest::RunPcdb(arguments, input, dir_.string());
  }

  fs::path dir_;
};

const std::string kExample = std::string(PCDB_EXAMPLES_DIR) + "/platform.json";

// The board fixture: two SKUs, a per-SKU PEI token, a VPD token, a string token and an external DXE token.
const std::string kSmall = ReadFile(PCDB_TOOL_TEST_DATA "/board.json");

// Compiles each description with the tool and again in this process with the imagekit library,
// then compares the files byte for byte. The library's images are the reference, so what is tested
// here is what the command line does with them: which files it writes, with which bytes, and that
// it stays silent on success.
TEST_F(Tool, CompileWritesTheProducersImages) {
  struct Case {
    const char *what;
    std::string description;
    // Whether the description has VPD tokens, and so whether a vpd.bin must exist after the
    // compile.
    bool vpd;
  };
  const Case cases[] = {
      {"with VPD tokens", kSmall, true},
      {"without VPD tokens", R"({"spaces": {"gA": "8c1759a2-19c5-483a-be52-2ae34dd7cac2"},
          "tokens": [{"name": "T", "space": "gA", "phase": "DXE", "type": "UINT8", "value": 1}]})",
       false},
  };
  // One output directory for both: a vpd.bin of the first description must not outlive it.
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    WriteFile(Path("d.json"), c.description);
    Result result = Run({"compile", "d.json", "-o", "out"});
    ASSERT_EQ(result.exitStatus, 0) << result.err;
    EXPECT_EQ(result.err, "");
    imagekit::Images expected = imagekit::Produce(imagekit::ParseDescription(c.description, "d.json"));
    EXPECT_EQ(ReadBytes(Path("out/pei.bin")), expected.pei);
    EXPECT_EQ(ReadBytes(Path("out/dxe.bin")), expected.dxe);
    EXPECT_EQ(fs::exists(Path("out/vpd.bin")), c.vpd);
    if (c.vpd) {
      EXPECT_EQ(ReadBytes(Path("out/vpd.bin")), expected.vpd);
    }
    // Nothing but the images: no temporary file is left beside them.
    size_t files = 0;
    // Each regular file adds one. After the second case the count must be 2; a vpd.bin left from
    // the first case, or a temporary file, would make it 3.
    for (const fs::directory_entry &entry : fs::directory_iterator(Path("out"))) files += entry.is_regular_file();
    EXPECT_EQ(files, c.vpd ? 3u : 2u);
  }
}

// Gives the tool one faulty description at a time and compares the whole of standard error, so the
// line, the column, the JSON pointer, the suggestion and the closing count are all fixed by the
// test. A change in the wording of any message has to be made here too.
TEST_F(Tool, CompileReportsDescriptionErrorsWithTheirPlace) {
  struct Case {
    std::string description;
    std::string error;  // the whole of standard error
  };
  const std::string space = R"({"spaces": {"gA": "8c1759a2-19c5-483a-be52-2ae34dd7cac2"},)";
  // Columns count from 1 and include the indentation inside the raw strings, so re-indenting a
  // case changes its expected column. In the UINT8 case, 92 characters stand before 300, hence
  // 2:93. The overflow cases name the last character of the number instead: 14 characters come
  // before 1e400, which ends at column 19, and 400 nines end at column 414. In the VPD case the
  // four bytes of a UINT32 at 0xFFFFE end at 0x100002.
  const Case cases[] = {
      {"{\n  \"skus\": [0],\n  \"tokens\": x\n}",
       "d.json:3:13: error: syntax error while parsing value - invalid literal; last read: '\"tokens\": x'\n"
       "d.json: 1 error\n"},
      {space + R"(
          "tokens": [{"name": "T", "space": "gA", "phase": "DXE", "type": "UINT8", "value": 300}]})",
       "d.json:2:93: error: /tokens/0/value: value 300 does not fit UINT8 (token gA.T)\nd.json: 1 error\n"},
      {space + R"(
          "tokens": [{"name": "T", "space": "gA", "phase": "DXE", "type": "UINT32", "storage": "vpd",
                      "skuValues": {"0": {"value": 1, "vpdOffset": 0}, "0x0": 2}}]})",
       "d.json:3:79: error: /tokens/0/skuValues/0x0: SKU 0 has a value already (token gA.T)\nd.json: 1 error\n"},
      // The VPD region must fit the window that `pcdb boot` maps for it.
      {space + R"(
          "tokens": [{"name": "T", "space": "gA", "phase": "DXE", "type": "UINT32", "storage": "vpd",
                      "vpdOffset": "0xFFFFE", "value": 1}]})",
       "d.json:3:36: error: /tokens/0/vpdOffset: the VPD value ends at 0x100002, past the VPD region's 0x100000 bytes "
       "(token gA.T)\nd.json: 1 error\n"},
      // Every error, in the order of the text, each with its place, pointer and token, then the count.
      {R"({
  "skus": [0],
  "activeSku": 3,
  "spaces": {"gOrionTokenSpace": "8c1759a2-19c5-483a-be52-2ae34dd7cac2"},
  "tokens": [
    {"name": "FanCurve", "space": "gOrionTokenSpace", "phase": "DXE", "type": "UINT61", "value": 1},
    {"name": "BoardName", "space": "gOrionTokenSpce", "phase": "DXE", "type": "UINT8", "value": 1},
    {"name": "Mac", "space": "gOrionTokenSpace", "phase": "DXE", "type": "VOID*", "storage": "hiistring", "value": "{1}"},
    {"name": "Good", "space": "gOrionTokenSpace", "phase": "DXE", "type": "UINT8", "value": 1},
    {"name": "Off", "space": "gOrionTokenSpace", "phase": "DXE", "type": "UINT8", "storage": "vpd", "vpdoffset": 4,
     "value": 1}
  ]
})",
       "d.json:3:16: error: /activeSku: active SKU 3 is not listed in /skus\n"
       "d.json:6:79: error: /tokens/0/type: unknown type \"UINT61\" (did you mean \"UINT64\"?) (token "
       "gOrionTokenSpace.FanCurve)\n"
       "d.json:7:36: error: /tokens/1/space: unknown space \"gOrionTokenSpce\" (did you mean \"gOrionTokenSpace\"?) "
       "(token gOrionTokenSpce.BoardName)\n"
       "d.json:8:94: error: /tokens/2/storage: unknown storage \"hiistring\" (did you mean \"hii-string\"?) "
       "(token gOrionTokenSpace.Mac)\n"
       "d.json:10:114: error: /tokens/4/vpdoffset: unknown member \"vpdoffset\" (did you mean \"vpdOffset\"?) "
       "(token gOrionTokenSpace.Off)\n"
       "d.json: 5 errors\n"},
      // Input that used to end the tool: numbers past what a double holds, a NUL inside a name.
      {R"({"activeSku": 1e400})", "d.json:1:19: error: number overflow parsing '1e400'\nd.json: 1 error\n"},
      {R"({"activeSku": )" + std::string(400, '9') + "}",
       "d.json:1:414: error: number overflow parsing '" + std::string(400, '9') + "'\nd.json: 1 error\n"},
      {space + R"( "tokens": [{"name": "A\u0000B", "space": "gA", "phase": "DXE", "type": "UINT8", "value": 1}]})",
       "d.json:1:80: error: /tokens/0/name: a token name \"A\\u0000B\" is not an identifier ([A-Za-z_][A-Za-z0-9_-]*)\n"
       "d.json: 1 error\n"},
  };
  // The fixed cases are copied into a vector because the next two are built by loops and appended
  // to it.
  std::vector<Case> all(std::begin(cases), std::end(cases));
  // 2600 PEI UINT64 tokens: a PEI image past what the GUID HOB's 16-bit length can carry.
  std::string many = space + R"( "tokens": [)";
  // A line break goes before each token, so token i begins line i + 2 at column 1. The last one,
  // number 2599, is therefore the one reported at 2601:1.
  for (int i = 0; i < 2600; ++i)
    many += std::string(i ? ",\n" : "\n") + R"({"name": "T)" + std::to_string(i) +
            R"(", "space": "gA", "phase": "PEI", "type": "UINT64", "value": 1})";
  all.push_back({many + "]}",
                 "d.json:2601:1: error: /tokens/2599: the PEI image of 66581 bytes is larger than 65504, "
                 "the most a GUID HOB holds (its length is 16 bits) (token gA.T2599)\nd.json: 1 error\n"});
  // Reading stops at the limit of 20 errors.
  std::string bad = space + R"( "tokens": [)";
  // There are 25 faulty tokens, five more than the limit, so the output shows both that reading
  // stops and that the last line says so.
  for (int i = 0; i < 25; ++i)
    bad += std::string(i ? ",\n" : "\n") + R"({"name": "T)" + std::to_string(i) +
           R"(", "space": "gA", "phase": "DXE", "type": "UINT9", "value": 1})";
  std::string twenty;
  // Builds the 20 expected lines. Token i stands on line i + 2, and its type begins after 53 fixed
  // characters and the digits of i: column 55 for T0 to T9 and 56 from T10 on. That is why the
  // number of digits is added to 54.
  for (int i = 0; i < 20; ++i)
    twenty += "d.json:" + std::to_string(i + 2) + ":" + std::to_string(54 + std::to_string(i).size()) +
              ": error: /tokens/" + std::to_string(i) +
              "/type: unknown type \"UINT9\" (did you mean \"UINT8\"?) (token gA.T" + std::to_string(i) + ")\n";
  all.push_back({bad + "]}", twenty + "d.json: 20 errors (stopped after 20)\n"});
  for (const Case &c : all) {
    // The trace is cut at 200 characters because some expected errors are very long: one quotes
    // 400 digits and another has 21 lines.
    SCOPED_TRACE(c.error.substr(0, 200));
    WriteFile(Path("d.json"), c.description);
    Result result = Run({"compile", "d.json", "-o", "out"});
    EXPECT_EQ(result.exitStatus, 1);
    EXPECT_EQ(result.err, c.error);
    // No case may create the output directory, not even an empty one. Since nothing removes it
    // between the cases, one that did would make the later ones fail as well.
    EXPECT_FALSE(fs::exists(Path("out")));
  }
}

// Runs a long table of wrong command lines against one set of good files. Status 2 stands for a
// mistake in the command line and 1 for input that cannot be read or used. Each case is checked
// for its message, for leaving no output and for leaving the inputs as they were; where the
// subcommand takes --json, the same error is then checked as a record.
TEST_F(Tool, ExitsWithTwoOnUsageErrorsAndOneOnUnreadableInput) {
  WriteFile(Path("small.json"), kSmall);
  ASSERT_EQ(Run({"compile", "small.json", "-o", "img"}).exitStatus, 0);
  // A reserved header field that the producer leaves zero: the images read well but are not in
  // the producer's layout.
  Bytes odd = ReadBytes(Path("img/dxe.bin"));
  odd[0x10] = 1;
  WriteBytes(Path("img/odd.bin"), odd);
  WriteFile(Path("img/empty.bin"), "");
  // A description without VPD tokens, compiled into its own directory. It gives the case in which
  // --vpd is passed for images that have no use for it, while the images in img need that file.
  WriteFile(Path("plain.json"), R"({"spaces": {"gP": "8c1759a2-19c5-483a-be52-2ae34dd7cac2"},
    "tokens": [{"name": "A", "space": "gP", "phase": "DXE", "type": "UINT8", "value": 1}]})");
  ASSERT_EQ(Run({"compile", "plain.json", "-o", "plain"}).exitStatus, 0);
  // Taken before the table runs and compared after each case, so a command that overwrites one of
  // its own inputs is caught at the case that did it.
  const std::string smallBefore = ReadFile(Path("small.json")), dxeBefore = ReadFile(Path("img/dxe.bin"));
  struct Case {
    std::vector<std::string> arguments;
    int status;
    std::string error;  // a part of standard error
  };
  // The cases share their files and none may write, so their order does not matter. Some limits in
  // numbers: 0x10000 is one more than a UINT16 holds, and L"Much too long" has 13 characters,
  // which with the closing NUL make 14 units of two bytes, 28 in all against a maximum of 12. The
  // fixture lists the SKUs 0, 7 and 9, so 3, 5 and 8 are the ids that must be refused.
  const Case cases[] = {
      {{}, 2, "pcdb: error: a subcommand is required"},
      {{"compile"}, 2, "DESC is required"},
      {{"dump", "small.json", "--pei", "p.bin", "--dxe", "d.bin"}, 2, "not both"},
      {{"dump", "--pei", "p.bin"}, 2, "--pei requires --dxe"},
      {{"get", "small.json"}, 2, "pcdb get: error: TOKEN is required"},
      {{"get", "small.json", "gBoard.Nothing"}, 2, "pcdb get: error: no token is named gBoard.Nothing\n"},
      {{"get", "small.json", "gBoard.Cors"},
       2,
       "pcdb get: error: no token is named gBoard.Cors (did you mean \"gBoard.Cores\"?)"},
      {{"get", "small.json", "cores"}, 2, "pcdb get: error: no token is named cores (did you mean \"Cores\"?)"},
      {{"set", "small.json", "gBord.Cores", "1", "-o", "out"},
       2,
       "pcdb set: error: no token is named gBord.Cores (did you mean \"gBoard.Cores\"?)"},
      {{"boot", "small.json", "-e", "get gBoard.Cors"},
       1,
       "no token named 'gBoard.Cors' (did you mean \"gBoard.Cores\"?)"},
      {{"boot", "small.json", "-e", "get gBord:0x20"}, 1, "no token space named 'gBord' (did you mean \"gBoard\"?)"},
      {{"compile", "small.json", "-W", "no-pair-in-both-images", "-o", "out"},
       2,
       "pcdb compile: error: -W no-pair-in-both-images: \"pair-in-both-images\" is not a warning at compile: a "
       "description that breaks it is refused as an error before the check runs\n"},
      {{"compile", "small.json", "-W", "no-value-outside", "-o", "out"},
       2,
       "pcdb compile: error: -W no-value-outside: \"value-outside\" is a rule the driver enforces at start-up: it "
       "stays an error\n"},
      {{"compile", "small.json", "-E", "pair-in-both-image", "-o", "out"},
       2,
       "pcdb compile: error: -E pair-in-both-image: no rule is named \"pair-in-both-image\" (did you mean "
       "\"pair-in-both-images\"?)"},
      {{"compil", "small.json"}, 2, "pcdb: error: unknown subcommand \"compil\" (did you mean \"compile\"?)\n"},
      {{"frobnicate"},
       2,
       "pcdb: error: unknown subcommand \"frobnicate\"\nnote: 'pcdb --help' lists the subcommands\n"},
      {{"compile", "small.json", "--bogus"}, 2, "pcdb compile: error: unknown option --bogus\n"},
      {{"get", "small.json", "gBoard.Cores", "--sku", "x"}, 2, "pcdb get: error: --sku x: a SKU id is a number"},
      // An empty --sku is given, not absent.
      {{"get", "small.json", "gBoard.Cores", "--sku", ""}, 2, "pcdb get: error: --sku '': a SKU id is a number\n"},
      {{"dump", "small.json", "--sku", ""}, 2, "pcdb dump: error: --sku '': a SKU id is a number or \"all\"\n"},
      {{"set", "small.json", "gBoard.Cores", "1", "--sku", "", "-o", "out"},
       2,
       "pcdb set: error: --sku '': a SKU id is a number\n"},
      {{"diff", "small.json", "small.json", "--sku", ""}, 2, "pcdb diff: error: --sku '': a SKU id is a number\n"},
      {{"diff", "small.json", "small.json", "--sku", "5"},
       2,
       "pcdb diff: error: --sku 5: neither side lists such a SKU (A's SKUs: 0, 7, 9; B's: 0, 7, 9)\n"},
      {{"get", "small.json", "gBoard.Cores", "--sku", "3"},
       2,
       "pcdb get: error: --sku 3: the platform lists no such SKU (its SKUs: 0, 7, 9)"},
      {{"dump", "small.json", "--sku", "3"},
       2,
       "pcdb dump: error: --sku 3: the platform lists no such SKU (its SKUs: 0, 7, 9)"},
      {{"set", "small.json", "gBoard.Cores", "1", "--sku", "8", "-o", "out"},
       2,
       "pcdb set: error: --sku 8: the platform lists no such SKU (its SKUs: 0, 7, 9)"},
      {{"set", "small.json", "gBoard.Cores", "0x10000", "-o", "out"},
       2,
       "pcdb set: error: VALUE 0x10000: value 0x10000 does not fit UINT16"},
      {{"set", "small.json", "gBoard.Label", "L\"Much too long\"", "-o", "out"},
       2,
       "pcdb set: error: VALUE L\"Much too long\": 28 bytes, more than the maximum size 12 of gBoard.Label"},
      {{"set", "small.json", "gBoard.Label", "L\"x\""}, 2, "--output is required"},
      {{"set", "small.json", "gBoard.Timeout", "1", "--sku", "7", "-o", "out"},
       2,
       "pcdb set: error: gBoard.Timeout has one value for every SKU: leave out --sku"},
      {{"set", "--pei", "img/pei.bin", "--dxe", "img/dxe.bin", "gBoard.Cores", "1", "-o", "out"},
       2,
       "pcdb set: error: the images have VPD tokens (gBoard.Serial): give --vpd FILE so that vpd.bin keeps their "
       "values"},
      {{"set", "--pei", "plain/pei.bin", "--dxe", "plain/dxe.bin", "--vpd", "img/vpd.bin", "gP.A", "2", "-o", "out"},
       2,
       "pcdb set: error: --vpd img/vpd.bin: the images have no VPD tokens; leave out --vpd\n"},
      {{"decompile", "--pei", "img/pei.bin", "--dxe", "img/dxe.bin"},
       2,
       "pcdb decompile: error: the images have VPD tokens (gBoard.Serial): give --vpd FILE, the VPD region they "
       "read from\n"},
      {{"set", "--pei", "img/pei.bin", "--dxe", "img/odd.bin", "--vpd", "img/vpd.bin", "gBoard.Cores", "1", "-o",
        "out"},
       1,
       "img/odd.bin: error: set patches images in the layout that pcdb writes"},
      {{"compile", "missing.json"}, 1, "missing.json: error: cannot read: No such file or directory"},
      {{"compile", "small.json", "-o", "-"},
       2,
       "pcdb compile: error: -o -: the images are three files; name a directory for them (-o DIR)"},
      {{"set", "small.json", "gBoard.Cores", "1", "-o", "-"},
       2,
       "pcdb set: error: -o -: the images are three files; name a directory for them (-o DIR)"},
      {{"decompile", "small.json", "-o", "small.json"},
       2,
       "pcdb decompile: error: -o small.json is one of the inputs (DESC small.json): it would be overwritten"},
      {{"decompile", "--pei", "img/pei.bin", "--dxe", "img/dxe.bin", "-o", "./img/../img/dxe.bin"},
       2,
       "pcdb decompile: error: -o ./img/../img/dxe.bin is one of the inputs"},
      {{"dump", "--pei", "img/pei.bin", "--dxe", "img/dxe.bin", "--vpd", "img/empty.bin"},
       1,
       "img/empty.bin: error: the VPD region is empty, yet gBoard.Serial reads from it"},
      {{"get", "--pei", "img/pei.bin", "--dxe", "img/dxe.bin", "--vpd", "img/empty.bin", "Cores"},
       1,
       "img/empty.bin: error: the VPD region is empty, yet gBoard.Serial reads from it"},
      {{"dump", "--pei", "missing.bin", "--dxe", "missing.bin"}, 1, "missing.bin: error: cannot read"},
      // What the argument parser itself finds.
      {{"dump", "small.json", "--bogus"},
       2,
       "pcdb dump: error: unknown option --bogus\nnote: 'pcdb help dump' lists the "
       "options\n"},
      {{"dump", "small.json", "--sku"}, 2, "pcdb dump: error: --sku needs a value\n"},
      {{"boot", "small.json", "-e"}, 2, "pcdb boot: error: -e needs a value\n"},
      {{"check", "--pei", "img/pei.bin"}, 2, "pcdb check: error: give the DXE image: --dxe FILE or --fv FILE\n"},
      {{"diff", "small.json"}, 2, "pcdb diff: error: give side B"},
      {{"dump", "--color", "bogus", "small.json"},
       2,
       "pcdb dump: error: --color bogus: not one of never, always, auto\n"},
      // The parser's findings in pcdb's words, blamed on the right command.
      {{"compile", "small.json", "--outptu", "x"},
       2,
       "pcdb compile: error: unknown option --outptu (did you mean \"--output\"?)\n"},
      {{"set", "small.json", "Cores=1", "--outptu", "x"},
       2,
       "pcdb set: error: unknown option --outptu (did you mean \"--output\"?)\n"},
      {{"get", "small.json", "Cores", "--sku", "0", "--sku", "7"},
       2,
       "pcdb get: error: --sku is given 2 times: give it once\n"},
      {{"dump", "small.json", "extra"}, 2, "pcdb dump: error: too many arguments: \"extra\" has no place\n"},
      {{"--bogus", "dump", "small.json"}, 2, "pcdb: error: unknown option --bogus\n"},
      {{"-o", "out", "compile", "small.json"},
       2,
       "pcdb: error: -o is an option of a subcommand: give it after the subcommand's name (pcdb compile ... -o)\n"},
  };
  // The subcommands without --json, where adding it is an error of its own.
  const std::set<std::string> withoutJson = {"compile", "decompile", "set", "package"};
  for (const Case &c : cases) {
    std::string line;
    for (const std::string &argument : c.arguments) line += argument + " ";
    SCOPED_TRACE(line);
    Result result = Run(c.arguments);
    EXPECT_EQ(result.exitStatus, c.status);
    EXPECT_THAT(result.err, HasSubstr(c.error));
    EXPECT_FALSE(fs::exists(Path("out")));
    // Catches a tool that takes the "-" of `-o -` for a plain name and creates a file or directory
    // called that.
    EXPECT_FALSE(fs::exists(Path("-")));
    EXPECT_EQ(ReadFile(Path("small.json")), smallBefore);
    EXPECT_EQ(ReadFile(Path("img/dxe.bin")), dxeBefore);
    // The case without arguments has to be tested first: it has no element 0 to look up, and no
    // subcommand after which --json could go.
    if (c.arguments.empty() || withoutJson.count(c.arguments[0])) continue;
    // With --json the same error is one JSON record on standard error, with the same exit status.
    std::vector<std::string> json = c.arguments;
    // The flag goes right after the first word, at index 1. The two value forms below rely on that
    // place when they replace it.
    json.insert(json.begin() + 1, "--json");
    Result records = Run(json);
    EXPECT_EQ(records.exitStatus, c.status);
    EXPECT_EQ(records.out, "");
    EXPECT_EQ(pcdbtest::SchemaViolations("error", records.err, true), "") << records.err;
    std::istringstream lines(records.err);
    std::string first;
    ASSERT_TRUE(std::getline(lines, first)) << records.err;
    // With exceptions turned off, text that is not JSON gives a discarded value instead of a
    // throw, so the next check fails with the offending line in its message.
    const nlohmann::json record = nlohmann::json::parse(first, nullptr, false);
    ASSERT_TRUE(record.is_object()) << first;
    // Some expected texts end in a line break, which the check supplies here so that one table
    // serves both the plain message and the record.
    EXPECT_THAT(record.value("error", "") + "\n", HasSubstr(c.error));
    // "where" must be filled exactly for a boot command that fails with status 1, as when the -e
    // command `get gBoard.Cors` names no token. For boot with status 2, such as -e without a
    // value, and for the other subcommands it must be empty or absent.
    EXPECT_EQ(record.value("where", "").empty(), c.arguments[0] != "boot" || c.status == 2) << first;
    // The flag's value form means the same: a record for true, the plain text for false.
    json[1] = "--json=true";
    EXPECT_EQ(Run(json).err, records.err);
    json[1] = "--json=false";
    // Compared with the plain run at the top of the loop: --json=false has to give the same text
    // as leaving the flag out.
    EXPECT_EQ(Run(json).err, result.err);
  }
  // A flag's value that is neither true nor false, in pcdb's words (as a record: it is not false).
  Result maybe = Run({"dump", "small.json", "--json=maybe"});
  EXPECT_EQ(maybe.exitStatus, 2);
  EXPECT_THAT(nlohmann::json::parse(maybe.err, nullptr, false).value("error", ""),
              StartsWith("pcdb dump: error: --json=maybe: a flag's value is true or false\n"));
}

// A tmpfs mounted for one test (read-only, or of a few pages to fill), unmounted afterwards.
class ScopedTmpfs {
 public:
  // A failed mount is not an error here. It is remembered in mounted_, and the caller has to ask
  // mounted() before relying on the file system. The command goes through a shell, so the path is
  // quoted; `options` is inserted as it is and must be a plain comma-separated list.
  ScopedTmpfs(const fs::path &where, const std::string &options) : where_(where) {
    fs::create_directories(where);
    mounted_ =
        std::system(("mount -t tmpfs -o " + options + " tmpfs " + Quote(where.string()) + " 2>/dev/null").c_str()) == 0;
  }
  // Unmounts only what the constructor mounted. It also runs when an ASSERT or a skip leaves the
  // test early, so the directory is no longer a mount point when the temporary directories are
  // removed at exit.
  ~ScopedTmpfs() {
    if (mounted_) std::system(("umount " + Quote(where_.string())).c_str());
  }
  bool mounted() const { return mounted_; }

 private:
  fs::path where_;
  bool mounted_ = false;
};

// Fills the file system that holds `directory` until a write fails for want of space.
void FillUp(const fs::path &directory) {
  FILE *filler = std::fopen((directory / "filler").c_str(), "wb");
  // An ASSERT returns from this function only, not from the test that called it.
  ASSERT_NE(filler, nullptr);
  std::vector<char> block(4096, 'x');
  // The flush after each block matters: fwrite may only fill the stdio buffer, and the lack of
  // space shows when the data reaches the file system.
  while (std::fwrite(block.data(), 1, block.size(), filler) == block.size() && std::fflush(filler) == 0) {}
  std::fclose(filler);
  // Then a byte at a time, until the last partial page is full too.
  filler = std::fopen((directory / "filler").c_str(), "ab");
  ASSERT_NE(filler, nullptr);
  // Flushed byte by byte for the same reason. The file is opened for appending, so the blocks
  // written before stay and the bytes go into whatever room is left behind them.
  while (std::fputc('y', filler) != EOF && std::fflush(filler) == 0) {}
  std::fclose(filler);
}

// Every subcommand meets each kind of unreadable input and unwritable output with a located
// message, the system's reason and exit status 1; nothing ends with an uncaught exception.
TEST_F(Tool, FileSystemErrorsAreLocatedWithTheirReasonForEverySubcommand) {
  // The test has three parts: inputs that cannot be read, a variable store that cannot be read,
  // and outputs that cannot be written. The images compiled here are the good files that surround
  // the single bad one in each command. The last part needs root for its mounts and comes last, so
  // that the others have run before the test is skipped.
  WriteFile(Path("small.json"), kSmall);
  ASSERT_EQ(Run({"compile", "small.json", "-o", "img"}).exitStatus, 0);
  fs::create_directories(Path("adir"));
  // Permissions do not stop root: a file whose read fails stands in for an unreadable one then.
  std::string unreadable = "/proc/self/mem", unreadableReason = "Input/output error";
  // An ordinary user gets a file with no permission bits at all. Root could read that file, so for
  // root the test keeps /proc/self/mem, which opens but gives an I/O error when read from its
  // start.
  if (::geteuid() != 0) {
    WriteFile(Path("locked"), "{}");
    fs::permissions(Path("locked"), fs::perms::none);
    unreadable = "locked";
    unreadableReason = "Permission denied";
  }
  // The order counts: the check of the variable store further down takes the entries 1 and 2 and
  // leaves out the missing file at index 0.
  const std::vector<std::pair<std::string, std::string>> inputs = {
      {"missing/file", "No such file or directory"}, {"adir", "Is a directory"}, {unreadable, unreadableReason}};
  // "@" marks the place of the bad path. Each line puts it in one position and gives good files
  // everywhere else, so the error can only come from that argument. A new way of reading a file is
  // covered by adding a line here.
  const std::vector<std::vector<std::string>> reads = {
      {"compile", "@", "-o", "out"},
      {"decompile", "--pei", "@", "--dxe", "img/dxe.bin"},
      {"decompile", "--pei", "img/pei.bin", "--dxe", "@"},
      {"dump", "@"},
      {"dump", "--pei", "img/pei.bin", "--dxe", "img/dxe.bin", "--vpd", "@"},
      {"get", "@", "Cores"},
      {"set", "@", "Cores", "1", "-o", "out"},
      {"boot", "@", "-e", "list"},
      {"boot", "--pei", "img/pei.bin", "--dxe", "@", "--vpd", "img/vpd.bin"},
      {"boot", "small.json", "--script", "@"},
      {"check", "--dxe", "@"},
      {"check", "--pei", "@", "--dxe", "img/dxe.bin"},
      {"check", "--pei", "img/pei.bin", "--dxe", "img/dxe.bin", "--vpd", "@"},
  };
  // Takes the arguments by value, so the table keeps its placeholders for the next path. The first
  // "@" in each argument is replaced and the rest of the word kept: "@/store.vars" with "full"
  // becomes "full/store.vars".
  auto substitute = [](std::vector<std::string> arguments, const std::string &path) {
    for (std::string &argument : arguments) {
      if (size_t at = argument.find('@'); at != std::string::npos) argument.replace(at, 1, path);
    }
    return arguments;
  };
  for (const std::vector<std::string> &command : reads) {
    for (const auto &[path, reason] : inputs) {
      std::vector<std::string> arguments = substitute(command, path);
      std::string line;
      for (const std::string &argument : arguments) line += argument + " ";
      SCOPED_TRACE(line);
      Result result = Run(arguments);
      EXPECT_EQ(result.exitStatus, 1);
      // The whole of standard error is compared, so a second message or a missing reason fails the
      // test too.
      EXPECT_EQ(result.err, path + ": error: cannot read: " + reason + "\n");
      EXPECT_FALSE(fs::exists(Path("out")));
    }
  }
  // The variable store: a missing file is a new, empty store, but any other failure is refused.
  for (const auto &[path, reason] : {inputs[1], inputs[2]}) {
    SCOPED_TRACE("--vars " + path);
    Result result = Run({"boot", "small.json", "--vars", path, "-e", "vars"});
    EXPECT_EQ(result.exitStatus, 1);
    EXPECT_EQ(result.err, path + ": error: cannot read: " + reason + "\n");
  }

  const std::vector<std::vector<std::string>> writes = {
      {"compile", "small.json", "-o", "@"},
      {"decompile", "small.json", "-o", "@/d.json"},
      {"set", "small.json", "Cores", "3", "-o", "@"},
      {"boot", "small.json", "--vars", "@/store.vars", "-e", "list"},
  };
  struct Place {
    const char *what;
    std::string options;
    std::string reason;
    bool fill;
  };
  // `what` serves as the trace text, as the name of the mount point and as the path in the
  // commands and messages. Both places are 64 KiB: the first is mounted read-only and stays empty,
  // the second is writable and gets filled up below.
  const Place places[] = {{"read-only", "ro,size=64k", "Read-only file system", false},
                          {"full", "size=64k", "No space left on device", true}};
  for (const Place &place : places) {
    SCOPED_TRACE(place.what);
    // Lives for one turn of the loop, so the first file system is unmounted before the second is
    // made.
    ScopedTmpfs mount(Path(place.what), place.options);
    if (!mount.mounted()) {
      GTEST_SKIP() << "cannot mount a tmpfs here (it needs root): the unwritable and full cases are not run";
    }
    std::vector<std::vector<std::string>> commands = writes;
    // Stays empty for the read-only place, where no image could have been written; the directory
    // must then still be empty after each command.
    std::map<std::string, std::string> before;  // the images already there, name -> bytes
    if (place.fill) {
      // Images from an earlier compile, then patched in place as the failing write is made.
      ASSERT_EQ(Run({"compile", "small.json", "-o", place.what}).exitStatus, 0);
      for (const char *name : {"pei.bin", "dxe.bin", "vpd.bin"}) before[name] = ReadFile(Path(place.what) / name);
      // Only the full place has images to patch, so the --in-place case is added here and not in
      // the common table.
      commands.push_back(
          {"set", "--pei", "@/pei.bin", "--dxe", "@/dxe.bin", "--vpd", "@/vpd.bin", "Cores", "3", "--in-place"});
      FillUp(Path(place.what));
    }
    for (const std::vector<std::string> &command : commands) {
      std::vector<std::string> arguments = substitute(command, place.what);
      SCOPED_TRACE(arguments[0]);
      Result result = Run(arguments);
      EXPECT_EQ(result.exitStatus, 1);
      // The first file that each command fails on: compile and set both report pei.bin. The
      // message must give the final name, not that of a temporary file.
      std::string file = arguments[0] == "decompile" ? "/d.json" : arguments[0] == "boot" ? "/store.vars" : "/pei.bin";
      EXPECT_EQ(result.err, place.what + file + ": error: cannot write: " + place.reason + "\n");
      // The old files stay whole and no temporary file is left behind.
      std::set<std::string> names;
      for (const fs::directory_entry &entry : fs::directory_iterator(Path(place.what)))
        names.insert(entry.path().filename().string());
      std::set<std::string> expected = {};
      // Each old image must be present with its old bytes, and the comparison of the name sets
      // below then rules out anything extra. "filler" is expected as well in the full place, since
      // FillUp leaves it there.
      for (const auto &[name, bytes] : before) {
        expected.insert(name);
        EXPECT_EQ(ReadFile(Path(place.what) / name), bytes) << name;
      }
      if (place.fill) expected.insert("filler");
      EXPECT_EQ(names, expected);
    }
  }
}

// Run sends standard error to a file, so this covers the side of the rule where "auto" means no
// colour. The cases also put --color before and after the subcommand, and both positions must
// work.
TEST_F(Tool, ColourOnlyWhenAskedForOrOnATerminal) {
  WriteFile(Path("small.json"), kSmall);
  struct Case {
    std::vector<std::string> arguments;
    std::string error;
  };
  const std::string plain = "pcdb get: error: no token is named X\n";
  // The same sentence with the word "error:" between the terminal codes for bold red and for
  // reset. Nothing else may differ from the plain text.
  const std::string painted = "pcdb get: \033[1;31merror:\033[0m no token is named X\n";
  const Case cases[] = {
      {{"get", "small.json", "X"}, plain},  // standard error is a file here
      {{"--color=always", "get", "small.json", "X"}, painted},
      {{"get", "--color", "always", "small.json", "X"}, painted},
      {{"--color=never", "get", "small.json", "X"}, plain},
      {{"--color=auto", "get", "small.json", "X"}, plain},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.arguments[0] + " " + c.arguments[1]);
    Result result = Run(c.arguments);
    EXPECT_EQ(result.exitStatus, 2);
    EXPECT_EQ(result.err, c.error);
  }
}

// "auto" colours on a terminal, unless NO_COLOR is set to anything but empty or TERM is "dumb";
// --color=always still colours.
TEST_F(Tool, OnATerminalColourUnlessNoColorOrADumbTerminal) {
  WriteFile(Path("small.json"), kSmall);
  struct Case {
    std::vector<std::string> environment;
    std::vector<std::string> options;
    bool painted;
  };
  // Every case sets TERM itself, so the result does not depend on the terminal from which the
  // tests are run. An empty NO_COLOR has a case of its own because it must count as not set.
  const Case cases[] = {
      {{"TERM=xterm"}, {}, true},
      {{"TERM=xterm", "NO_COLOR=1"}, {}, false},
      {{"TERM=xterm", "NO_COLOR="}, {}, true},
      {{"TERM=dumb"}, {}, false},
      {{"TERM=xterm", "NO_COLOR=1"}, {"--color=always"}, true},
  };
  for (const Case &c : cases) {
    std::string trace;
    for (const std::string &entry : c.environment) trace += entry + " ";
    SCOPED_TRACE(trace + (c.options.empty() ? "" : c.options[0]));
    std::vector<std::string> arguments = c.options;
    // The path is absolute because TypeIntoPcdb, unlike Run, starts the tool in the test's own
    // working directory.
    arguments.insert(arguments.end(), {"get", Path("small.json").string(), "X"});
    // No keys are typed: `get` prints its error and ends by itself. Both output streams of the
    // tool go to the terminal, so the message is found in run.out.
    pcdbtest::CliRun run = pcdbtest::TypeIntoPcdb(arguments, {}, c.environment);
    EXPECT_EQ(run.exitStatus, 2);
    // Makes sure that the message appeared at all. Without this, a run that printed nothing would
    // pass the cases that expect no colour.
    EXPECT_THAT(run.out, HasSubstr("pcdb get: "));
    EXPECT_EQ(run.out.find("\033[1;31merror:\033[0m") != std::string::npos, c.painted) << run.out;
  }
}

// Counts read as English: one token, not "1 tokens".
TEST_F(Tool, CountsOfOneAreSingular) {
  WriteFile(Path("one.json"), R"({"spaces": {"gBoard": "d67805de-353e-4a92-ae17-61986897eca5"}, "tokens": [
      {"name": "Only", "space": "gBoard", "phase": "DXE", "type": "UINT8", "value": 1}]})");
  struct Case {
    std::vector<std::string> arguments;
    std::string shown;
  };
  // Each text checks a count at its place in the output. The boot case has a zero beside the one:
  // "0 in 0 token spaces" keeps the plural, while "1 token" loses it. The line breaks around that
  // text make it a whole line.
  const Case cases[] = {
      {{"dump", "one.json"}, "one.json: 1 token; SKUs 0;"},
      {{"diff", "one.json", "one.json"}, "no differences (1 token in A, 1 in B)"},
      {{"boot", "one.json", "-e", "list"}, "\n1 token: 1 by number, 0 in 0 token spaces\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.arguments[0]);
    Result result = Run(c.arguments);
    EXPECT_EQ(result.exitStatus, 0) << result.err;
    EXPECT_THAT(result.out, HasSubstr(c.shown));
  }
}

TEST_F(Tool, HelpVersionAndHelpOfEverySubcommand) {
  // A new subcommand has to be added by hand; the list is not read from the tool. For each name
  // the test asks for a line in the top-level help and for the same text from `NAME --help` and
  // `help NAME`.
  const std::vector<std::string> subcommands = {"compile", "decompile", "dump", "get", "set", "boot", "diff", "check"};
  Result top = Run({"--help"});
  EXPECT_EQ(top.exitStatus, 0);
  for (const std::string &subcommand : subcommands) {
    SCOPED_TRACE(subcommand);
    // The top-level help lists each subcommand with its line.
    EXPECT_THAT(top.out, ::testing::ContainsRegex("\n  " + subcommand + " +[A-Z][^\n]+\n"));
    Result help = Run({subcommand, "--help"});
    EXPECT_EQ(help.exitStatus, 0);
    EXPECT_THAT(help.out, HasSubstr("Usage:"));
    // `pcdb help SUBCOMMAND` shows the same help instead of running the subcommand.
    Result asked = Run({"help", subcommand});
    EXPECT_EQ(asked.exitStatus, 0);
    EXPECT_EQ(asked.out, help.out);
  }
  EXPECT_EQ(Run({"help"}).out, top.out);
  Result version = Run({"--version"});
  EXPECT_EQ(version.exitStatus, 0);
  // MatchesRegex has to match the whole output, so nothing may stand before "pcdb" or after the
  // three numbers and the line break.
  EXPECT_THAT(version.out, ::testing::MatchesRegex("pcdb [0-9]+\\.[0-9]+\\.[0-9]+\n"));
}

TEST_F(Tool, DecompiledDescriptionCompilesToIdenticalBytes) {
  std::vector<std::pair<std::string, std::string>> descriptions = {{"examples/platform.json", ReadFile(kExample)}};
  imagekit::GeneratorOptions withoutNames;
  withoutNames.names = false;
  // Each seed gives one database with names and one without, so with the example file nine
  // descriptions go through the loop. The trace names the seed, which is what is needed to build
  // the failing one again.
  for (uint64_t seed = 1; seed <= 4; ++seed) {
    descriptions.emplace_back("generated " + std::to_string(seed),
                              imagekit::WriteDescription(imagekit::GenerateDatabase(seed)));
    descriptions.emplace_back("generated without names " + std::to_string(seed),
                              imagekit::WriteDescription(imagekit::GenerateDatabase(seed, withoutNames)));
  }
  for (const auto &[what, text] : descriptions) {
    SCOPED_TRACE(what);
    // Both directories are cleared for each description. Whether first/vpd.bin exists decides
    // below if --vpd is passed, so a file from the turn before must not be there.
    fs::remove_all(Path("first"));
    fs::remove_all(Path("second"));
    WriteFile(Path("d.json"), text);
    ASSERT_EQ(Run({"compile", "d.json", "-o", "first"}).exitStatus, 0);
    std::vector<std::string> decompile = {"decompile", "--pei", "first/pei.bin", "--dxe", "first/dxe.bin"};
    if (fs::exists(Path("first/vpd.bin"))) decompile.insert(decompile.end(), {"--vpd", "first/vpd.bin"});
    Result decompiled = Run(decompile);
    ASSERT_EQ(decompiled.exitStatus, 0) << decompiled.err;
    // The decompiled description comes on standard output and is read back from standard input.
    Result second = Run({"compile", "-", "-o", "second"}, decompiled.out);
    ASSERT_EQ(second.exitStatus, 0) << second.err << decompiled.out;
    for (const char *image : {"pei.bin", "dxe.bin", "vpd.bin"}) {
      SCOPED_TRACE(image);
      // Checked before the bytes: vpd.bin may be absent, but then it must be absent on both sides.
      ASSERT_EQ(fs::exists(Path("first") / image), fs::exists(Path("second") / image));
      if (fs::exists(Path("first") / image)) {
        EXPECT_EQ(ReadBytes(Path("first") / image), ReadBytes(Path("second") / image));
      }
    }
  }
}

// Dumps the same platform from its description and from its images. The description's table is
// checked in detail, and the images' table is then only compared with it.
TEST_F(Tool, DumpShowsEveryTokenAlignedAndTheSameFromImagesAndDescription) {
  WriteFile(Path("small.json"), kSmall);
  ASSERT_EQ(Run({"compile", "small.json", "-o", "img"}).exitStatus, 0);
  Result fromDescription = Run({"dump", "small.json"});
  Result fromImages = Run({"dump", "--pei", "img/pei.bin", "--dxe", "img/dxe.bin", "--vpd", "img/vpd.bin"});
  ASSERT_EQ(fromDescription.exitStatus, 0) << fromDescription.err;
  ASSERT_EQ(fromImages.exitStatus, 0) << fromImages.err;
  std::istringstream lines(fromDescription.out);
  std::string title, blank, header;
  std::getline(lines, title);
  std::getline(lines, blank);
  std::getline(lines, header);
  // No --sku was given, so the values are those of the active SKU, 7.
  EXPECT_EQ(title, "small.json: 4 tokens; SKUs 0, 7, 9; active SKU 7; values for SKU 7");
  // Each column starts where its heading does.
  std::vector<std::string> rows;
  for (std::string row; std::getline(lines, row);) rows.push_back(row);
  ASSERT_EQ(rows.size(), 4u);
  // The positions are taken from the heading line, not written as numbers. The test therefore
  // survives a change of a column's width, but fails when a row does not line up with its heading.
  size_t valueColumn = header.find("VALUE");
  size_t typeColumn = header.find("TYPE");
  EXPECT_EQ(rows[0].substr(0, 2), "1 ");
  EXPECT_EQ(rows[0].substr(typeColumn, 6), "UINT16");
  // Without a length, substr gives the rest of the line, so this also requires VALUE to be the
  // last column and the line to have no blanks after it.
  EXPECT_EQ(rows[0].substr(valueColumn), "8");  // SKU 7's value
  EXPECT_EQ(rows[1].substr(valueColumn), "\"SN-1\"");
  EXPECT_EQ(rows[2].substr(valueColumn), "L\"Board\"");
  EXPECT_THAT(rows[3], HasSubstr("d67805de-353e-4a92-ae17-61986897eca5:0x20"));
  // The images give the same table; only the source in the title differs.
  EXPECT_EQ(fromImages.out.substr(fromImages.out.find('\n')),
            fromDescription.out.substr(fromDescription.out.find('\n')));
  // Without the VPD region a VPD value is unknown, not zero.
  Result withoutVpd = Run({"dump", "--pei", "img/pei.bin", "--dxe", "img/dxe.bin"});
  EXPECT_THAT(withoutVpd.out, HasSubstr("vpd+0x10         8/8        *    (give --vpd)\n"));
}

TEST_F(Tool, DumpJsonIsCompleteAndSelectsTheSkusValue) {
  struct Case {
    std::vector<std::string> skuArguments;
    nlohmann::json coresValue;  // "value" of the per-SKU token, absent with --sku all
  };
  // Without --sku the active SKU 7 gives 8. SKU 0 has 4, and SKU 9 has no value of its own, so it
  // reads SKU 0's 4. With "all" there is no single value to show; the null in the table stands for
  // "no such member".
  const Case cases[] = {{{}, "8"}, {{"--sku", "0"}, "4"}, {{"--sku", "9"}, "4"}, {{"--sku", "all"}, nullptr}};
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.skuArguments));
    std::vector<std::string> small = {"dump", "-", "--json"};
    small.insert(small.end(), c.skuArguments.begin(), c.skuArguments.end());
    Result result = Run(small, kSmall);
    ASSERT_EQ(result.exitStatus, 0) << result.err;
    nlohmann::json dump = nlohmann::json::parse(result.out);
    EXPECT_EQ(dump["activeSku"], 7);
    ASSERT_EQ(dump["tokens"].size(), 4u);
    const nlohmann::json &cores = dump["tokens"][0];
    EXPECT_EQ(cores["number"], 1);
    EXPECT_EQ(cores["name"], "gBoard.Cores");
    EXPECT_EQ(cores["perSku"], true);
    // Both stored values must be listed whichever SKU was asked for: --sku selects what goes into
    // "value" and does not shorten "values".
    ASSERT_EQ(cores["values"].size(), 2u);
    EXPECT_EQ(cores["values"][1]["sku"], 7);
    // The two bytes as they lie in the image, lowest first: 8 as a UINT16 is 08 00.
    EXPECT_EQ(cores["values"][1]["bytes"], "0800");
    if (c.coresValue.is_null()) {
      EXPECT_FALSE(cores.contains("value"));
    } else {
      EXPECT_EQ(cores["value"]["value"], c.coresValue);
    }
    const nlohmann::json &timeout = dump["tokens"][3];
    EXPECT_EQ(timeout["number"], 4);
    EXPECT_EQ(timeout["externalNumber"], 0x20);
    EXPECT_EQ(timeout["spaceGuid"], "d67805de-353e-4a92-ae17-61986897eca5");
    EXPECT_EQ(dump["tokens"][1]["values"][0]["vpdOffset"], 0x10);
  }
}

// Looks tokens up by name, by name without its space, by number, and by space or GUID with the
// external number. Each lookup is made on the description and on the images compiled from it, and
// both must print the same value.
TEST_F(Tool, GetFindsATokenByEachFormOfItsName) {
  WriteFile(Path("small.json"), kSmall);
  ASSERT_EQ(Run({"compile", "small.json", "-o", "small"}).exitStatus, 0);
  WriteFile(Path("example.json"), ReadFile(kExample));
  ASSERT_EQ(Run({"compile", "example.json", "-o", "example"}).exitStatus, 0);
  // One external pair in both images, which no description may give but images made elsewhere
  // can hold: lookups by pair find the PEI token, as the driver's do.
  const std::string pair = R"({"spaces": {"gBoard": "d67805de-353e-4a92-ae17-61986897eca5"}, "tokens": [
      {"name": "Late", "space": "gBoard", "phase": "DXE", "externalNumber": 2, "type": "UINT8", "value": 2},
      {"name": "Early", "space": "gBoard", "phase": "PEI", "externalNumber": 1, "type": "UINT8", "value": 1}]})";
  imagekit::Database both = imagekit::ParseDescription(pair, "pair.json");
  // The change is made after parsing, since a description with the pair twice would be refused.
  // Late, the DXE token, goes from external number 2 to 1, which Early, the PEI token, has
  // already. Then gBoard:1 must find Early with the value 1, while the token number 2 still finds
  // Late with the value 2.
  both.tokens[0].externalNumber = 1;
  const imagekit::Images bothImages = imagekit::Produce(both);
  // WriteFile does not create directories, and no compile has made this one.
  fs::create_directories(Path("pair"));
  WriteFile(Path("pair/pei.bin"), std::string(bothImages.pei.begin(), bothImages.pei.end()));
  WriteFile(Path("pair/dxe.bin"), std::string(bothImages.dxe.begin(), bothImages.dxe.end()));
  struct Case {
    std::string name;
    std::string token;
    std::vector<std::string> extra;
    std::string value;
  };
  // The last column is the text that get prints, without its line break. The GUID form uses 32
  // where the line before it uses 0x20, so both ways of writing the same number are covered.
  const Case cases[] = {
      {"small", "gBoard.Timeout", {}, "5"},
      {"small", "Timeout", {}, "5"},
      {"small", "4", {}, "5"},
      {"small", "gBoard:0x20", {}, "5"},
      {"small", "d67805de-353e-4a92-ae17-61986897eca5:32", {}, "5"},
      {"small", "gBoard.Cores", {}, "8"},
      {"small", "1", {"--sku", "0"}, "4"},
      {"small", "gBoard.Cores", {"--sku", "9"}, "4"},  // an id without a value of its own reads SKU 0's
      // A VPD value fills maxSize: the text, not its zero padding paired into UTF-16.
      {"small", "gBoard.Serial", {}, "\"SN-1\""},
      // ASCII padded to an even size, which pairs into UTF-16 units ending in a NUL unit.
      {"example", "BoardSerialNumber", {}, "\"SN-0000000000\""},
      {"pair", "gBoard:1", {}, "1"},
      {"pair", "2", {}, "2"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name + " " + c.token);
    std::vector<std::string> fromDescription = {"get", c.name + ".json", c.token};
    std::vector<std::string> fromImages = {"get", "--pei", c.name + "/pei.bin", "--dxe", c.name + "/dxe.bin", c.token};
    // The token is the last argument, so --vpd and its file are inserted just before it. The
    // example and the fixture are treated alike: the option is given only when the compile
    // produced the file.
    if (fs::exists(Path(c.name + "/vpd.bin"))) fromImages.insert(fromImages.end() - 1, {"--vpd", c.name + "/vpd.bin"});
    // The loop goes over pointers so that the extra arguments are added to the vectors themselves
    // and the two can be told apart by address.
    for (auto *arguments : {&fromDescription, &fromImages}) {
      // "pair" exists only as images; there is no pair.json to read.
      if (c.name == "pair" && arguments == &fromDescription) continue;
      arguments->insert(arguments->end(), c.extra.begin(), c.extra.end());
      Result result = Run(*arguments);
      EXPECT_EQ(result.exitStatus, 0) << result.err;
      EXPECT_EQ(result.out, c.value + "\n");
    }
  }
}

TEST_F(Tool, SetChangesOneValueAndKeepsTheRest) {
  WriteFile(Path("small.json"), kSmall);
  ASSERT_EQ(Run({"compile", "small.json", "-o", "img"}).exitStatus, 0);
  const std::vector<std::string> images = {"--pei", "img/pei.bin", "--dxe", "img/dxe.bin", "--vpd", "img/vpd.bin"};
  struct Case {
    std::vector<std::string> set;  // after IMAGES: TOKEN VALUE [--sku ID]
    std::string changed;           // the description member that changes
  };
  const Case cases[] = {
      {{"gBoard.Timeout", "0x1234"}, R"("value": 5)"},
      {{"gBoard.Cores", "0x12"}, R"("7": 8)"},
      {{"gBoard.Cores", "2", "--sku", "0"}, R"("0": 4)"},
      {{"gBoard.Label", "L\"Lab\""}, R"("value": "L\"Board\"")"},
      {{"gBoard.Serial", "\"SN-9876\""}, R"("value": "\"SN-1\"")"},
  };
  // Made once, before the loop. It stays right for every case because set writes to `out` and
  // leaves `img` as it is.
  const std::string before = Run({"decompile", images[0], images[1], images[2], images[3], images[4], images[5]}).out;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.set[0] + " " + c.set[1]);
    fs::remove_all(Path("out"));
    std::vector<std::string> arguments = {"set"};
    arguments.insert(arguments.end(), images.begin(), images.end());
    arguments.insert(arguments.end(), c.set.begin(), c.set.end());
    arguments.insert(arguments.end(), {"-o", "out"});
    Result result = Run(arguments);
    ASSERT_EQ(result.exitStatus, 0) << result.err;

    // c.set[0] is the token. The line after this skips TOKEN and VALUE and keeps what remains, so
    // an edit made with --sku 0 is also read with --sku 0.
    std::vector<std::string> get = {"get",         "--pei", "out/pei.bin", "--dxe",
                                    "out/dxe.bin", "--vpd", "out/vpd.bin", c.set[0]};
    get.insert(get.end(), c.set.begin() + 2, c.set.end());
    // Text is compared, so each VALUE in the table has to be spelled the way get prints it, such
    // as 0x12 for Cores.
    EXPECT_EQ(Run(get).out, c.set[1] + "\n");
    // Exactly the one member differs in the decompiled description.
    std::string after = Run({"decompile", "--pei", "out/pei.bin", "--dxe", "out/dxe.bin", "--vpd", "out/vpd.bin"}).out;
    // If the old text were missing from the start, the check that it has gone would pass without
    // showing anything.
    ASSERT_THAT(before, HasSubstr(c.changed));
    EXPECT_THAT(after, ::testing::Not(HasSubstr(c.changed)));
    std::istringstream a(before), b(after);
    size_t differing = 0;
    // Compares the two texts line by line and counts the lines that differ. The edits change a
    // member in its place, so the lines stay paired.
    for (std::string x, y; std::getline(a, x) && std::getline(b, y);) differing += x != y;
    EXPECT_EQ(differing, 1u) << after;
  }
}

// Editing through set must give the same images as editing the description's text and compiling
// that. The tool is given the external number, gBoard:0x20, which is Timeout.
TEST_F(Tool, SetOnADescriptionWritesItsPatchedImages) {
  WriteFile(Path("small.json"), kSmall);
  Result result = Run({"set", "small.json", "gBoard:0x20", "9", "-o", "out"});
  ASSERT_EQ(result.exitStatus, 0) << result.err;
  std::string patched = kSmall;
  // The 10 is the length of the replaced text, from the opening quote of "value" to the digit 5.
  patched.replace(patched.find(R"("value": 5)"), 10, R"("value": 9)");
  imagekit::Images expected = imagekit::CompileDescription(patched, "patched.json");
  EXPECT_EQ(ReadBytes(Path("out/pei.bin")), expected.pei);
  EXPECT_EQ(ReadBytes(Path("out/dxe.bin")), expected.dxe);
  EXPECT_EQ(ReadBytes(Path("out/vpd.bin")), expected.vpd);
}

}  // namespace

// Several edits in one run are applied together or not at all. A refused run must not create the
// output directory, even when the edits before the faulty one were good. The status tells where
// the fault lies: 2 for an edit on the command line, 1 for a line of a script.
TEST_F(Tool, SetAppliesEveryEditOfARunOrNone) {
  WriteFile(Path("small.json"), kSmall);
  // One script with the forms a line may take: a comment, a blank line, a token and its value
  // parted by a space, a value that itself holds a space and an equals sign, and an indented
  // TOKEN=VALUE line.
  WriteFile(Path("edits.txt"), "# the board's second spin\nCores 0x10\n\nLabel L\"a b=c\"\n  Timeout=9\n");
  WriteFile(Path("bad.txt"), "Cores 3\nTimeout 0x100000000\n");
  struct Case {
    const char *what;
    std::vector<std::string> edits;  // after IMAGES, before -o
    std::string input;               // standard input
    int status;
    std::string error;                                       // a part of standard error; "" on success
    std::vector<std::pair<std::string, std::string>> reads;  // token, value, after success
  };
  // Where a case lists a token that it did not edit, the old value must still be there, such as
  // Cores with 8. In the --sku 0 case Cores also reads 8, because the read takes the active SKU 7,
  // whose value the edit leaves alone. A script read from standard input is called <stdin> in the
  // messages.
  const Case cases[] = {
      {"TOKEN=VALUE", {"Cores=3", "gBoard.Timeout=0x20"}, "", 0, "", {{"Cores", "3"}, {"Timeout", "0x20"}}},
      {"both forms mixed", {"Cores", "3", "Timeout=7"}, "", 0, "", {{"Cores", "3"}, {"Timeout", "7"}}},
      {"a value holding '='", {"Label", "\"a=b\""}, "", 0, "", {{"Label", "\"a=b\""}, {"Cores", "8"}}},
      {"a script",
       {"--script", "edits.txt"},
       "",
       0,
       "",
       {{"Cores", "0x10"}, {"Label", "L\"a b=c\""}, {"Timeout", "9"}}},
      {"a script on standard input", {"--script", "-"}, "Cores 2\n", 0, "", {{"Cores", "2"}, {"Timeout", "5"}}},
      {"a script and arguments",
       {"Timeout=1", "--script", "-"},
       "Cores 2\n",
       0,
       "",
       {{"Cores", "2"}, {"Timeout", "1"}}},
      {"the per-SKU value of --sku", {"Cores=1", "--sku", "0"}, "", 0, "", {{"Cores", "8"}}},
      // Refused: nothing is written, whichever edit is at fault.
      {"a later value that does not fit",
       {"Cores=3", "Timeout=0x100000000"},
       "",
       2,
       "pcdb set: error: Timeout=0x100000000: value 0x100000000 does not fit UINT32\n",
       {}},
      {"a later token that does not exist", {"Cores=3", "Nothing=1"}, "", 2, "no token is named Nothing", {}},
      {"a token edited twice", {"Cores=3", "gBoard.Cores=4"}, "", 2, "gBoard.Cores is edited twice", {}},
      {"a token without its value", {"Cores=3", "Timeout"}, "", 2, "VALUE is required: Timeout has no new value", {}},
      {"no edit at all", {}, "", 2, "give the edits: TOKEN=VALUE..., TOKEN VALUE, or --script FILE", {}},
      {"a script's bad line, located",
       {"--script", "bad.txt"},
       "",
       1,
       "bad.txt:2: error: VALUE 0x100000000: value 0x100000000 does not fit UINT32\n",
       {}},
      {"a script line without a value",
       {"--script", "-"},
       "Cores 3\nTimeout\n",
       1,
       "<stdin>:2: error: Timeout has no new value",
       {}},
      {"a script naming no token",
       {"--script", "-"},
       "Cores 3\nNope 1\n",
       1,
       "<stdin>:2: error: no token is named Nope",
       {}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    // Removed for each case; otherwise the images of an earlier success would make the refused
    // cases fail their check that `out` does not exist.
    fs::remove_all(Path("out"));
    std::vector<std::string> arguments = {"set", "small.json"};
    arguments.insert(arguments.end(), c.edits.begin(), c.edits.end());
    arguments.insert(arguments.end(), {"-o", "out"});
    Result result = Run(arguments, c.input);
    EXPECT_EQ(result.exitStatus, c.status) << result.err;
    if (c.status != 0) {
      EXPECT_THAT(result.err, HasSubstr(c.error));
      EXPECT_FALSE(fs::exists(Path("out")));
      // A refused case has no images to read back.
      continue;
    }
    for (const auto &[token, value] : c.reads) {
      SCOPED_TRACE(token);
      Result read = Run({"get", "--pei", "out/pei.bin", "--dxe", "out/dxe.bin", "--vpd", "out/vpd.bin", token});
      EXPECT_EQ(read.out, value + "\n") << read.err;
    }
  }
  // The images form: DESC's place holds the first edit.
  ASSERT_EQ(Run({"compile", "small.json", "-o", "img"}).exitStatus, 0);
  // Mixes the two ways of writing an edit, TOKEN=VALUE and TOKEN VALUE, in one command; both
  // values are read back below.
  Result images = Run({"set", "--pei", "img/pei.bin", "--dxe", "img/dxe.bin", "--vpd", "img/vpd.bin", "Cores=6",
                       "Timeout", "4", "-o", "out"});
  ASSERT_EQ(images.exitStatus, 0) << images.err;
  EXPECT_EQ(Run({"get", "--pei", "out/pei.bin", "--dxe", "out/dxe.bin", "--vpd", "out/vpd.bin", "Cores"}).out, "6\n");
  EXPECT_EQ(Run({"get", "--pei", "out/pei.bin", "--dxe", "out/dxe.bin", "--vpd", "out/vpd.bin", "Timeout"}).out, "4\n");
}

// Runs the same lookup twice, with --raw and with --json, and compares the complete output. The
// JSON is compared as text, so the order of its members and the absence of spaces are fixed here
// too.
TEST_F(Tool, GetWritesTheValueAsJsonOrBareForScripts) {
  WriteFile(Path("small.json"), kSmall);
  WriteFile(Path("wide.json"), R"({"spaces": {"gS": "7f1c1e0a-3b1e-4a8e-9f55-0c6d2b7a4e01"}, "tokens": [
      {"name": "Max", "space": "gS", "phase": "DXE", "type": "UINT64", "value": "0xFFFFFFFFFFFFFFFF"},
      {"name": "On", "space": "gS", "phase": "DXE", "type": "BOOLEAN", "value": true}]})");
  struct Case {
    std::string description;
    std::vector<std::string> token;  // TOKEN [--sku ID]
    std::string raw;
    std::string json;
  };
  // "sku" is the SKU asked for and "valueSku" the one whose value was used: for SKU 9 they are 9
  // and 0. The two outputs write values differently: the largest UINT64 is a decimal number with
  // --raw and a hex string in the JSON, and the BOOLEAN is 1 and "true". Label prints its bytes
  // with --raw: five UTF-16 letters and a closing NUL unit, 12 bytes.
  const Case cases[] = {
      {"small.json",
       {"Cores"},
       "8",
       R"({"version":1,"number":1,"name":"gBoard.Cores","sku":7,"valueSku":7,"type":"UINT16","size":2,"value":"8",)"
       R"("bytes":"0800"})"},
      {"small.json",
       {"Cores", "--sku", "9"},
       "4",
       R"({"version":1,"number":1,"name":"gBoard.Cores","sku":9,"valueSku":0,"type":"UINT16","size":2,"value":"4",)"
       R"("bytes":"0400"})"},
      {"small.json",
       {"gBoard:0x20"},
       "5",
       R"({"version":1,"number":4,"name":"gBoard.Timeout","sku":7,"valueSku":0,"type":"UINT32","size":4,)"
       R"("value":"5","bytes":"05000000"})"},
      {"small.json",
       {"Label"},
       "42006f006100720064000000",
       R"({"version":1,"number":3,"name":"gBoard.Label","sku":7,"valueSku":0,"type":"VOID*","size":12,)"
       R"("value":"L\"Board\"","bytes":"42006f006100720064000000"})"},
      {"wide.json",
       {"Max"},
       "18446744073709551615",
       R"({"version":1,"number":1,"name":"gS.Max","sku":0,"valueSku":0,"type":"UINT64","size":8,)"
       R"("value":"0xFFFFFFFFFFFFFFFF","bytes":"ffffffffffffffff"})"},
      {"wide.json",
       {"On"},
       "1",
       R"({"version":1,"number":2,"name":"gS.On","sku":0,"valueSku":0,"type":"BOOLEAN","size":1,"value":"true",)"
       R"("bytes":"01"})"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.description + " " + c.token[0]);
    std::vector<std::string> arguments = {"get", c.description};
    arguments.insert(arguments.end(), c.token.begin(), c.token.end());
    arguments.push_back("--raw");
    Result raw = Run(arguments);
    EXPECT_EQ(raw.exitStatus, 0) << raw.err;
    EXPECT_EQ(raw.out, c.raw + "\n");
    // The flag was added last, so replacing the last argument turns the raw command into the JSON
    // one.
    arguments.back() = "--json";
    Result json = Run(arguments);
    EXPECT_EQ(json.exitStatus, 0) << json.err;
    EXPECT_EQ(json.out, c.json + "\n");
    EXPECT_EQ(pcdbtest::SchemaViolations("get", json.out), "");
  }
  Result both = Run({"get", "small.json", "Cores", "--raw", "--json"});
  EXPECT_EQ(both.exitStatus, 2);
  EXPECT_THAT(both.err, HasSubstr("--json excludes --raw"));
}

// Provokes errors of different kinds and checks which members the JSON record has for each: a
// place in a text file, an offset in an image, a token or a rule. It also checks that members
// which do not apply are left out.
TEST_F(Tool, JsonErrorRecordsSayWhereTheErrorLies) {
  WriteFile(Path("small.json"), kSmall);
  ASSERT_EQ(Run({"compile", "small.json", "-o", "img"}).exitStatus, 0);
  Bytes dxe = ReadBytes(Path("img/dxe.bin"));
  // Keeps the first 100 bytes of a good image, so the error comes from the shortened length and is
  // reported as an offset and not as a line.
  WriteBytes(Path("short.bin"), Bytes(dxe.begin(), dxe.begin() + 100));
  // Two errors: a value too large and an unknown type.
  std::string twoErrors = kSmall;
  twoErrors.replace(twoErrors.find(R"("value": 5)"), 10, R"("value": -5)");
  twoErrors.replace(twoErrors.find(R"("UINT16")"), 8, R"("UINT61")");
  WriteFile(Path("two.json"), twoErrors);
  WriteFile(Path("syntax.json"), "{\"tokens\": [1,\n 2");
  using Json = nlohmann::json;
  struct Case {
    std::vector<std::string> arguments;  // --json is added
    Json members;                        // each must be in the record, as given
    std::vector<std::string> absent;     // members the record must not have
  };
  // With several errors, the record's own line, column, pointer and token repeat those of the
  // first one, and "diagnostics" lists them all. In the -W case the rule is given without its
  // "no-" prefix: value-outside.
  const Case cases[] = {
      {{"dump", "two.json"},
       {{"file", "two.json"},
        {"line", 6},
        {"column", 66},
        {"pointer", "/tokens/0/type"},
        {"token", "gBoard.Cores"},
        {"diagnostics",
         {{{"line", 6},
           {"column", 66},
           {"pointer", "/tokens/0/type"},
           {"token", "gBoard.Cores"},
           {"message", "unknown type \"UINT61\" (did you mean \"UINT64\"?)"}},
          {{"line", 11},
           {"column", 113},
           {"pointer", "/tokens/3/value"},
           {"token", "gBoard.Timeout"},
           {"message", "a value must not be negative"}}}}},
       {"offset", "rule"}},
      {{"dump", "syntax.json"}, {{"file", "syntax.json"}, {"line", 2}, {"column", 3}}, {"pointer", "token"}},
      {{"dump", "missing.json"}, {{"file", "missing.json"}}, {"line", "offset", "diagnostics"}},
      {{"dump", "--pei", "img/pei.bin", "--dxe", "short.bin"}, {{"file", "short.bin"}, {"offset", 0x14}}, {"line"}},
      {{"get", "small.json", "gBoard.Cors"}, {{"token", "gBoard.Cors"}}, {"file"}},
      {{"check", "--pei", "img/pei.bin", "--dxe", "img/dxe.bin", "-E", "bogus"}, {{"rule", "bogus"}}, {"file"}},
      {{"check", "--pei", "img/pei.bin", "--dxe", "img/dxe.bin", "-W", "no-value-outside"},
       {{"rule", "value-outside"}},
       {"token"}},
  };
  for (const Case &c : cases) {
    std::vector<std::string> arguments = c.arguments;
    arguments.insert(arguments.begin() + 1, "--json");
    // Index 2 is the first argument after the inserted --json, so the trace shows the subcommand
    // and what it was given.
    SCOPED_TRACE(arguments[0] + " " + arguments[2]);
    Result result = Run(arguments);
    EXPECT_NE(result.exitStatus, 0);
    EXPECT_EQ(pcdbtest::SchemaViolations("error", result.err, true), "") << result.err;
    const Json record = Json::parse(result.err, nullptr, false);
    ASSERT_TRUE(record.is_object()) << result.err;
    // A member that is missing reads as null here, which equals none of the expected values, so it
    // counts as a failure and not as an exception.
    for (const auto &[name, value] : c.members.items()) EXPECT_EQ(record.value(name, Json()), value) << name;
    for (const std::string &name : c.absent) EXPECT_FALSE(record.contains(name)) << name;
  }
}

TEST_F(Tool, TyposInValuesSayWhy) {
  // In a description: kSmall with one piece of text replaced.
  struct InDescription {
    // The first place where `from` occurs in the fixture is replaced by `to`. The text must occur
    // there: if it were not found, the replace would throw.
    std::string from, to;
    std::string error;  // the whole first line of standard error
  };
  // The columns follow from the fixture, where the 5 is at 11:113 and its closing brace at 114. A
  // comma put after the 5 is therefore reported at 114, and one put after the brace at 115. The
  // 1e3 case shows that the message gives the number as read, 1000, and not as it was written.
  const InDescription described[] = {
      {R"("value": 5)", R"("value": "1F")",
       R"(d.json:11:113: error: /tokens/3/value: "1F" is not a number: hex needs 0x (0x1F) (token gBoard.Timeout))"},
      {R"("value": 5)", R"("value": 1.5)",
       "d.json:11:113: error: /tokens/3/value: 1.5 is not an integer: a value is a whole number, 42 or \"0x2A\" "
       "(token gBoard.Timeout)"},
      {R"("value": 5)", R"("value": 1e3)",
       "d.json:11:113: error: /tokens/3/value: 1000 is written with a point or an exponent: write the integer 1000 "
       "(or a string, \"0x...\") (token gBoard.Timeout)"},
      {R"("value": 5)", R"("value": 0x3)", R"(d.json:11:113: error: a hex number is a string in JSON: write "0x3")"},
      {R"("value": 5})", R"("value": 5},)",
       "d.json:11:115: error: a comma after the last element: JSON allows none "
       "before ']'"},
      {R"("value": 5})", R"("value": 5,})",
       "d.json:11:114: error: a comma after the last member: JSON allows none "
       "before '}'"},
      {R"("value": "L\"Board\"")", R"("value": "Example")",
       "d.json:10:15: error: /tokens/2/value: a string keeps its quotes: \"\\\"Example\\\"\" in a description, "
       "'\"Example\"' on a command line (or a byte list {0x01, 0x02}) (token gBoard.Label)"},
  };
  for (const InDescription &c : described) {
    SCOPED_TRACE(c.to);
    std::string text = kSmall;
    text.replace(text.find(c.from), c.from.size(), c.to);
    WriteFile(Path("d.json"), text);
    Result result = Run({"compile", "d.json", "-o", "out"});
    EXPECT_EQ(result.exitStatus, 1);
    // Only the first line is compared; the count of errors that follows it is left out.
    EXPECT_EQ(result.err.substr(0, result.err.find('\n')), c.error);
  }
  // On the command line, the same reasons.
  WriteFile(Path("small.json"), kSmall);
  // The same mistakes made in the VALUE of a set command. The message begins with the command and
  // the value instead of a file and a position, and the status is 2 where a faulty description
  // gives 1. The value -1 must be read as a value and not as an option.
  const std::pair<std::vector<std::string>, std::string> edits[] = {
      {{"Timeout", "1F"}, "pcdb set: error: VALUE 1F: \"1F\" is not a number: hex needs 0x (0x1F)\n"},
      {{"Timeout", "1.5"},
       "pcdb set: error: VALUE 1.5: 1.5 is not an integer: a value is a whole number, 42 or 0x2A\n"},
      {{"Timeout", "1e3"},
       "pcdb set: error: VALUE 1e3: 1e3 is not an integer (an exponent): write the whole number, or 0x1e3 for hex\n"},
      {{"Timeout", "-1"}, "pcdb set: error: VALUE -1: a value must not be negative\n"},
      {{"Label", "Example"},
       "pcdb set: error: VALUE Example: a string keeps its quotes: \"\\\"Example\\\"\" in a description, "
       "'\"Example\"' on a command line (or a byte list {0x01, 0x02})\n"},
  };
  for (const auto &[edit, error] : edits) {
    SCOPED_TRACE(edit[1]);
    Result result = Run({"set", "small.json", edit[0], edit[1], "-o", "out"});
    EXPECT_EQ(result.exitStatus, 2);
    EXPECT_EQ(result.err, error);
  }
}

// The column at which `needle` starts in `line`, counted as a terminal shows UTF-8 (each wide CJK
// character two columns, every other character one).
size_t ShownColumn(const std::string &line, const std::string &needle) {
  // Only the text before the needle is measured, so the result counts from 0. If the needle is not
  // in the line, the whole line is measured.
  const std::string before = line.substr(0, line.find(needle));
  size_t column = 0;
  for (size_t i = 0; i < before.size(); ++i) {
    const auto byte = static_cast<unsigned char>(before[i]);
    // Bytes of the form 10xxxxxx continue a character that has already been counted. For "é乓" that
    // leaves two of the five bytes: 0xC3 adds one column and 0xE4 adds two, so the text after them
    // starts at column 3.
    if ((byte & 0xC0) == 0x80) continue;
    column += byte >= 0xE0 ? 2 : 1;  // in this fixture, three-byte characters are CJK
  }
  return column;
}

// Checks the layout of the tables: an empty platform, a name with wide characters, and terminals
// narrower and wider than the table.
TEST_F(Tool, DumpAndDiffTablesCountAlignByDisplayWidthAndFitTheTerminal) {
  WriteFile(Path("none.json"), R"({"tokens": []})");
  WriteFile(Path("wide.json"), R"({"spaces": {"gS": "7f1c1e0a-3b1e-4a8e-9f55-0c6d2b7a4e01"}, "tokens": [
      {"name": "A", "space": "gS", "phase": "DXE", "type": "UINT8", "storage": "hii",
       "variable": {"name": "Réglage乓", "guid": "gS", "offset": 0}, "value": 3}]})");
  WriteFile(Path("wide2.json"), R"({"spaces": {"gS": "7f1c1e0a-3b1e-4a8e-9f55-0c6d2b7a4e01"}, "tokens": [
      {"name": "A", "space": "gS", "phase": "DXE", "type": "UINT8", "storage": "hii",
       "variable": {"name": "Réglage乓", "guid": "gS", "offset": 0}, "value": 3},
      {"name": "B", "space": "gS", "phase": "DXE", "type": "UINT8", "value": 4}]})");
  // Counts say "1 token"; no tokens, no table.
  EXPECT_EQ(Run({"dump", "none.json"}).out, "none.json: 0 tokens; SKUs 0; active SKU 0; values for SKU 0\n");
  Result one = Run({"dump", "wide.json"});
  EXPECT_THAT(one.out, StartsWith("wide.json: 1 token; SKUs 0;"));
  EXPECT_THAT(Run({"diff", "wide.json", "wide.json"}).out, HasSubstr("no differences (1 token in A, 1 in B)\n"));
  // A wide name keeps the columns after it straight.
  std::istringstream lines(Run({"dump", "wide2.json"}).out);
  std::vector<std::string> table;
  for (std::string line; std::getline(lines, line);) table.push_back(line);
  // The title, a blank line, the heading and one row for each of the two tokens.
  ASSERT_EQ(table.size(), 5u);
  // Both tokens have one value for every SKU, shown as "*". It must stand under the SKU heading in
  // the row with the wide name and in the row without it; padding by bytes or by characters would
  // shift the first of them.
  EXPECT_EQ(ShownColumn(table[3], "*"), ShownColumn(table[2], "SKU")) << table[2] << "\n" << table[3];
  EXPECT_EQ(ShownColumn(table[4], "*"), ShownColumn(table[2], "SKU")) << table[2] << "\n" << table[4];
  // On a terminal narrower than the table, a block a token; wide enough, or not a terminal, the table.
  const std::string small = WriteFile(Path("small.json"), kSmall);
  // COLUMNS tells the tool a width of 60. The path is the absolute one that WriteFile returned,
  // since this run does not start in the test's directory.
  Result narrow = pcdbtest::TypeIntoPcdb({"dump", small}, {}, {"COLUMNS=60"});
  EXPECT_EQ(narrow.exitStatus, 0);
  // The lines end in a carriage return and a line feed because the terminal adds the carriage
  // return on output. The text stops after "0x" so that the test does not depend on where the
  // value lies in the image.
  EXPECT_THAT(narrow.out, HasSubstr("1  gBoard.Cores  PEI UINT16\r\n    d67805de-353e-4a92-ae17-61986897eca5\r\n"
                                    "    SKU 7: 8  (data PEI+0x"));
  EXPECT_THAT(narrow.out, HasSubstr("4  gBoard.Timeout  DXE UINT32\r\n    d67805de-353e-4a92-ae17-61986897eca5:0x20\r\n"
                                    "    SKU *: 5  (data DXE+0x"));
  // This is the start of the table's heading, so its absence shows that the blocks replace the
  // table and are not printed beside it.
  EXPECT_THAT(narrow.out, ::testing::Not(HasSubstr("TOKEN  NAME")));
  Result roomy = pcdbtest::TypeIntoPcdb({"dump", small}, {}, {"COLUMNS=300"});
  EXPECT_THAT(roomy.out, HasSubstr("TOKEN  NAME"));
  ::setenv("COLUMNS", "60", 1);
  // The child inherits COLUMNS=60 from this process, but its output goes to a file, so the table
  // must stay whole in spite of the narrow width.
  EXPECT_THAT(Run({"dump", "small.json"}).out, HasSubstr("TOKEN  NAME"));
  ::unsetenv("COLUMNS");
}
