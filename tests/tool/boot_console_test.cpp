// `pcdb boot` as a console: commands from piped input, --keep-going, lock, help COMMAND, token
// numbers as dump gives them, how values are shown, and the prompt driven through a
// pseudo-terminal (line editing, history, completion).
#include "json_schema.h"
#include "pcdb_cli.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#if !defined(PCDB_BOOT_TEST_DATA) || !defined(PCDB_EXAMPLES_DIR)
#error "PCDB_BOOT_TEST_DATA (tests/tool/data) and PCDB_EXAMPLES_DIR (examples) must be defined by the build"
#endif

namespace {

using pcdbtest::CliRun;
using pcdbtest::RunPcdb;
using testing::HasSubstr;
using testing::Not;

// The macro must expand to a quoted literal, because it is joined to the path by literal
// concatenation at compile time. These strings are initialised at start-up in the order they are
// defined, and the case tables below copy kPlatform while they are built, so both must stay above
// the tables.
const std::string kPlatform = PCDB_BOOT_TEST_DATA "/boot_platform.json";
const std::string kExample = PCDB_EXAMPLES_DIR "/platform.json";

// Builds the argument list for a run whose commands come from the command line: boot, the
// platform, the options, then one -e pair per command. BootWith({"sku"}, {"--json"}) gives boot,
// kPlatform, --json, -e, sku. Errors name a command by its place in the list, counted from 1, so
// the second one fails as "-e:2". To pass another platform without options, give {} for the
// options.
std::vector<std::string> BootWith(const std::vector<std::string> &commands, std::vector<std::string> options = {},
                                  const std::string &platform = kPlatform) {
  std::vector<std::string> arguments = {"boot", platform};
  arguments.insert(arguments.end(), options.begin(), options.end());
  for (const std::string &command : commands) {
    arguments.push_back("-e");
    arguments.push_back(command);
  }
  return arguments;
}

// Reads output that holds one JSON value per line. The newline at the end adds no extra element,
// but an empty line or a line of plain text makes parse throw, which fails the test that called
// it.
std::vector<nlohmann::json> JsonLines(const std::string &out) {
  std::vector<nlohmann::json> lines;
  std::istringstream in(out);
  for (std::string line; std::getline(in, line);) lines.push_back(nlohmann::json::parse(line));
  return lines;
}

// The search resumes one character after each match, so overlapping matches count: "aa" occurs
// twice in "aaa". Callers pass text with a distinctive start, such as "\n> ", so that one
// transcript line gives one match.
size_t Count(const std::string &text, const std::string &what) {
  size_t count = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++count;
  return count;
}

// ---- commands from standard input, and what a failure does ----

struct InputCase {
  const char *name;
  // The whole argument list, not just the commands: a row without -e has its commands read from
  // input, and a row built by BootWith does not.
  std::vector<std::string> arguments;
  std::string input;
  std::string out;
  std::string err;
  // 1 as soon as one command failed, even when --keep-going let the later ones run.
  int exitStatus;
};

class BootInput : public testing::TestWithParam<InputCase> {};

// Both streams are compared in full. The echo of a failing command belongs to standard output and
// its message to standard error, so a message that moved to the other stream fails here too.
TEST_P(BootInput, RunsTheCommandsAndStopsOrGoesOnAsAsked) {
  const InputCase &c = GetParam();
  CliRun run = RunPcdb(c.arguments, c.input);
  EXPECT_EQ(run.out, c.out);
  EXPECT_EQ(run.err, c.err);
  EXPECT_EQ(run.exitStatus, c.exitStatus);
}

// "<stdin>:N" counts input lines and "-e:N" counts -e options. In "sku\nbogus\nget
// PcdRetryCount\n" the first line prints its result, the second is echoed and reported as
// "<stdin>:2", and the third leaves no trace. With --keep-going the lines after a failure run as
// well, yet the exit status stays 1. A comment line is echoed without "> " and after an empty
// line. Once -e is given, the input is not read: the piped "bogus" in
// CommandOptionsLeaveStandardInputAlone causes no error.
const InputCase kInputCases[] = {
    {"PipedCommandsRunLikeAScript",
     {"boot", kPlatform},
     "get PcdRetryCount\n# a comment\nsku\n",
     "> get PcdRetryCount\n  gBootTestSpace.PcdRetryCount = 3  (UINT8 through DirectGet8)\n\n# a comment\n> sku\n"
     "  active SKU 0\n",
     "",
     0},
    {"PipedCommandsStopAtTheFirstFailure",
     {"boot", kPlatform},
     "sku\nbogus\nget PcdRetryCount\n",
     "> sku\n  active SKU 0\n> bogus\n",
     "<stdin>:2: error: unknown command 'bogus' (help lists the commands)\n",
     1},
    {"KeepGoingReportsEachFailureAndRunsTheRest",
     {"boot", kPlatform, "--keep-going"},
     "bogus\nsku\nget PcdNothing\nget PcdRetryCount\n",
     "> bogus\n> sku\n  active SKU 0\n> get PcdNothing\n> get PcdRetryCount\n"
     "  gBootTestSpace.PcdRetryCount = 3  (UINT8 through DirectGet8)\n",
     "<stdin>:1: error: unknown command 'bogus' (help lists the commands)\n"
     "<stdin>:3: error: no token named 'PcdNothing' (TOKEN is a token number, SPACE.NAME, NAME, GUID:NUMBER, "
     "SPACENAME:NUMBER or null:NUMBER)\n",
     1},
    {"KeepGoingAllWellExitsZero", {"boot", kPlatform, "--keep-going"}, "sku\n", "> sku\n  active SKU 0\n", "", 0},
    {"KeepGoingCoversEveryCommandOption", BootWith({"bogus", "sku"}, {"--keep-going"}), "",
     "> bogus\n> sku\n  active SKU 0\n", "-e:1: error: unknown command 'bogus' (help lists the commands)\n", 1},
    {"CommandOptionsStopAtTheFirstFailure", BootWith({"bogus", "sku"}), "", "> bogus\n",
     "-e:1: error: unknown command 'bogus' (help lists the commands)\n", 1},
    {"CommandOptionsLeaveStandardInputAlone", BootWith({"sku"}), "bogus\n", "> sku\n  active SKU 0\n", "", 0},
    {"EmptyInputRunsNothing", {"boot", kPlatform}, "", "", "", 0},
    {"ALineThatDoesNotSplitIsEchoed", BootWith({"get \"abc"}), "", "> get \"abc\n",
     "-e:1: error: string without its closing quote\n", 1},
    {"QuitTakesNoArguments", BootWith({"quit now", "sku"}), "", "> quit now\n", "-e:1: error: usage: quit\n", 1},
};

// The last argument names each test after its row instead of its index, so row names must be
// unique and made of letters, digits or underscores, or GoogleTest rejects them when it registers
// the tests.
INSTANTIATE_TEST_SUITE_P(Cases, BootInput, testing::ValuesIn(kInputCases),
                         [](const testing::TestParamInfo<InputCase> &info) { return info.param.name; });

// ---- lock ----

TEST(BootLock, AfterTheLockTheGuardedVariablesAreWriteProtected) {
  // The same setvar runs before and after lock, so only the lock can explain the different answer.
  // Setting PcdSecureBoot is then refused with the same status, which shows that writes through a
  // token meet the guard too. BootOptions is the control: no guard covers it, and its write still
  // succeeds.
  CliRun run = RunPcdb(
      BootWith({"setvar BootSetup gBoardSpace NV|BS|RT {0}", "lock", "setvar BootSetup gBoardSpace NV|BS|RT {0}",
                "set PcdSecureBoot true", "setvar BootOptions gBoardSpace NV|BS|RT {7}"},
               {"--guard"}));
  // A status that refuses a write is an answer, not a failed command: it goes to the transcript,
  // leaves standard error empty and does not stop the run, although --keep-going is not given.
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.out, R"(> setvar BootSetup gBoardSpace NV|BS|RT {0}
  BootSetup 2b9e4d70-58c1-4f0b-a6a3-91d4e0c3f702 <- {0x00} (NV|BS|RT)  EFI_SUCCESS  (SetVariable)
> lock
  write guards locked: 1 request enforced, SetVariable answers EFI_WRITE_PROTECTED for their variables
> setvar BootSetup gBoardSpace NV|BS|RT {0}
  BootSetup 2b9e4d70-58c1-4f0b-a6a3-91d4e0c3f702 <- {0x00} (NV|BS|RT)  refused: EFI_WRITE_PROTECTED  (SetVariable)
> set PcdSecureBoot true
  gBootTestSpace.PcdSecureBoot <- TRUE  refused: EFI_WRITE_PROTECTED  (DirectSetBool)
> setvar BootOptions gBoardSpace NV|BS|RT {7}
  BootOptions 2b9e4d70-58c1-4f0b-a6a3-91d4e0c3f702 <- {0x07} (NV|BS|RT)  EFI_SUCCESS  (SetVariable)
)");
  EXPECT_EQ(run.exitStatus, 0);
}

