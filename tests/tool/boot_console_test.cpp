// `pcdb boot` as a console: commands from piped input, --keep-going, lock, help COMMAND, token
// numbers as dump gives them, how values are shown, and the prompt driven through a
// pseudo-terminal (line editing, history, completion).
#include "boot_cli.h"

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

const std::string kPlatform = PCDB_BOOT_TEST_DATA "/boot_platform.json";
const std::string kExample = PCDB_EXAMPLES_DIR "/platform.json";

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

std::vector<nlohmann::json> JsonLines(const std::string &out) {
  std::vector<nlohmann::json> lines;
  std::istringstream in(out);
  for (std::string line; std::getline(in, line);) lines.push_back(nlohmann::json::parse(line));
  return lines;
}

size_t Count(const std::string &text, const std::string &what) {
  size_t count = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++count;
  return count;
}

// ---- commands from standard input, and what a failure does ----

struct InputCase {
  const char *name;
  std::vector<std::string> arguments;
  std::string input;
  std::string out;
  std::string err;
  int exitStatus;
};

class BootInput : public testing::TestWithParam<InputCase> {};

TEST_P(BootInput, RunsTheCommandsAndStopsOrGoesOnAsAsked) {
  const InputCase &c = GetParam();
  CliRun run = RunPcdb(c.arguments, c.input);
  EXPECT_EQ(run.out, c.out);
  EXPECT_EQ(run.err, c.err);
  EXPECT_EQ(run.exitStatus, c.exitStatus);
}

const InputCase kInputCases[] = {
    {"PipedCommandsRunLikeAScript", {"boot", kPlatform}, "get PcdRetryCount\n# a comment\nsku\n",
     "> get PcdRetryCount\n  gBootTestSpace.PcdRetryCount = 3  (UINT8 through DirectGet8)\n\n# a comment\n> sku\n"
     "  active SKU 0\n",
     "", 0},
    {"PipedCommandsStopAtTheFirstFailure", {"boot", kPlatform}, "sku\nbogus\nget PcdRetryCount\n",
     "> sku\n  active SKU 0\n> bogus\n", "<stdin>:2: error: unknown command 'bogus' (help lists the commands)\n", 1},
    {"KeepGoingReportsEachFailureAndRunsTheRest", {"boot", kPlatform, "--keep-going"},
     "bogus\nsku\nget PcdNothing\nget PcdRetryCount\n",
     "> bogus\n> sku\n  active SKU 0\n> get PcdNothing\n> get PcdRetryCount\n"
     "  gBootTestSpace.PcdRetryCount = 3  (UINT8 through DirectGet8)\n",
     "<stdin>:1: error: unknown command 'bogus' (help lists the commands)\n"
     "<stdin>:3: error: no token named 'PcdNothing' (TOKEN is a token number, SPACE.NAME, NAME, GUID:NUMBER or "
     "SPACENAME:NUMBER)\n",
     1},
    {"KeepGoingAllWellExitsZero", {"boot", kPlatform, "--keep-going"}, "sku\n", "> sku\n  active SKU 0\n", "", 0},
    {"KeepGoingCoversEveryCommandOption", BootWith({"bogus", "sku"}, {"--keep-going"}), "",
     "> bogus\n> sku\n  active SKU 0\n", "-e:1: error: unknown command 'bogus' (help lists the commands)\n", 1},
    {"CommandOptionsStopAtTheFirstFailure", BootWith({"bogus", "sku"}), "", "> bogus\n",
     "-e:1: error: unknown command 'bogus' (help lists the commands)\n", 1},
    {"CommandOptionsLeaveStandardInputAlone", BootWith({"sku"}), "bogus\n", "> sku\n  active SKU 0\n", "", 0},
    {"EmptyInputRunsNothing", {"boot", kPlatform}, "", "", "", 0},
};

INSTANTIATE_TEST_SUITE_P(Cases, BootInput, testing::ValuesIn(kInputCases),
                         [](const testing::TestParamInfo<InputCase> &info) { return info.param.name; });

// ---- lock ----