// ---- help COMMAND ----

TEST(BootHelp, ViaIsExplained) {
  // The help text is compared as a whole, so a change to the wording, or to the command families a
  // protocol serves, has to be made here as well.
  CliRun run = RunPcdb(BootWith({"help via"}));
  EXPECT_EQ(run.out, R"(> help via
  via pcd|tokens|info|tokeninfo COMMAND ...
    run COMMAND through one protocol: pcd (EFI_PCD_PROTOCOL) or tokens (the token-service protocol) for the get and set families, next, nextspace, setsku, watch and unwatch; info (EFI_GET_PCD_INFO_PROTOCOL) or tokeninfo (the token-info protocol) for info and sku
  example:
    via tokens get gBoardTokenSpace.BoardName
)");
  EXPECT_EQ(run.exitStatus, 0);
}

TEST(BootHelp, OneCommandIsExplainedWithAnExample) {
  CliRun run = RunPcdb(BootWith({"help setptr"}));
  // The two closing lines explain the placeholders TOKEN and VALUE of the synopsis. The help for
  // via, whose synopsis has neither, ends after its example.
  EXPECT_EQ(run.out, R"(> help setptr
  setptr TOKEN VALUE|null [--size N|null]
    write bytes through SetPtr / DirectSetPtr, with the size N (the value's own by default); prints the size the slot left
  example:
    setptr BoardName "Example Board"
  TOKEN: a token number, SPACE.NAME, NAME, GUID:NUMBER, SPACENAME:NUMBER or null:NUMBER
  VALUE: 42, 0x2A, true, false, "ascii", L"utf16", {0x01, 0x02}, a GUID, UINT32{1, 2}, null
)");
  EXPECT_EQ(run.exitStatus, 0);
}

// Every example that help shows runs cleanly over the example platform, one after the other in
// the order help lists them (setvar makes the variable that delvar deletes).
TEST(BootHelp, EveryExampleRunsOverTheExamplePlatform) {
  // The examples come from the program's own command list rather than from a copy here, so a newly
  // added command is covered without touching this test.
  CliRun help = RunPcdb(BootWith({"help"}, {"--json"}));
  ASSERT_EQ(help.exitStatus, 0);
  EXPECT_EQ(pcdbtest::SchemaViolations("boot", help.out, true), "");
  // A single command was run, so the output is one JSON record and can be parsed as a whole.
  nlohmann::json commands = nlohmann::json::parse(help.out)["commands"];
  // A lower bound, because with an empty or truncated list the loop below would check next to
  // nothing and the test would still pass.
  ASSERT_GE(commands.size(), 30u);
  std::vector<std::string> examples;
  for (const auto &entry : commands) {
    std::string example = entry["example"], synopsis = entry["synopsis"];
    // The example must start with the command it illustrates. For a command without arguments find
    // gives npos, and substr then takes the whole text, so "quit" is compared as it is.
    EXPECT_EQ(example.substr(0, example.find(' ')), synopsis.substr(0, synopsis.find(' ')));
    // quit would end the session and leave the examples after it unrun.
    if (example != "quit") examples.push_back(example);
  }
  CliRun run = RunPcdb(BootWith(examples, {"--guard"}, kExample));
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.exitStatus, 0);
  // Each echo follows a line end except the first, which opens the output, hence one less than the
  // number of examples. This proves that every example was reached. Commands run by callbacks are
  // echoed after a "[name] " prefix and are not counted.
  EXPECT_EQ(Count(run.out, "\n> "), examples.size() - 1);
  // Needed besides the exit status, which stays 0 when the driver refuses a write.
  EXPECT_THAT(run.out, Not(HasSubstr("refused")));
}

// ---- token numbers and GUID names ----

// `get N` reads token N of `pcdb dump`, labelled with dump's name and read as dump's type, for
// external tokens too; `info N` still shows what GetInfo itself answers.
TEST(BootNumbering, TokenNumbersMeanWhatDumpSays) {
  // The reference is dump's view of the same platform description: the numbers, names and types
  // that boot has to agree with.
  CliRun dump = RunPcdb({"dump", kPlatform, "--json"});
  ASSERT_EQ(dump.exitStatus, 0) << dump.err;
  EXPECT_EQ(pcdbtest::SchemaViolations("dump", dump.out), "");
  nlohmann::json tokens = nlohmann::json::parse(dump.out)["tokens"];
  ASSERT_EQ(tokens.size(), 13u);
  std::vector<std::string> commands;
  // Two commands per token, in dump's order, so the answers for token i are found at results[2 *
  // i] for get and results[2 * i + 1] for info.
  for (const auto &token : tokens) {
    commands.push_back("get " + std::to_string(int(token["number"])));
    commands.push_back("info " + std::to_string(int(token["number"])));
  }
  CliRun boot = RunPcdb(BootWith(commands, {"--json"}));
  ASSERT_EQ(boot.exitStatus, 0) << boot.err;
  EXPECT_EQ(pcdbtest::SchemaViolations("boot", boot.out, true), "");
  std::vector<nlohmann::json> results = JsonLines(boot.out);
  // Must stop the test when it fails, because the loop below indexes results by position and
  // relies on exactly one record per command.
  ASSERT_EQ(results.size(), 2 * tokens.size());
  size_t externals = 0;
  for (size_t i = 0; i < tokens.size(); ++i) {
    SCOPED_TRACE(tokens[i]["name"]);
    const nlohmann::json &get = results[2 * i], &info = results[2 * i + 1];
    EXPECT_EQ(get["name"], tokens[i]["name"]);
    EXPECT_EQ(get["type"], tokens[i]["type"]);
    // A bare number has to go through the token-number slots; the slots that take a GUID as well
    // are named Get8, GetPtr and so on.
    EXPECT_THAT(std::string(get["slot"]), testing::StartsWith("DirectGet"));
    // GetInfo by bare number finds only tokens without an external number. An external one answers
    // EFI_NOT_FOUND there although get with the same number reads it, because GetInfo knows it by
    // its space and external number.
    if (tokens[i]["externalNumber"].is_null()) {
      EXPECT_EQ(info["status"], "EFI_SUCCESS");
      EXPECT_EQ(info["name"], tokens[i]["name"]);
    } else {
      ++externals;
      EXPECT_EQ(info["status"], "EFI_NOT_FOUND");
    }
  }
  // Proves that both branches above ran: 3 of the 13 tokens are external and the other 10 are not.
  EXPECT_EQ(externals, 3u);
}

TEST(BootNumbering, ExternalTokensByNumberReadAndWriteThroughTheirType) {
  // Number 12 and gBoardSpace:1 are two names for one external token: the 2 written under the
  // first is read back under the second. The slot shown tells the ways apart, DirectSet8 for the
  // bare number and Get8 for the space with its number. get takes the width from the token's type,
  // while get64 names it.
  CliRun run = RunPcdb(BootWith({"get 3", "get64 3", "set 12 2", "get gBoardSpace:1"}));
  EXPECT_EQ(run.out, R"(> get 3
  gBootTestSpace.PcdConsoleBaud = 0x1C200 (115200)  (UINT64 through DirectGet64)
> get64 3
  gBootTestSpace.PcdConsoleBaud = 0x1C200 (115200)  (DirectGet64)
> set 12 2
  gBoardSpace.PcdFanProfile <- 2  EFI_SUCCESS  (DirectSet8)
> get gBoardSpace:1
  gBoardSpace.PcdFanProfile = 2  (UINT8 through Get8)
)");
  EXPECT_EQ(run.exitStatus, 0) << run.err;
}

TEST(BootNumbering, GuidNamesOfTheDescriptionAreKnown) {
  // The description supplies the GUID behind gSetupVariableGuid, so the command needs no GUID
  // digits. BootTimeout then reads 10, the 0x0A just written to Setup, which shows that the token
  // takes its value from that variable. The empty braces stand for the options, so that kExample
  // lands in the platform parameter.
  CliRun run =
      RunPcdb(BootWith({"setvar Setup gSetupVariableGuid NV|BS|RT {0x0A, 0x00}", "get BootTimeout"}, {}, kExample));
  EXPECT_EQ(run.err, "");
  EXPECT_THAT(run.out, HasSubstr("Setup 0b414db0-4e10-4f03-993b-1db620c76a20 <- {0x0A, 0x00} (NV|BS|RT)  EFI_SUCCESS"));
  EXPECT_THAT(run.out, HasSubstr("gConsoleTokenSpace.BootTimeout = 0xA (10)"));
}

// ---- how values are shown ----

struct DisplayCase {
  const char *name;
  // Run in order in one session, so a row can first store the value that its last command
  // displays.
  std::vector<std::string> commands;
  // Matched as a substring, so it may also start in the middle of a line, as for overwrote, or
  // span several lines, as for the deleted variable.
  const char *shown;  // a line of the transcript
};

class BootDisplay : public testing::TestWithParam<DisplayCase> {};

TEST_P(BootDisplay, ShowsBytesAsBytesUnlessTheWholeValueIsText) {
  CliRun run = RunPcdb(BootWith(GetParam().commands));
  EXPECT_EQ(run.err, "");
  EXPECT_THAT(run.out, HasSubstr(GetParam().shown));
}