TEST(BootLock, AfterTheLockTheGuardedVariablesAreWriteProtected) {
  CliRun run = RunPcdb(BootWith({"setvar BootSetup gBoardSpace NV|BS|RT {0}", "lock",
                                 "setvar BootSetup gBoardSpace NV|BS|RT {0}", "set PcdSecureBoot true",
                                 "setvar BootOptions gBoardSpace NV|BS|RT {7}"},
                                {"--guard"}));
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

TEST(BootHelp, OneCommandIsExplainedWithAnExample) {
  CliRun run = RunPcdb(BootWith({"help setptr"}));
  EXPECT_EQ(run.out, R"(> help setptr
  setptr TOKEN VALUE
    write bytes through SetPtr / DirectSetPtr; prints the size left
  example:
    setptr BoardName "Example Board"
  TOKEN: a token number, SPACE.NAME, NAME, GUID:NUMBER or SPACENAME:NUMBER
  VALUE: 42, 0x2A, true, false, "ascii", L"utf16", {0x01, 0x02}
)");
  EXPECT_EQ(run.exitStatus, 0);
}

// Every example that help shows runs cleanly over the example platform, one after the other in
// the order help lists them (setvar makes the variable that delvar deletes).
TEST(BootHelp, EveryExampleRunsOverTheExamplePlatform) {
  CliRun help = RunPcdb(BootWith({"help"}, {"--json"}));
  ASSERT_EQ(help.exitStatus, 0);
  nlohmann::json commands = nlohmann::json::parse(help.out)["commands"];
  ASSERT_GE(commands.size(), 30u);
  std::vector<std::string> examples;
  for (const auto &entry : commands) {
    std::string example = entry["example"], synopsis = entry["synopsis"];
    EXPECT_EQ(example.substr(0, example.find(' ')), synopsis.substr(0, synopsis.find(' ')));
    if (example != "quit") examples.push_back(example);
  }
  CliRun run = RunPcdb(BootWith(examples, {"--guard"}, kExample));
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.exitStatus, 0);
  EXPECT_EQ(Count(run.out, "\n> "), examples.size() - 1);
  EXPECT_THAT(run.out, Not(HasSubstr("refused")));
}

// ---- token numbers and GUID names ----

// `get N` reads token N of `pcdb dump`, labelled with dump's name and read as dump's type, for
// external tokens too; `info N` still shows what GetInfo itself answers.
TEST(BootNumbering, TokenNumbersMeanWhatDumpSays) {
  CliRun dump = RunPcdb({"dump", kPlatform, "--json"});
  ASSERT_EQ(dump.exitStatus, 0) << dump.err;
  nlohmann::json tokens = nlohmann::json::parse(dump.out)["tokens"];
  ASSERT_EQ(tokens.size(), 13u);
  std::vector<std::string> commands;
  for (const auto &token : tokens) {
    commands.push_back("get " + std::to_string(int(token["number"])));
    commands.push_back("info " + std::to_string(int(token["number"])));
  }
  CliRun boot = RunPcdb(BootWith(commands, {"--json"}));
  ASSERT_EQ(boot.exitStatus, 0) << boot.err;
  std::vector<nlohmann::json> results = JsonLines(boot.out);
  ASSERT_EQ(results.size(), 2 * tokens.size());
  size_t externals = 0;
  for (size_t i = 0; i < tokens.size(); ++i) {
    SCOPED_TRACE(tokens[i]["name"]);
    const nlohmann::json &get = results[2 * i], &info = results[2 * i + 1];
    EXPECT_EQ(get["name"], tokens[i]["name"]);
    EXPECT_EQ(get["type"], tokens[i]["type"]);
    EXPECT_THAT(std::string(get["slot"]), testing::StartsWith("DirectGet"));
    if (tokens[i]["externalNumber"].is_null()) {
      EXPECT_EQ(info["status"], "EFI_SUCCESS");
      EXPECT_EQ(info["name"], tokens[i]["name"]);
    } else {
      ++externals;
      EXPECT_EQ(info["status"], "EFI_NOT_FOUND");
    }
  }
  EXPECT_EQ(externals, 3u);
}