// A token value shows as text only if all of it is text with its terminator: "tab\there" is 8
// characters and a zero, 9 bytes; the UTF-16 word is 5 units and a zero, 12 bytes; "SN-0001" fills
// 8 of 12 bytes, and the 4 left are counted as zero bytes. A control byte such as 0x01, or nothing
// but zeros, gives a byte list. Variable and callback data show as bytes even where, like {0x2A,
// 0x00}, they could be read as a string. A GUID is stored with its first three fields
// little-endian, so 7f1c1e0a becomes 0A 1E 1C 7F.
const DisplayCase kDisplayCases[] = {
    {"ZeroBytesAreBytes",
     {"setptr PcdVendorName {0, 0, 0, 0, 0, 0}", "get PcdVendorName"},
     "  gBootTestSpace.PcdVendorName = {0x00, 0x00, 0x00, 0x00, 0x00, 0x00}  (VOID* through DirectGetPtr, 6 bytes at "
     "dxe+0x18A)\n"},
    {"AOneZeroByteVariableIsAByte",
     {"setvar V gBoardSpace NV|BS {0}", "vars"},
     "  V     2b9e4d70-58c1-4f0b-a6a3-91d4e0c3f702  NV|BS          1  {0x00}\n"},
    {"Utf16TextShowsAsUtf8",
     {"setptr PcdVendorName L\"Gr\u00fc\u00dfe\"", "get PcdVendorName"},
     "  gBootTestSpace.PcdVendorName = L\"Gr\u00fc\u00dfe\"  (VOID* through DirectGetPtr, 12 bytes at dxe+0x18A)\n"},
    {"ATabIsAnEscape",
     {"setptr PcdVendorName \"tab\\there\"", "get PcdVendorName"},
     "  gBootTestSpace.PcdVendorName = \"tab\\there\"  (VOID* through DirectGetPtr, 9 bytes at dxe+0x18A)\n"},
    {"ALineFeedIsAnEscape",
     {"setptr PcdVendorName \"a\\nb\"", "getptr PcdVendorName"},
     "  gBootTestSpace.PcdVendorName = \"a\\nb\"  (DirectGetPtr, 4 bytes at dxe+0x18A)\n"},
    {"AControlByteMakesBytes",
     {"setptr PcdVendorName {0x41, 0x01, 0x00}", "get PcdVendorName"},
     "  gBootTestSpace.PcdVendorName = {0x41, 0x01, 0x00}  (VOID* through DirectGetPtr, 3 bytes at dxe+0x18A)\n"},
    {"PaddingAfterTextIsCounted",
     {"get PcdSerialNumber"},
     "  gBootTestSpace.PcdSerialNumber = \"SN-0001\" + 4 zero bytes  (VOID* through DirectGetPtr, 12 bytes at "
     "vpd+0x10)\n"},
    {"BinaryEndingInZerosIsBytes",
     {"get gBoardSpace.PcdMacAddress"},
     "  gBoardSpace.PcdMacAddress = {0x10, 0x20, 0x30, 0x40, 0x00, 0x00}  (VOID* through GetPtr, 6 bytes at "
     "dxe+0xC6)\n"},
    {"AGuidValueIsItsBytes",
     {"setptr PcdVendorName 7f1c1e0a-3b1e-4a8e-9f55-0c6d2b7a4e01", "getsize PcdVendorName"},
     "  gBootTestSpace.PcdVendorName <- {0x0A, 0x1E, 0x1C, 0x7F, 0x1E, 0x3B, 0x8E, 0x4A, 0x9F, 0x55, 0x0C, 0x6D, 0x2B, "
     "0x7A, 0x4E, 0x01}  EFI_SUCCESS, size 16  (DirectSetPtr)\n"},
    {"AnArrayOfWideNumbers",
     {"setptr PcdVendorName UINT16{1, 0x203}"},
     "  gBootTestSpace.PcdVendorName <- {0x01, 0x00, 0x03, 0x02}  EFI_SUCCESS, size 4  (DirectSetPtr)\n"},
    {"AnHiiReadAfterTheVariableIsDeletedGivesTheLastValueCopied",
     {"setvar BootOptions gBoardSpace NV|BS|RT {9}", "get PcdLogLevel", "delvar BootOptions gBoardSpace",
      "get PcdLogLevel"},
     "> delvar BootOptions gBoardSpace\n  BootOptions 2b9e4d70-58c1-4f0b-a6a3-91d4e0c3f702 <- delete  EFI_SUCCESS  "
     "(SetVariable)\n> get PcdLogLevel\n  gBootTestSpace.PcdLogLevel = 9  (UINT8 through DirectGet8)\n"},
    {"ABooleanSlotOnAPointerTokenSaysTrueAndTheByte",
     {"getbool PcdVendorName"},
     "  gBootTestSpace.PcdVendorName = TRUE (0x41)  (DirectGetBool)\n"},
    {"ABooleanTokenIsTrueOrFalse",
     {"get PcdSecureBoot"},
     "  gBootTestSpace.PcdSecureBoot = FALSE  (BOOLEAN through DirectGetBool)\n"},
    {"ARefusedWriteSaysRefused",
     {"set16 PcdRetryCount 7"},
     "  gBootTestSpace.PcdRetryCount <- 7  refused: EFI_INVALID_PARAMETER  (DirectSet16)\n"},
    {"VariableDataIsBytes",
     {"setvar V gBoardSpace NV|BS {0x2A, 0x00}", "vars"},
     "  V     2b9e4d70-58c1-4f0b-a6a3-91d4e0c3f702  NV|BS          2  {0x2A, 0x00}\n"},
    {"AVariableWriteShowsBytes",
     {"setvar V gBoardSpace NV|BS {0x2A, 0x00}"},
     "  V 2b9e4d70-58c1-4f0b-a6a3-91d4e0c3f702 <- {0x2A, 0x00} (NV|BS)  EFI_SUCCESS  (SetVariable)\n"},
    {"AVariableNameMayStartWithL",
     {"setvar Lang gBoardSpace NV|BS {1}"},
     "  Lang 2b9e4d70-58c1-4f0b-a6a3-91d4e0c3f702 <- {0x01} (NV|BS)  EFI_SUCCESS  (SetVariable)\n"},
    {"AnEmptyVariableNameIsInvalid",
     {"setvar \"\" gBoardSpace NV|BS {1}"},
     "  \"\" 2b9e4d70-58c1-4f0b-a6a3-91d4e0c3f702 <- {0x01} (NV|BS)  refused: EFI_INVALID_PARAMETER  (SetVariable)\n"},
    {"OverwrittenBytesAreBytes",
     {"watch PcdVendorName w --overwrite {0x2A, 0x00}", "setptr PcdVendorName {1, 2}"},
     "data {0x01, 0x02}, overwrote {0x2A, 0x00}\n"},
    {"ARefusedPointerWriteSaysRefusedAndTheSizeLeft",
     {"setptr PcdVendorName \"far too long a name\""},
     "<- \"far too long a name\"  refused: EFI_INVALID_PARAMETER, size 16  (DirectSetPtr)\n"},
};

INSTANTIATE_TEST_SUITE_P(Cases, BootDisplay, testing::ValuesIn(kDisplayCases),
                         [](const testing::TestParamInfo<DisplayCase> &info) { return info.param.name; });

// ---- every slot of the four protocols ----

struct SlotCase {
  const char *name;
  // The commands share one booted driver and are written to depend on each other: values, sizes,
  // callbacks and the active SKU that one command leaves are what the next one sees.
  std::vector<std::string> commands;
  std::vector<std::string> options;
  const char *expected;  // the whole transcript
};

class BootSlots : public testing::TestWithParam<SlotCase> {};

// Compares the complete transcript, so an extra line, a callback fired once too often or a
// different slot name fails the row. Refusals by the driver are part of the expected text and
// still end with exit status 0.
TEST_P(BootSlots, ReachWhatTheCommandNames) {
  CliRun run = RunPcdb(BootWith(GetParam().commands, GetParam().options));
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.out, GetParam().expected);
  EXPECT_EQ(run.exitStatus, 0);
}

// The protocols share one database: the 3 written via tokens is read via pcd. After SetPtr the
// size shown is the new one on success, but the maximum of 16 when a size that is too large is
// refused. Callbacks run in the order they were registered and share the data buffer: a set to 5
// reaches second, which writes 9 over it, so third sees 9 and a later get reads 9, while the set
// line still shows the 5 that was asked for. A callback that cancels itself is still completed,
// and is not called by the next set.
const SlotCase kSlotCases[] = {
    {"ViaNamesTheProtocolInstance",
     {"via tokens get gBoardSpace:1", "via tokens set gBoardSpace:1 3", "via pcd get gBoardSpace:1",
      "via tokeninfo info 3", "via tokeninfo info 4", "via tokeninfo info gBoardSpace:1", "via tokeninfo sku",
      "via tokens setsku 1", "via tokens nextspace", "via tokens next gBoardSpace 1"},
     {},
     R"(> via tokens get gBoardSpace:1
  gBoardSpace.PcdFanProfile = 1  (UINT8 through Get8 via tokens)
> via tokens set gBoardSpace:1 3
  gBoardSpace.PcdFanProfile <- 3  EFI_SUCCESS  (Set8 via tokens)
> via pcd get gBoardSpace:1
  gBoardSpace.PcdFanProfile = 3  (UINT8 through Get8)
> via tokeninfo info 3
  EFI_NOT_FOUND  (DirectGetInfo; an external token is found by its space: info SPACE:N)
> via tokeninfo info 4
  EFI_SUCCESS: type UINT8, size 1, name gBootTestSpace.PcdRetryCount  (DirectGetInfo)
> via tokeninfo info gBoardSpace:1
  EFI_SUCCESS: type UINT8, size 1, name gBoardSpace.PcdFanProfile  (GetInfo via tokeninfo)
> via tokeninfo sku
  active SKU 0
> via tokens setsku 1
  active SKU 1
> via tokens nextspace
  EFI_SUCCESS: next gBootTestSpace  7f1c1e0a-3b1e-4a8e-9f55-0c6d2b7a4e01
> via tokens next gBoardSpace 1
  EFI_SUCCESS: next 2 (gBoardSpace.PcdMacAddress)
)"},
    {"PointerWritesTakeAnySize",
     {"setptr PcdVendorName \"abc\" --size 2", "getptr PcdVendorName",
      "setptr PcdVendorName \"abc\" --size 0xFFFFFFFFFFFFFFFF", "setptr PcdVendorName {1} --size 16",
      "getsize PcdVendorName"},
     {},
     R"(> setptr PcdVendorName "abc" --size 2
  gBootTestSpace.PcdVendorName <- "abc" with size 2  EFI_SUCCESS, size 2  (DirectSetPtr)
> getptr PcdVendorName
  gBootTestSpace.PcdVendorName = {0x61, 0x62}  (DirectGetPtr, 2 bytes at dxe+0x18A)
> setptr PcdVendorName "abc" --size 0xFFFFFFFFFFFFFFFF
  gBootTestSpace.PcdVendorName <- "abc" with size 18446744073709551615  refused: EFI_INVALID_PARAMETER, size 16  (DirectSetPtr)
> setptr PcdVendorName {1} --size 16
  gBootTestSpace.PcdVendorName <- {0x01} with size 16  EFI_SUCCESS, size 16  (DirectSetPtr)
> getsize PcdVendorName
  gBootTestSpace.PcdVendorName size 16  (DirectGetSize)
)"},
    {"NullGoesWhereASlotTakesAPointer",
     {"setptr PcdVendorName null --size 2", "setptr PcdVendorName \"x\" --size null", "info 4 null", "next null",
      "nextspace null", "watch PcdRetryCount null", "get null:4", "getsize PcdVendorName"},
     {},
     R"(> setptr PcdVendorName null --size 2
  gBootTestSpace.PcdVendorName <- NULL with size 2  refused: EFI_INVALID_PARAMETER, size 2  (DirectSetPtr)
> setptr PcdVendorName "x" --size null
  gBootTestSpace.PcdVendorName <- "x" with size NULL  refused: EFI_INVALID_PARAMETER  (DirectSetPtr)
> info 4 null
  EFI_INVALID_PARAMETER  (GetInfo, Info NULL)
> next null
  EFI_INVALID_PARAMETER: cursor NULL
> nextspace null
  EFI_INVALID_PARAMETER: cursor pointer NULL
> watch PcdRetryCount null
  EFI_INVALID_PARAMETER (callback null)
> get null:4
  gBootTestSpace.PcdRetryCount = 0  (UINT8 through Get8 with a NULL GUID)
> getsize PcdVendorName
  gBootTestSpace.PcdVendorName size 5  (DirectGetSize)
)"},
    {"CallbacksAreSeveralAndAct",
     {"watch PcdRetryCount first", "watch PcdRetryCount second --overwrite {9}",
      "watch PcdRetryCount third --run \"set PcdLogLevel 7\"", "set PcdRetryCount 5", "get PcdRetryCount",
      "get PcdLogLevel", "unwatch PcdRetryCount second", "unwatch PcdRetryCount second", "set PcdRetryCount 6"},
     {},
     R"(> watch PcdRetryCount first
  EFI_SUCCESS: watching gBootTestSpace.PcdRetryCount (callback first)
> watch PcdRetryCount second --overwrite {9}
  EFI_SUCCESS: watching gBootTestSpace.PcdRetryCount (callback second)
> watch PcdRetryCount third --run "set PcdLogLevel 7"
  EFI_SUCCESS: watching gBootTestSpace.PcdRetryCount (callback third)
> set PcdRetryCount 5
  callback first gBootTestSpace.PcdRetryCount: guid NULL, token 4, size 1, data {0x05}
  callback second gBootTestSpace.PcdRetryCount: guid NULL, token 4, size 1, data {0x05}, overwrote {0x09}
  callback third gBootTestSpace.PcdRetryCount: guid NULL, token 4, size 1, data {0x09}
  [third] > set PcdLogLevel 7
  [third]   gBootTestSpace.PcdLogLevel <- 7  EFI_SUCCESS  (DirectSet8)
  gBootTestSpace.PcdRetryCount <- 5  EFI_SUCCESS  (DirectSet8)
> get PcdRetryCount
  gBootTestSpace.PcdRetryCount = 9  (UINT8 through DirectGet8)
> get PcdLogLevel
  gBootTestSpace.PcdLogLevel = 7  (UINT8 through DirectGet8)
> unwatch PcdRetryCount second
  EFI_SUCCESS: stopped watching gBootTestSpace.PcdRetryCount (callback second)
> unwatch PcdRetryCount second
  EFI_INVALID_PARAMETER (callback second)
> set PcdRetryCount 6
  callback first gBootTestSpace.PcdRetryCount: guid NULL, token 4, size 1, data {0x06}
  callback third gBootTestSpace.PcdRetryCount: guid NULL, token 4, size 1, data {0x06}
  [third] > set PcdLogLevel 7
  [third]   gBootTestSpace.PcdLogLevel <- 7  EFI_SUCCESS  (DirectSet8)
  gBootTestSpace.PcdRetryCount <- 6  EFI_SUCCESS  (DirectSet8)
)"},
    {"ACallbackMayCancelItselfInsideTheWalk",
     {"watch PcdRetryCount once --run \"unwatch PcdRetryCount once\"", "set PcdRetryCount 5", "set PcdRetryCount 6"},
     {},
     R"(> watch PcdRetryCount once --run "unwatch PcdRetryCount once"
  EFI_SUCCESS: watching gBootTestSpace.PcdRetryCount (callback once)
> set PcdRetryCount 5
  callback once gBootTestSpace.PcdRetryCount: guid NULL, token 4, size 1, data {0x05}
  [once] > unwatch PcdRetryCount once
  [once]   EFI_SUCCESS: stopped watching gBootTestSpace.PcdRetryCount (callback once)
  gBootTestSpace.PcdRetryCount <- 5  EFI_SUCCESS  (DirectSet8)
> set PcdRetryCount 6
  gBootTestSpace.PcdRetryCount <- 6  EFI_SUCCESS  (DirectSet8)
)"},
    {"GetptrSaysWhereThePointerPoints",
     {"getptr 1", "getptr PcdVendorName", "getptr PcdSerialNumber", "getptr PcdBoardRevision"},
     {},
     R"(> getptr 1
  gBootTestSpace.PcdDebugMask = {0x4F, 0x00, 0x00, 0x80}  (DirectGetPtr, 4 bytes at pei+0x54)
> getptr PcdVendorName
  gBootTestSpace.PcdVendorName = "Acme"  (DirectGetPtr, 5 bytes at dxe+0x18A)
> getptr PcdSerialNumber
  gBootTestSpace.PcdSerialNumber = "SN-0001" + 4 zero bytes  (DirectGetPtr, 12 bytes at vpd+0x10)
> getptr PcdBoardRevision
  gBootTestSpace.PcdBoardRevision = {0x01, 0x02}  (DirectGetPtr, 2 bytes at vpd+0x0)
)"},
};