TEST(BootNumbering, ExternalTokensByNumberReadAndWriteThroughTheirType) {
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
  CliRun run = RunPcdb(BootWith({"setvar Setup gSetupVariableGuid NV|BS|RT {0x0A, 0x00}", "get BootTimeout"}, {},
                                kExample));
  EXPECT_EQ(run.err, "");
  EXPECT_THAT(run.out, HasSubstr("Setup 0b414db0-4e10-4f03-993b-1db620c76a20 <- {0x0A, 0x00} (NV|BS|RT)  EFI_SUCCESS"));
  EXPECT_THAT(run.out, HasSubstr("gConsoleTokenSpace.BootTimeout = 0xA (10)"));
}

// ---- how values are shown ----

struct DisplayCase {
  const char *name;
  std::vector<std::string> commands;
  const char *shown;  // a line of the transcript
};

class BootDisplay : public testing::TestWithParam<DisplayCase> {};

TEST_P(BootDisplay, ShowsBytesAsBytesUnlessTheWholeValueIsText) {
  CliRun run = RunPcdb(BootWith(GetParam().commands));
  EXPECT_EQ(run.err, "");
  EXPECT_THAT(run.out, HasSubstr(GetParam().shown));
}

const DisplayCase kDisplayCases[] = {
    {"ZeroBytesAreBytes", {"setptr PcdVendorName {0, 0, 0, 0, 0, 0}", "get PcdVendorName"},
     "  gBootTestSpace.PcdVendorName = {0x00, 0x00, 0x00, 0x00, 0x00, 0x00}  (VOID* through DirectGetPtr, 6 bytes)\n"},
    {"AOneZeroByteVariableIsAByte", {"setvar V gBoardSpace NV|BS {0}", "vars"},
     "  V     2b9e4d70-58c1-4f0b-a6a3-91d4e0c3f702  NV|BS          1  {0x00}\n"},
    {"Utf16TextShowsAsUtf8", {"setptr PcdVendorName L\"Gr\u00fc\u00dfe\"", "get PcdVendorName"},
     "  gBootTestSpace.PcdVendorName = L\"Gr\u00fc\u00dfe\"  (VOID* through DirectGetPtr, 12 bytes)\n"},
    {"ATabIsAnEscape", {"setptr PcdVendorName \"tab\\there\"", "get PcdVendorName"},
     "  gBootTestSpace.PcdVendorName = \"tab\\there\"  (VOID* through DirectGetPtr, 9 bytes)\n"},
    {"ALineFeedIsAnEscape", {"setptr PcdVendorName \"a\\nb\"", "getptr PcdVendorName"},
     "  gBootTestSpace.PcdVendorName = \"a\\nb\"  (DirectGetPtr, 4 bytes)\n"},
    {"AControlByteMakesBytes", {"setptr PcdVendorName {0x41, 0x01, 0x00}", "get PcdVendorName"},
     "  gBootTestSpace.PcdVendorName = {0x41, 0x01, 0x00}  (VOID* through DirectGetPtr, 3 bytes)\n"},
    {"PaddingAfterTextIsCounted", {"get PcdSerialNumber"},
     "  gBootTestSpace.PcdSerialNumber = \"SN-0001\" + 4 zero bytes  (VOID* through DirectGetPtr, 12 bytes)\n"},
    {"BinaryEndingInZerosIsBytes", {"get gBoardSpace.PcdMacAddress"},
     "  gBoardSpace.PcdMacAddress = {0x10, 0x20, 0x30, 0x40, 0x00, 0x00}  (VOID* through GetPtr, 6 bytes)\n"},
    {"ABooleanSlotOnAPointerTokenSaysTrueAndTheByte", {"getbool PcdVendorName"},
     "  gBootTestSpace.PcdVendorName = TRUE (0x41)  (DirectGetBool)\n"},
    {"ABooleanTokenIsTrueOrFalse", {"get PcdSecureBoot"},
     "  gBootTestSpace.PcdSecureBoot = FALSE  (BOOLEAN through DirectGetBool)\n"},
    {"ARefusedWriteSaysRefused", {"set16 PcdRetryCount 7"},
     "  gBootTestSpace.PcdRetryCount <- 7  refused: EFI_INVALID_PARAMETER  (DirectSet16)\n"},
    {"ARefusedPointerWriteSaysRefusedAndTheSizeLeft", {"setptr PcdVendorName \"far too long a name\""},
     "<- \"far too long a name\"  refused: EFI_INVALID_PARAMETER, size 16  (DirectSetPtr)\n"},
};