INSTANTIATE_TEST_SUITE_P(Cases, BootSlots, testing::ValuesIn(kSlotCases),
                         [](const testing::TestParamInfo<SlotCase> &info) { return info.param.name; });

struct SlotErrorCase {
  const char *name;
  std::string command;
  // The message without its "-e:1: error: " prefix and line end, which the test adds. The place is
  // the same for each row because a row has just one command.
  const char *error;
};

class BootSlotErrors : public testing::TestWithParam<SlotErrorCase> {};

// Unlike a status that the driver returns, these are mistakes in the command line itself: they go
// to standard error, and the run exits with 1.
TEST_P(BootSlotErrors, SayWhatTheProtocolLacks) {
  CliRun run = RunPcdb(BootWith({GetParam().command}));
  EXPECT_EQ(run.err, std::string("-e:1: error: ") + GetParam().error + "\n");
  EXPECT_EQ(run.exitStatus, 1);
}

// The same option fails in three ways depending on the command: set knows --size but refuses it
// for a token that is not VOID*, get does not know it at all, and setptr accepts it but misses its
// value.
const SlotErrorCase kSlotErrorCases[] = {
    {"PcdHasNoNumberSlots", "via pcd get 4",
     "only the token-service protocol has token-number slots (via tokens); give SPACE:NUMBER or null:NUMBER for the "
     "GUID slots"},
    {"ListTakesNoVia", "via pcd list", "list goes through no protocol a via can name"},
    {"SkuIsAnInfoSlot", "via tokens sku", "sku goes through via info|tokeninfo"},
    {"NoSuchProtocol", "via bogus get 4", "'bogus' is not a protocol (pcd, tokens, info or tokeninfo)"},
    {"SizeBelongsToPointerWrites", "set PcdRetryCount 5 --size 1",
     "--size belongs to pointer writes (set of a VOID* token, or setptr)"},
    {"UnknownOption", "get PcdRetryCount --size 1", "unknown option --size (usage: get TOKEN)"},
    {"OptionWithoutValue", "setptr PcdVendorName {1} --size", "--size needs a value"},
};

INSTANTIATE_TEST_SUITE_P(Cases, BootSlotErrors, testing::ValuesIn(kSlotErrorCases),
                         [](const testing::TestParamInfo<SlotErrorCase> &info) { return info.param.name; });

// No PEI image at all is not an empty one: the driver starts with its DXE tokens numbered from 1.
TEST(BootNoPei, NoGuidHobIsHandedOver) {
  std::string dir = pcdbtest::TemporaryDirectory();
  // The stream is a temporary, destroyed at the end of this statement, so the file is flushed and
  // closed before the program below opens it.
  std::ofstream(dir + "/dxe.json") << R"({"spaces": {"gS": "7f1c1e0a-3b1e-4a8e-9f55-0c6d2b7a4e01"},
      "tokens": [{"name": "A", "space": "gS", "phase": "DXE", "type": "UINT8", "value": 3}]})";
  // The description holds a single DXE token. With no PEI tokens before it that token is number 1,
  // which is what both commands ask for.
  CliRun run = RunPcdb({"boot", dir + "/dxe.json", "--no-pei", "-e", "get 1", "-e", "getptr 1"});
  EXPECT_EQ(run.out, R"(> get 1
  gS.A = 3  (UINT8 through DirectGet8)
> getptr 1
  gS.A = {0x03}  (DirectGetPtr, 1 byte at dxe+0x4C)
)");
  EXPECT_EQ(run.exitStatus, 0) << run.err;
  // The test platform's DXE image numbers its tokens after the PEI image's, which is missing.
  CliRun refused = RunPcdb({"boot", kPlatform, "--no-pei", "-e", "sku"});
  // Only the beginning and the end of the message are fixed here; the detail that follows the note
  // about the PEI image is left open.
  EXPECT_THAT(refused.err, ::testing::StartsWith(
                               "pcdb boot: error: the driver did not start: its entry returned EFI_VOLUME_CORRUPTED\n"
                               "note: with --no-pei, the PEI image looks missing: "));
  EXPECT_THAT(refused.err, ::testing::EndsWith("note: 'pcdb check' over the same images lists every finding\n"));
  EXPECT_EQ(refused.exitStatus, 1);
}

TEST(BootJsonErrors, ErrorsAreJsonRecordsOnStandardError) {
  // --keep-going is needed for the third command to run after the second has failed. Its argument
  // is the single byte 0xFF, which cannot occur in valid UTF-8.
  CliRun run = RunPcdb(BootWith({"sku", "get PcdNothing", "get \xFF"}, {"--json", "--keep-going"}));
  EXPECT_EQ(run.exitStatus, 1);
  // Results and errors go to different streams but follow one schema, so they are joined and
  // checked together.
  EXPECT_EQ(pcdbtest::SchemaViolations("boot", run.out + run.err, true), "");
  std::vector<nlohmann::json> errors = JsonLines(run.err);
  // Two records for three commands, as sku succeeds. The test stops here on any other count,
  // because the checks below index both.
  ASSERT_EQ(errors.size(), 2u) << run.err;
  EXPECT_EQ(errors[0]["version"], 1);
  EXPECT_EQ(errors[0]["where"], "-e:2");
  EXPECT_THAT(std::string(errors[0]["error"]), HasSubstr("no token named 'PcdNothing'"));
  // A byte that is not UTF-8 is written as U+FFFD: the record is still JSON.
  EXPECT_EQ(errors[1]["where"], "-e:3");
  EXPECT_THAT(std::string(errors[1]["error"]), HasSubstr("no token named '\xEF\xBF\xBD'"));
}

// ---- commands run from callbacks ----