INSTANTIATE_TEST_SUITE_P(Cases, BootDisplay, testing::ValuesIn(kDisplayCases),
                         [](const testing::TestParamInfo<DisplayCase> &info) { return info.param.name; });

// ---- the prompt on a terminal ----

std::string WithoutCarriageReturns(std::string text) {
  std::erase(text, '\r');
  return text;
}

constexpr char kUp[] = "\x1b[A";
constexpr char kLeft[] = "\x1b[D";

struct TerminalCase {
  const char *name;
  std::vector<std::string> keys;
  const char *shown;  // what the screen must show
  size_t times;       // how many times
};

class BootTerminal : public testing::TestWithParam<TerminalCase> {};

TEST_P(BootTerminal, EditsCompletesAndRecalls) {
  std::string state = pcdbtest::TemporaryDirectory();
  CliRun run = pcdbtest::TypeIntoPcdb({"boot", kPlatform}, GetParam().keys, {"XDG_STATE_HOME=" + state});
  std::string shown = WithoutCarriageReturns(run.out);
  EXPECT_THAT(shown, HasSubstr("pcdb> "));
  EXPECT_EQ(Count(shown, GetParam().shown), GetParam().times) << shown;
  EXPECT_THAT(shown, Not(HasSubstr("unknown command")));
  EXPECT_EQ(run.exitStatus, 0);
}

const TerminalCase kTerminalCases[] = {
    {"TabCompletesABareTokenName", {"get PcdRetr\t\n"}, "  gBootTestSpace.PcdRetryCount = 3  (UINT8 through", 1},
    {"TabCompletesSpaceDotName", {"get gBoardSpace.PcdMac\t\n"}, "  gBoardSpace.PcdMacAddress = {0x10", 1},
    {"TabCompletesACommand", {"unwa\tPcdRetryCount\n"}, "  EFI_INVALID_PARAMETER\n", 1},
    {"TabCompletesASpaceName", {"next gBoa\t 0\n"}, "next 1 (gBoardSpace.PcdFanProfile)", 1},
    {"TwoTabsListTheCandidates", {"get PcdBo\t\t", "otTimeout\n"}, "PcdBoardRevision  PcdBootTimeout", 1},
    {"UpRecallsTheLineBefore", {"get PcdLogLevel\n", std::string(kUp) + "\n"}, "  gBootTestSpace.PcdLogLevel = 2", 2},
    {"LeftMovesTheCursorToEditTheLine", {"get 4" + std::string(kLeft) + kLeft + "16\n"},
     "  gBootTestSpace.PcdRetryCount = 3  (DirectGet16)", 1},
};

INSTANTIATE_TEST_SUITE_P(Keys, BootTerminal, testing::ValuesIn(kTerminalCases),
                         [](const testing::TestParamInfo<TerminalCase> &info) { return info.param.name; });

TEST(BootTerminalHistory, TheNextSessionRecallsTheLastOneUnlessHistoryIsOff) {
  std::string state = "XDG_STATE_HOME=" + pcdbtest::TemporaryDirectory();
  const std::string result = "  gBootTestSpace.PcdLogLevel = 2";
  CliRun first = pcdbtest::TypeIntoPcdb({"boot", kPlatform}, {"get PcdLogLevel\n"}, {state});
  ASSERT_EQ(Count(WithoutCarriageReturns(first.out), result), 1u) << first.out;
  CliRun off = pcdbtest::TypeIntoPcdb({"boot", kPlatform, "--no-history"}, {std::string(kUp) + "\n"}, {state});
  EXPECT_EQ(Count(WithoutCarriageReturns(off.out), result), 0u) << off.out;
  CliRun second = pcdbtest::TypeIntoPcdb({"boot", kPlatform}, {std::string(kUp) + "\n"}, {state});
  EXPECT_EQ(Count(WithoutCarriageReturns(second.out), result), 1u) << second.out;
}

TEST(BootTerminalHistory, PipedInputShowsNoPrompt) {
  CliRun run = RunPcdb({"boot", kPlatform}, "sku\n");
  EXPECT_THAT(run.out + run.err, Not(HasSubstr("pcdb> ")));
}

}  // namespace