// A callback that sets the token it watches runs itself again: the console stops the recursion
// after 16 levels instead of running out of stack, and a failure inside a callback fails the
// line that set it off, which stops the run (exit 1).
TEST(BootCallbackCommands, NestAtMostSixteenLevelsAndAFailureFailsTheLine) {
  struct Case {
    const char *name;
    std::string run;
    size_t nested;  // lines "> RUN" in the transcript
    std::string err;
  };
  // In the first case the outer set to 2 calls the callback, which runs a set to 1, which calls
  // the callback again: 16 of these are echoed, and the next one is refused without an echo. In
  // the second case the inner command fails at the first level, so its echo appears once.
  const Case cases[] = {
      {"a callback that sets its own token", "set PcdRetryCount 1", 16,
       "callback: error: 'set PcdRetryCount 1' not run: commands run from callbacks nest at most 16 levels deep "
       "(does the callback set the token it watches?)\n"},
      {"a command that fails inside the callback", "get PcdNothing", 1, "callback: error: no token named 'PcdNothing'"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    CliRun run = RunPcdb(BootWith({"watch PcdRetryCount a --run \"" + c.run + "\"", "set PcdRetryCount 2", "sku"}));
    EXPECT_EQ(run.exitStatus, 1);
    // The watch line also contains the inner command, but after a quote rather than "> ", so it is
    // not counted.
    EXPECT_EQ(Count(run.out, "> " + c.run + "\n"), c.nested) << run.out;
    EXPECT_THAT(run.err, HasSubstr(c.err));
    // The failure is reported once, where it happened; the levels it passes through on the way out
    // add no message of their own.
    EXPECT_EQ(Count(run.err, "error"), 1u) << run.err;
    // The driver did carry out the outer set, so its success is still shown; the line fails
    // because of the command its callback ran.
    EXPECT_THAT(run.out, HasSubstr("gBootTestSpace.PcdRetryCount <- 2  EFI_SUCCESS"));
    // Without --keep-going the failed line is the last one to run.
    EXPECT_THAT(run.out, Not(HasSubstr("> sku")));
  }
}

// The ninth callback function is refused until an unwatch frees one that no token is
// registered with any more.
TEST(BootCallbackCommands, EightAtMostAndAnUnwatchFreesOne) {
  // Makes nine callbacks, f0 to f8, of which f8 is the one too many. The tenth command then frees
  // f3, and the eleventh tries f8 again.
  std::vector<std::string> commands;
  for (int i = 0; i < 9; ++i) commands.push_back("watch PcdRetryCount f" + std::to_string(i));
  commands.push_back("unwatch PcdRetryCount f3");
  commands.push_back("watch PcdRetryCount f8");
  CliRun run = RunPcdb(BootWith(commands, {"--keep-going"}));
  // An exact match, so the ninth command is the only one that may fail.
  EXPECT_EQ(run.err, "-e:9: error: at most 8 callbacks; unwatch one\n");
  // The echo and the success line are matched together, because f8 is echoed twice. After the
  // refused attempt the next echo follows directly, as its message went to standard error, so only
  // the second attempt can match.
  EXPECT_THAT(run.out, HasSubstr("> watch PcdRetryCount f8\n  EFI_SUCCESS: watching gBootTestSpace.PcdRetryCount "
                                 "(callback f8)\n"));
}

// ---- the prompt on a terminal ----

std::string WithoutCarriageReturns(std::string text) {
  // A terminal ends lines with a carriage return and a line feed, while the expected texts hold
  // line feeds alone.
  std::erase(text, '\r');
  return text;
}

// The sequences a terminal sends for the arrow keys: escape, an opening bracket and a letter. They
// are character arrays, so one of them must become a std::string before + can join it to a
// literal.
constexpr char kUp[] = "\x1b[A";
constexpr char kLeft[] = "\x1b[D";

struct TerminalCase {
  const char *name;
  // What is typed, with \t for the Tab key and \n for Enter.
  std::vector<std::string> keys;
  const char *shown;  // what the screen must show
  // More than one where a line runs again: UpRecallsTheLineBefore expects 2, the typed command and
  // its recall.
  size_t times;       // how many times
};

class BootTerminal : public testing::TestWithParam<TerminalCase> {};

TEST_P(BootTerminal, EditsCompletesAndRecalls) {
  // A fresh state directory for each case keeps the history of other cases, and of whoever runs
  // the tests, out of what the Up key recalls.
  std::string state = pcdbtest::TemporaryDirectory();
  CliRun run = pcdbtest::TypeIntoPcdb({"boot", kPlatform}, GetParam().keys, {"XDG_STATE_HOME=" + state});
  std::string shown = WithoutCarriageReturns(run.out);
  EXPECT_THAT(shown, HasSubstr("pcdb> "));
  EXPECT_EQ(Count(shown, GetParam().shown), GetParam().times) << shown;
  // A command word that was not completed would be run as typed, "unwa" for instance, and be
  // reported as unknown.
  EXPECT_THAT(shown, Not(HasSubstr("unknown command")));
  // "^[" is how a terminal echoes an escape byte that the line editor did not take as part of a
  // key.
  EXPECT_THAT(shown, Not(HasSubstr("^[")));
  EXPECT_EQ(run.exitStatus, 0);
}

// In the last row the cursor starts behind "get 4", two steps left put it before the space, and
// typing 16 makes "get16 4"; Enter runs the whole line wherever the cursor is.
// "unwa\tPcdRetryCount" works only because completing a command also adds the space after it.
// "PcdBo" fits two names, so the first Tab cannot finish the word and the second lists both;
// "otTimeout" then completes it by hand.
const TerminalCase kTerminalCases[] = {
    {"TabCompletesABareTokenName", {"get PcdRetr\t\n"}, "  gBootTestSpace.PcdRetryCount = 3  (UINT8 through", 1},
    {"TabCompletesSpaceDotName", {"get gBoardSpace.PcdMac\t\n"}, "  gBoardSpace.PcdMacAddress = {0x10", 1},
    {"TabCompletesACommand", {"unwa\tPcdRetryCount\n"}, "  EFI_INVALID_PARAMETER\n", 1},
    {"TabCompletesASpaceName", {"next gBoa\t 0\n"}, "next 1 (gBoardSpace.PcdFanProfile)", 1},
    {"TabCompletesViaItsProtocolAndACommand",
     {"vi\ttokeni\tinf\tPcdSecureB\t\n"},
     "  EFI_SUCCESS: type BOOLEAN, size 1, name gBootTestSpace.PcdSecureBoot  (DirectGetInfo)",
     1},
    {"TwoTabsListTheCandidates", {"get PcdBo\t\t", "otTimeout\n"}, "PcdBoardRevision  PcdBootTimeout", 1},
    {"UpRecallsTheLineBefore", {"get PcdLogLevel\n", std::string(kUp) + "\n"}, "  gBootTestSpace.PcdLogLevel = 2", 2},
    {"LeftMovesTheCursorToEditTheLine",
     {"get 4" + std::string(kLeft) + kLeft + "16\n"},
     "  gBootTestSpace.PcdRetryCount = 3  (DirectGet16)",
     1},
};

INSTANTIATE_TEST_SUITE_P(Keys, BootTerminal, testing::ValuesIn(kTerminalCases),
                         [](const testing::TestParamInfo<TerminalCase> &info) { return info.param.name; });

TEST(BootTerminalHistory, TheNextSessionRecallsTheLastOneUnlessHistoryIsOff) {
  // All three sessions share this directory, since the history is the only thing that carries over
  // from one to the next.
  std::string state = "XDG_STATE_HOME=" + pcdbtest::TemporaryDirectory();
  const std::string result = "  gBootTestSpace.PcdLogLevel = 2";
  CliRun first = pcdbtest::TypeIntoPcdb({"boot", kPlatform}, {"get PcdLogLevel\n"}, {state});
  // The later checks mean nothing unless this session ran the command, so the test stops here if
  // it did not.
  ASSERT_EQ(Count(WithoutCarriageReturns(first.out), result), 1u) << first.out;
  // With history off, Up finds nothing and Enter submits an empty line, so no result appears.
  CliRun off = pcdbtest::TypeIntoPcdb({"boot", kPlatform, "--no-history"}, {std::string(kUp) + "\n"}, {state});
  EXPECT_EQ(Count(WithoutCarriageReturns(off.out), result), 0u) << off.out;
  // Besides the recall itself, this shows that the session with --no-history in between left the
  // saved lines in place.
  CliRun second = pcdbtest::TypeIntoPcdb({"boot", kPlatform}, {std::string(kUp) + "\n"}, {state});
  EXPECT_EQ(Count(WithoutCarriageReturns(second.out), result), 1u) << second.out;
}

// Ctrl-C cancels the line being typed and prompts again, as a shell does; the session, and its
// history, go on. Ctrl-D (which TypeIntoPcdb types last) ends it on a line of its own.
TEST(BootTerminalInterrupt, CtrlCCancelsTheLineAndTheSessionGoesOn) {
  const std::string state = pcdbtest::TemporaryDirectory();
  // \x03 is the byte that Ctrl-C sends. It arrives while the first line is still incomplete and
  // has had no Enter.
  CliRun run = pcdbtest::TypeIntoPcdb({"boot", kPlatform}, {"get PcdRetr", "\x03", "get PcdLogLevel\n"},
                                      {"XDG_STATE_HOME=" + state});
  const std::string shown = WithoutCarriageReturns(run.out);
  EXPECT_EQ(run.exitStatus, 0) << shown;
  EXPECT_EQ(Count(shown, "  gBootTestSpace.PcdLogLevel = 2"), 1u) << shown;
  EXPECT_EQ(Count(shown, "PcdRetryCount ="), 0u) << shown;  // the cancelled line never ran
  // One prompt at the start, one after Ctrl-C and one after the command that ran.
  EXPECT_EQ(Count(shown, "pcdb> "), 3u) << shown;
  ASSERT_FALSE(shown.empty());
  // The session must end its last line, so that the prompt of a calling shell does not land behind
  // "pcdb> ".
  EXPECT_EQ(shown.back(), '\n') << shown;
  std::ifstream history(state + "/pcdb/history");
  // The extra parentheses around the first iterator keep this from being parsed as a function
  // declaration.
  const std::string kept((std::istreambuf_iterator<char>(history)), std::istreambuf_iterator<char>());
  // libedit's file form writes a space as \040.
  EXPECT_THAT(kept, HasSubstr("get\\040PcdLogLevel\n"));
  // A cancelled line must not be recalled later, so it may not reach the history file either.
  EXPECT_THAT(kept, Not(HasSubstr("PcdRetr\n")));
}

TEST(BootTerminalHistory, PipedInputShowsNoPrompt) {
  // The command is still echoed as "> sku", so the check looks for the full prompt text, and in
  // both streams, because the prompt must not turn up in either.
  CliRun run = RunPcdb({"boot", kPlatform}, "sku\n");
  EXPECT_THAT(run.out + run.err, Not(HasSubstr("pcdb> ")));
}

}  // namespace
