// `pcdb boot`: the real driver booted in hostfw, driven by scripts; every command's output checked
// against what the driver must answer for the test platform (tests/tool/data/boot_platform.json).
#include "json_schema.h"
#include "pcdb_cli.h"

#include <imagekit/description.h>
#include <imagekit/producer.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <string>
#include <vector>

#if !defined(PCDB_BOOT_TEST_DATA) || !defined(PCDB_EXAMPLES_DIR)
#error "PCDB_BOOT_TEST_DATA (tests/tool/data) and PCDB_EXAMPLES_DIR (examples) must be defined by the build"
#endif

namespace {

using pcdbtest::ReadFile;
using pcdbtest::RunPcdb;
using pcdbtest::WriteBytes;
using pcdbtest::WriteFile;
using testing::HasSubstr;
using testing::Not;

// Holds a dynamically initialized std::string, so it has to stay above kErrorCases. That table
// copies it during start-up, and initialization within one source file runs from top to bottom.
const std::string kPlatform = PCDB_BOOT_TEST_DATA "/boot_platform.json";

// `pcdb boot PLATFORM -e C1 -e C2 ...` (after any leading options).
std::vector<std::string> BootWith(const std::vector<std::string> &commands, std::vector<std::string> options = {}) {
  // The platform path follows the subcommand directly, then come the options, then the commands. A
  // case that wants images instead of a description therefore can't use this helper and spells out
  // its arguments.
  std::vector<std::string> arguments = {"boot", kPlatform};
  arguments.insert(arguments.end(), options.begin(), options.end());
  // Each command gets its own -e, and error messages count them from 1: for {"sku", "set
  // PcdRetryCount"} the faulty second command is reported at -e:2.
  for (const std::string &command : commands) {
    arguments.push_back("-e");
    arguments.push_back(command);
  }
  return arguments;
}

// Compared byte for byte, column padding included, so a new token in the platform or a wider name
// changes many rows. Token number 3 is missing on purpose of the walk: "next 2" answers 4, and
// "info 3" answers EFI_NOT_FOUND. Sizes count terminators: "Acme" is 4 + 1 = 5 bytes, L"en" is 3
// two-byte units = 6, and "SN-0001" is 7 + 1 bytes plus 4 zero bytes = 12. The footer adds up as
// 10 numbered tokens plus 1 and 2 in the spaces.
const char kList[] = R"(Tokens by number: 10
   TOKEN  NAME                             TYPE     SIZE  VALUE
       1  gBootTestSpace.PcdDebugMask      UINT32      4  0x8000004F
       2  gBootTestSpace.PcdFastBoot       BOOLEAN     1  TRUE
       4  gBootTestSpace.PcdRetryCount     UINT8       1  3
       5  gBootTestSpace.PcdBootTimeout    UINT16      2  5
       6  gBootTestSpace.PcdVendorName     VOID*       5  "Acme"
       7  gBootTestSpace.PcdBoardRevision  UINT16      2  0x201
       8  gBootTestSpace.PcdSerialNumber   VOID*      12  "SN-0001" + 4 zero bytes
       9  gBootTestSpace.PcdSecureBoot     BOOLEAN     1  FALSE
      10  gBootTestSpace.PcdSetupLanguage  VOID*       6  L"en"
      11  gBootTestSpace.PcdLogLevel       UINT8       1  2

Token space gBootTestSpace 7f1c1e0a-3b1e-4a8e-9f55-0c6d2b7a4e01, by external number: 1
  NUMBER  NAME                             TYPE     SIZE  VALUE
    0x10  gBootTestSpace.PcdConsoleBaud    UINT64      8  0x1C200

Token space gBoardSpace 2b9e4d70-58c1-4f0b-a6a3-91d4e0c3f702, by external number: 2
  NUMBER  NAME                             TYPE     SIZE  VALUE
       1  gBoardSpace.PcdFanProfile        UINT8       1  1
       2  gBoardSpace.PcdMacAddress        VOID*       6  {0x10, 0x20, 0x30, 0x40, 0x00, 0x00}

13 tokens: 10 by number, 3 in 2 token spaces
)";

// The "-" makes standard input the description, which leaves no commands to run. The listing then
// appears by itself, without the "> list" echo that a typed command gets.
TEST(BootList, ADescriptionOnStandardInputListsEveryTokenTheWalksReachWithItsValue) {
  pcdbtest::CliRun run = RunPcdb({"boot", "-"}, ReadFile(kPlatform));
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.out, kList);
  EXPECT_EQ(run.exitStatus, 0);
}

// One scripted session with its complete transcript. Adding an entry to kScriptCases is enough to
// add a test.
struct ScriptCase {
  // Becomes part of the test's name, so it must be unique within the table and use characters
  // googletest accepts there, in practice letters and digits.
  const char *name;
  // Run in order within one boot, so later commands see what earlier ones wrote. The order is part
  // of the case: "setsku 1" has to precede the read that expects 10, and "setsku 9" then brings
  // SKU 0 and the value 5 back.
  std::vector<std::string> commands;
  // The whole of standard output: each command echoed after "> ", then its indented answer. Small
  // numbers print plainly, larger ones in hexadecimal with the decimal beside them, so writing 9
  // shows 9 while writing 10 shows 0xA (10).
  const char *expected;
};

// The instantiation below registers these cases under Script/BootCommands, so the plain TESTs that
// also use the name BootCommands form a separate suite.
class BootCommands : public testing::TestWithParam<ScriptCase> {};

// Each case is its own run without --vars, so its writes don't reach the next case. A write that
// the driver refuses is an ordinary answer here: it goes to standard output, standard error stays
// empty and the exit status is still 0.
TEST_P(BootCommands, PrintWhatTheDriverAnswers) {
  pcdbtest::CliRun run = RunPcdb(BootWith(GetParam().commands));
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.out, GetParam().expected);
  EXPECT_EQ(run.exitStatus, 0);
}

const ScriptCase kScriptCases[] = {
    {"ReadsByEveryFormOfToken",
     {"get PcdDebugMask", "get 1", "get gBootTestSpace:16", "get 7f1c1e0a-3b1e-4a8e-9f55-0c6d2b7a4e01:0x10",
      "getptr gBootTestSpace.PcdVendorName", "getsize gBoardSpace:2"},
     R"(> get PcdDebugMask
  gBootTestSpace.PcdDebugMask = 0x8000004F (2147483727)  (UINT32 through DirectGet32)
> get 1
  gBootTestSpace.PcdDebugMask = 0x8000004F (2147483727)  (UINT32 through DirectGet32)
> get gBootTestSpace:16
  gBootTestSpace.PcdConsoleBaud = 0x1C200 (115200)  (UINT64 through Get64)
> get 7f1c1e0a-3b1e-4a8e-9f55-0c6d2b7a4e01:0x10
  gBootTestSpace.PcdConsoleBaud = 0x1C200 (115200)  (UINT64 through Get64)
> getptr gBootTestSpace.PcdVendorName
  gBootTestSpace.PcdVendorName = "Acme"  (DirectGetPtr, 5 bytes at dxe+0x18A)
> getsize gBoardSpace:2
  gBoardSpace.PcdMacAddress size 6  (GetSize)
)"},
    {"ExplicitSlotsReadTheirOwnWidth",
     {"get16 PcdDebugMask", "get8 1", "getbool PcdFastBoot", "getptr 1", "get32 gBootTestSpace:16"},
     R"(> get16 PcdDebugMask
  gBootTestSpace.PcdDebugMask = 0x4F (79)  (DirectGet16)
> get8 1
  gBootTestSpace.PcdDebugMask = 0x4F (79)  (DirectGet8)
> getbool PcdFastBoot
  gBootTestSpace.PcdFastBoot = TRUE  (DirectGetBool)
> getptr 1
  gBootTestSpace.PcdDebugMask = {0x4F, 0x00, 0x00, 0x80}  (DirectGetPtr, 4 bytes at pei+0x54)
> get32 gBootTestSpace:16
  gBootTestSpace.PcdConsoleBaud = 0x1C200 (115200)  (Get32)
)"},
    {"TokensTheDriverRefusesReadAsZeroAndNull",
     {"get32 99", "getptr 0", "getsize gBoardSpace:7"},
     R"(> get32 99
  99 = 0  (DirectGet32)
> getptr 0
  0 = NULL  (DirectGetPtr)
> getsize gBoardSpace:7
  gBoardSpace:7 size 0  (GetSize)
)"},
    {"TypedWritesMustMatchTheTokenSizeAndVpdIsReadOnly",
     {"set PcdRetryCount 7", "get PcdRetryCount", "set16 PcdRetryCount 7", "set PcdBoardRevision 3"},
     R"(> set PcdRetryCount 7
  gBootTestSpace.PcdRetryCount <- 7  EFI_SUCCESS  (DirectSet8)
> get PcdRetryCount
  gBootTestSpace.PcdRetryCount = 7  (UINT8 through DirectGet8)
> set16 PcdRetryCount 7
  gBootTestSpace.PcdRetryCount <- 7  refused: EFI_INVALID_PARAMETER  (DirectSet16)
> set PcdBoardRevision 3
  gBootTestSpace.PcdBoardRevision <- 3  refused: EFI_INVALID_PARAMETER  (DirectSet16)
)"},
    {"PointerWritesReportTheSizeTheSlotLeft",
     {"setptr PcdVendorName \"Contoso\"", "get PcdVendorName", "setptr PcdVendorName \"far too long a name\"",
      "set gBoardSpace:2 {1, 2, 3}", "get gBoardSpace:2", "setptr 1 {1, 2}"},
     R"(> setptr PcdVendorName "Contoso"
  gBootTestSpace.PcdVendorName <- "Contoso"  EFI_SUCCESS, size 8  (DirectSetPtr)
> get PcdVendorName
  gBootTestSpace.PcdVendorName = "Contoso"  (VOID* through DirectGetPtr, 8 bytes at dxe+0x18A)
> setptr PcdVendorName "far too long a name"
  gBootTestSpace.PcdVendorName <- "far too long a name"  refused: EFI_INVALID_PARAMETER, size 16  (DirectSetPtr)
> set gBoardSpace:2 {1, 2, 3}
  gBoardSpace.PcdMacAddress <- {0x01, 0x02, 0x03}  EFI_SUCCESS, size 3  (SetPtr)
> get gBoardSpace:2
  gBoardSpace.PcdMacAddress = {0x01, 0x02, 0x03}  (VOID* through GetPtr, 3 bytes at dxe+0xC6)
> setptr 1 {1, 2}
  gBootTestSpace.PcdDebugMask <- {0x01, 0x02}  refused: EFI_INVALID_PARAMETER, size 2  (DirectSetPtr)
)"},
    {"AnHiiWriteCreatesItsVariableFromTheDefaults",
     {"vars", "set PcdSecureBoot true", "vars", "get PcdSecureBoot", "get PcdSetupLanguage"},
     R"(> vars
  no variables
> set PcdSecureBoot true
  gBootTestSpace.PcdSecureBoot <- TRUE  EFI_SUCCESS  (DirectSetBool)
> vars
  NAME       GUID                                  ATTRIBUTES  SIZE  DATA
  BootSetup  2b9e4d70-58c1-4f0b-a6a3-91d4e0c3f702  NV|BS|RT      10  {0x01, 0x00, 0x00, 0x00, 0x65, 0x00, 0x6E, 0x00, 0x00, 0x00}
> get PcdSecureBoot
  gBootTestSpace.PcdSecureBoot = TRUE  (BOOLEAN through DirectGetBool)
> get PcdSetupLanguage
  gBootTestSpace.PcdSetupLanguage = L"en"  (VOID* through DirectGetPtr, 6 bytes at dxe+0x1AE)
)"},
    {"InfoReportsTypeSizeAndName",
     {"info PcdBootTimeout", "info gBoardSpace:2", "info gBoardSpace:0", "info 3"},
     R"(> info PcdBootTimeout
  EFI_SUCCESS: type UINT16, size 2, name gBootTestSpace.PcdBootTimeout  (GetInfo)
> info gBoardSpace:2
  EFI_SUCCESS: type VOID*, size 6, name gBoardSpace.PcdMacAddress  (GetInfo)
> info gBoardSpace:0
  EFI_SUCCESS: type UINT8, size 0, name gBoardSpace  (GetInfo)
> info 3
  EFI_NOT_FOUND  (GetInfo; an external token is found by its space: info SPACE:N)
)"},
    {"WalksStepThroughPlainTokensAndSpaces",
     {"next 0", "next 2", "next 3", "next 11", "next gBootTestSpace 0", "next gBootTestSpace 0x10", "nextspace",
      "nextspace gBootTestSpace", "nextspace gBoardSpace"},
     R"(> next 0
  EFI_SUCCESS: next 1 (gBootTestSpace.PcdDebugMask)
> next 2
  EFI_SUCCESS: next 4 (gBootTestSpace.PcdRetryCount)
> next 3
  EFI_NOT_FOUND: cursor left at 3
> next 11
  EFI_NOT_FOUND: cursor 0, the walk has ended
> next gBootTestSpace 0
  EFI_SUCCESS: next 0x10 (gBootTestSpace.PcdConsoleBaud)
> next gBootTestSpace 0x10
  EFI_NOT_FOUND: cursor 0, the walk has ended
> nextspace
  EFI_SUCCESS: next gBootTestSpace  7f1c1e0a-3b1e-4a8e-9f55-0c6d2b7a4e01
> nextspace gBootTestSpace
  EFI_SUCCESS: next gBoardSpace  2b9e4d70-58c1-4f0b-a6a3-91d4e0c3f702
> nextspace gBoardSpace
  EFI_NOT_FOUND: cursor NULL, the walk has ended
)"},
    {"ASkuSwitchSelectsThePerSkuValue",
     {"sku", "setsku 1", "get PcdBootTimeout", "setsku 9", "get PcdBootTimeout"},
     R"(> sku
  active SKU 0
> setsku 1
  active SKU 1
> get PcdBootTimeout
  gBootTestSpace.PcdBootTimeout = 0xA (10)  (UINT16 through DirectGet16)
> setsku 9
  SKU 9 is not listed; active SKU 0
> get PcdBootTimeout
  gBootTestSpace.PcdBootTimeout = 5  (UINT16 through DirectGet16)
)"},
    {"AWatchedTokenReportsEveryWriteBeforeItsStatus",
     {"watch PcdRetryCount", "watch gBoardSpace:1", "set PcdRetryCount 9", "set16 gBoardSpace:1 4",
      "unwatch PcdRetryCount", "unwatch PcdRetryCount", "set PcdRetryCount 10"},
     R"(> watch PcdRetryCount
  EFI_SUCCESS: watching gBootTestSpace.PcdRetryCount
> watch gBoardSpace:1
  EFI_SUCCESS: watching gBoardSpace.PcdFanProfile
> set PcdRetryCount 9
  callback gBootTestSpace.PcdRetryCount: guid NULL, token 4, size 1, data {0x09}
  gBootTestSpace.PcdRetryCount <- 9  EFI_SUCCESS  (DirectSet8)
> set16 gBoardSpace:1 4
  callback gBoardSpace.PcdFanProfile: guid 2b9e4d70-58c1-4f0b-a6a3-91d4e0c3f702, token 1, size 2, data {0x04, 0x00}
  gBoardSpace.PcdFanProfile <- 4  refused: EFI_INVALID_PARAMETER  (Set16)
> unwatch PcdRetryCount
  EFI_SUCCESS: stopped watching gBootTestSpace.PcdRetryCount
> unwatch PcdRetryCount
  EFI_INVALID_PARAMETER
> set PcdRetryCount 10
  gBootTestSpace.PcdRetryCount <- 0xA (10)  EFI_SUCCESS  (DirectSet8)
)"},
    {"SetvarAndDelvarGoThroughTheVariableService",
     {"setvar \"Boot Order\" gBoardSpace NV|BS {1, 2, 3}", "setvar Bad gBoardSpace RT {1}", "vars",
      "delvar \"Boot Order\" 2b9e4d70-58c1-4f0b-a6a3-91d4e0c3f702", "delvar \"Boot Order\" gBoardSpace"},
     R"(> setvar "Boot Order" gBoardSpace NV|BS {1, 2, 3}
  Boot Order 2b9e4d70-58c1-4f0b-a6a3-91d4e0c3f702 <- {0x01, 0x02, 0x03} (NV|BS)  EFI_SUCCESS  (SetVariable)
> setvar Bad gBoardSpace RT {1}
  Bad 2b9e4d70-58c1-4f0b-a6a3-91d4e0c3f702 <- {0x01} (RT)  refused: EFI_INVALID_PARAMETER  (SetVariable)
> vars
  NAME        GUID                                  ATTRIBUTES  SIZE  DATA
  Boot Order  2b9e4d70-58c1-4f0b-a6a3-91d4e0c3f702  NV|BS          3  {0x01, 0x02, 0x03}
> delvar "Boot Order" 2b9e4d70-58c1-4f0b-a6a3-91d4e0c3f702
  Boot Order 2b9e4d70-58c1-4f0b-a6a3-91d4e0c3f702 <- delete  EFI_SUCCESS  (SetVariable)
> delvar "Boot Order" gBoardSpace
  Boot Order 2b9e4d70-58c1-4f0b-a6a3-91d4e0c3f702 <- delete  refused: EFI_NOT_FOUND  (SetVariable)
)"},
    {"GuardsWithoutTheProviderSaysSo",
     {"guards"},
     R"(> guards
  no write-guard provider (boot with --guard)
)"},
};

// The lambda replaces googletest's numeric suffix with the case's name, so a failure tells which
// script broke and a filter can pick it out.
INSTANTIATE_TEST_SUITE_P(Script, BootCommands, testing::ValuesIn(kScriptCases),
                         [](const testing::TestParamInfo<ScriptCase> &info) { return info.param.name; });

// "guards" is the sole command, so the request it lists was made while the driver started and not
// by a write. BootOptions, which the JSON test creates by setting PcdLogLevel, isn't among the
// requests.
TEST(BootCommands, GuardsListsTheRequestsTheProviderReceived) {
  pcdbtest::CliRun run = RunPcdb(BootWith({"guards"}, {"--guard"}));
  EXPECT_EQ(run.out, R"(> guards
  1 write-guard request
    BootSetup  2b9e4d70-58c1-4f0b-a6a3-91d4e0c3f702
)");
  EXPECT_EQ(run.exitStatus, 0);
}

TEST(BootCommands, HelpListsEveryCommandTheInterpreterRuns) {
  pcdbtest::CliRun help = RunPcdb(BootWith({"help"}, {"--json"}));
  ASSERT_EQ(help.exitStatus, 0);
  EXPECT_EQ(pcdbtest::SchemaViolations("boot", help.out, true), "");
  nlohmann::json listed = nlohmann::json::parse(help.out)["commands"];
  ASSERT_GE(listed.size(), 29u);
  for (const auto &entry : listed) {
    std::string synopsis = entry["synopsis"];
    std::string name = synopsis.substr(0, synopsis.find(' '));
    SCOPED_TRACE(name);
    // Every listed command is known to the interpreter: with too many arguments it answers with
    // its usage, never with "unknown command".
    pcdbtest::CliRun run = RunPcdb(BootWith({name + " 1 2 3 4 5"}));
    if (name == "via") {
      EXPECT_THAT(run.err, HasSubstr("-e:1: error: '1' is not a protocol"));
    } else if (name == "quit") {
      EXPECT_THAT(run.err, HasSubstr("-e:1: error: usage: quit"));
    } else {
      EXPECT_THAT(run.err, HasSubstr("-e:1: error: usage: " + synopsis));
    }
  }
}

// Comment lines and blank lines pass into the transcript without the "> " prompt, and a trailing
// comment stays in its command's echo. quit itself leaves no echo.
TEST(BootScript, CommentsNarrateTheTranscriptAndQuitEndsIt) {
  std::string dir = pcdbtest::TemporaryDirectory();
  // The read after quit would print a second PcdRetryCount line if the script went on, and the
  // exact comparison below would catch it.
  std::string script = WriteFile(dir + "/session.pcdb",
                                 "# Reads\nget PcdRetryCount   # trailing comment\n\n# Writes\n"
                                 "set PcdRetryCount 4\nquit\nget PcdRetryCount\n");
  // The extra -e comes after the script. The expected text has no trace of sku, so quit ends the
  // whole run and not just the file that contains it.
  pcdbtest::CliRun run = RunPcdb({"boot", kPlatform, "--script", script, "-e", "sku"});
  EXPECT_EQ(run.out, R"(# Reads
> get PcdRetryCount   # trailing comment
  gBootTestSpace.PcdRetryCount = 3  (UINT8 through DirectGet8)

# Writes
> set PcdRetryCount 4
  gBootTestSpace.PcdRetryCount <- 4  EFI_SUCCESS  (DirectSet8)
)");
  EXPECT_EQ(run.exitStatus, 0);
}

TEST(BootJson, EveryResultIsOneObjectOnItsOwnLine) {
  pcdbtest::CliRun run =
      RunPcdb(BootWith({"list", "get PcdDebugMask", "getptr PcdVendorName", "getptr 0", "watch gBoardSpace:1",
                        "set gBoardSpace:1 7", "setptr PcdVendorName \"abcdefghijklmnopq\"", "info gBoardSpace:0",
                        "next gBoardSpace 1", "setsku 1", "set PcdLogLevel 5", "vars"},
                       {"--json"}));
  ASSERT_EQ(run.exitStatus, 0) << run.err;
  std::vector<nlohmann::json> lines;
  std::istringstream out(run.out);
  // Parsing line by line is itself a check: an object spread over several lines would make parse
  // throw and fail the test.
  for (std::string line; std::getline(out, line);) lines.push_back(nlohmann::json::parse(line));
  ASSERT_EQ(lines.size(), 13u);  // twelve results and one callback event
  EXPECT_EQ(pcdbtest::SchemaViolations("boot", run.out, true), "");

  const nlohmann::json &list = lines[0];
  EXPECT_EQ(list["command"], "list");
  ASSERT_EQ(list["tokens"].size(), 13u);
  // "value" is the text the listing shows, while "bytes" is the memory image. 0x8000004F is stored
  // little-endian, which gives 4f000080.
  EXPECT_EQ(list["tokens"][0], nlohmann::json::parse(R"({"token": 1, "name": "gBootTestSpace.PcdDebugMask",
      "type": "UINT32", "size": 4, "value": "0x8000004F", "bytes": "4f000080"})"));
  // The last entry, since tokens in token spaces follow the 10 numbered ones: index 10 is in
  // gBootTestSpace, 11 and 12 in gBoardSpace. Such entries carry "space", "spaceName" and "number"
  // in place of "token".
  EXPECT_EQ(list["tokens"][12], nlohmann::json::parse(R"({"space": "2b9e4d70-58c1-4f0b-a6a3-91d4e0c3f702",
      "spaceName": "gBoardSpace", "number": 2, "name": "gBoardSpace.PcdMacAddress", "type": "VOID*", "size": 6,
      "value": "{0x10, 0x20, 0x30, 0x40, 0x00, 0x00}", "bytes": "102030400000"})"));

  EXPECT_EQ(lines[1]["value"], "0x8000004F");
  EXPECT_EQ(lines[1]["slot"], "DirectGet32");
  EXPECT_EQ(lines[2]["value"], "\"Acme\"");
  // The bytes of "Acme" with the terminating zero, which is why the size below is 5.
  EXPECT_EQ(lines[2]["bytes"], "41636d6500");
  EXPECT_EQ(lines[2]["size"], 5);
  EXPECT_EQ(lines[2]["place"], "dxe+0x18A");
  // A refused pointer read becomes a JSON null and not the text "NULL" of the plain output.
  EXPECT_TRUE(lines[3]["value"].is_null());
  EXPECT_EQ(lines[4]["status"], "EFI_SUCCESS");
  // The callback runs inside the write, so its event comes before the write's result.
  EXPECT_EQ(lines[5], nlohmann::json::parse(R"({"version": 1, "event": "callback", "callback": "watch",
      "name": "gBoardSpace.PcdFanProfile", "guid": "2b9e4d70-58c1-4f0b-a6a3-91d4e0c3f702", "token": 1, "size": 1,
      "bytes": "07"})"));
  EXPECT_EQ(lines[6]["command"], "set");
  EXPECT_EQ(lines[6]["value"], "7");
  EXPECT_EQ(lines[6]["status"], "EFI_SUCCESS");
  EXPECT_EQ(lines[7]["status"], "EFI_INVALID_PARAMETER");
  // The 17 letters from a to q need 18 bytes with the terminator. The write is refused, and the
  // reported size is the 16 bytes the token can hold, not the size that was asked for.
  EXPECT_EQ(lines[7]["size"], 16);
  // Number 0 in a named space describes the space itself, so the name has no token part and the
  // size is 0.
  EXPECT_EQ(lines[8]["name"], "gBoardSpace");
  EXPECT_EQ(lines[8]["size"], 0);
  EXPECT_EQ(lines[9]["token"], 2);
  EXPECT_EQ(lines[9]["name"], "gBoardSpace.PcdMacAddress");
  EXPECT_EQ(lines[10], nlohmann::json::parse(R"({"version": 1, "command": "setsku", "requested": 1, "sku": 1})"));
  // Attributes 7 is NV, BS and RT together (1 + 2 + 4). Only the variable behind PcdLogLevel is
  // there: BootSetup doesn't exist until one of its own tokens is written.
  EXPECT_EQ(lines[12]["variables"], nlohmann::json::parse(R"([{"name": "BootOptions",
      "guid": "2b9e4d70-58c1-4f0b-a6a3-91d4e0c3f702", "attributes": 7, "size": 1, "bytes": "05"}])"));
  // The callback event is checked too, so a reader can test the version on any line before looking
  // at its kind.
  for (const nlohmann::json &line : lines) EXPECT_EQ(line["version"], 1);
}

// A full command line that must fail. It holds all arguments, not just commands, so that a case
// can also break the options.
struct ErrorCase {
  const char *name;
  std::vector<std::string> arguments;
  // The table uses 1 for a failing command or an unreadable input and 2 for a command line whose
  // options don't fit together.
  int exitStatus;
  const char *error;  // a line that standard error must hold
};

class BootErrors : public testing::TestWithParam<ErrorCase> {};

// Looks for a substring, so an entry may leave out text that varies. Entries ending in a newline
// also fix where the message stops.
TEST_P(BootErrors, SayWhereAndExitWithTheirStatus) {
  pcdbtest::CliRun run = RunPcdb(GetParam().arguments);
  EXPECT_THAT(run.err, HasSubstr(GetParam().error));
  EXPECT_EQ(run.exitStatus, GetParam().exitStatus);
}

// "get 99" fails here although "get32 99" succeeds with 0 among the script cases: plain get needs
// the token's type to choose a slot, while get32 already names one. 256 is the smallest value that
// no longer fits UINT8. In the cases with exit status 2 the JSON description can stand in for an
// image, because the combination of options is turned down whatever the file holds.
const ErrorCase kErrorCases[] = {
    {"UnknownCommand", BootWith({"bogus"}), 1, "-e:1: error: unknown command 'bogus' (help lists the commands)\n"},
    {"WrongArgumentCount", BootWith({"sku", "set PcdRetryCount"}), 1, "-e:2: error: usage: set TOKEN VALUE\n"},
    {"UnknownName", BootWith({"get PcdNothing"}), 1, "-e:1: error: no token named 'PcdNothing'"},
    {"UnknownSpace", BootWith({"get gNoSpace:1"}), 1, "-e:1: error: no token space named 'gNoSpace'"},
    {"ValueTooLarge", BootWith({"set PcdRetryCount 256"}), 1, "-e:1: error: value 256 does not fit UINT8\n"},
    {"UnterminatedString", BootWith({"setptr PcdVendorName \"abc"}), 1,
     "-e:1: error: string without its closing quote\n"},
    {"TokenNumberOfNoToken", BootWith({"get 99"}), 1,
     "-e:1: error: no token 99 in the images, and GetInfo answers EFI_NOT_FOUND; name the slot (get8 ... getptr)\n"},
    {"LockWithoutTheProvider", BootWith({"lock"}), 1,
     "-e:1: error: no write-guard provider to lock (boot with --guard)\n"},
    {"HelpForNoCommand", BootWith({"help bogus"}), 1,
     "-e:1: error: no command named 'bogus' (help lists the commands)\n"},
    {"BadAttributes", BootWith({"setvar V gBoardSpace XY {1}"}), 1,
     "-e:1: error: attributes 'XY' are not a number or NV|BS|RT names\n"},
    {"NoImages", {"boot"}, 2, "give a description (DESC) or the images"},
    {"BothFormsOfImages", {"boot", kPlatform, "--pei", kPlatform, "--dxe", kPlatform}, 2, "not both"},
    {"PeiWithoutDxe", {"boot", "--pei", kPlatform}, 2, "--pei requires --dxe"},
    {"UnreadableImage",
     {"boot", "--pei", "/nonexistent/pei.bin", "--dxe", kPlatform},
     1,
     "/nonexistent/pei.bin: error: cannot read"},
};

// Names each test after its case, under the same uniqueness and character rules as the script
// cases.
INSTANTIATE_TEST_SUITE_P(Cases, BootErrors, testing::ValuesIn(kErrorCases),
                         [](const testing::TestParamInfo<ErrorCase> &info) { return info.param.name; });

TEST(BootScript, AnErrorNamesFileAndLineAndStopsTheScript) {
  std::string dir = pcdbtest::TemporaryDirectory();
  std::string script =
      WriteFile(dir + "/broken.pcdb", "get PcdRetryCount\n# fine so far\nset PcdRetryCount 300\nsku\n");
  pcdbtest::CliRun run = RunPcdb({"boot", kPlatform, "--script", script, "-e", "sku"});
  EXPECT_EQ(run.err, script + ":3: error: value 300 does not fit UINT8\n");
  EXPECT_THAT(run.out, Not(HasSubstr("active SKU")));
  EXPECT_EQ(run.exitStatus, 1);
}

TEST(BootInput, ADescriptionErrorNamesItsPlace) {
  std::string dir = pcdbtest::TemporaryDirectory();
  std::string description = WriteFile(dir + "/broken.json", "{\"tokens\": [\n  {\"name\": 1}\n");
  pcdbtest::CliRun run = RunPcdb({"boot", description});
  EXPECT_THAT(run.err, HasSubstr(description + ":3:1: error: "));
  EXPECT_EQ(run.exitStatus, 1);
}

// Images of the test platform as the producer writes them, in files.
struct ImageFiles {
  // Paths of the files, not their contents, ready to be passed to --pei, --dxe and --vpd.
  std::string pei, dxe, vpd;
};

ImageFiles WriteImages(const imagekit::Images &images) {
  std::string dir = pcdbtest::TemporaryDirectory();
  // The braces fill ImageFiles by position, so this order must follow the order of its fields. A
  // swap would still compile, because all three are strings.
  return {WriteBytes(dir + "/pei.bin", images.pei), WriteBytes(dir + "/dxe.bin", images.dxe),
          WriteBytes(dir + "/vpd.bin", images.vpd)};
}

// Compiles the same description that the other tests boot directly, so both ways of starting can
// be held to the same expected listing.
imagekit::Images PlatformImages() { return imagekit::CompileDescription(ReadFile(kPlatform), kPlatform); }

// With images given as files, standard input is free for commands. The listing must equal the one
// from the description, with only the command's echo in front.
TEST(BootInput, ImageFilesBootLikeTheirDescription) {
  ImageFiles files = WriteImages(PlatformImages());
  pcdbtest::CliRun run = RunPcdb({"boot", "--pei", files.pei, "--dxe", files.dxe, "--vpd", files.vpd}, "list\n");
  EXPECT_EQ(run.out, std::string("> list\n") + kList);
  EXPECT_EQ(run.exitStatus, 0);
}

// The check comes before any command: not even the echo of "get" reaches standard output. The
// status is 2, as for other incomplete options.
TEST(BootInput, WithoutTheVpdFileImagesWithVpdTokensAreRefused) {
  ImageFiles files = WriteImages(PlatformImages());
  pcdbtest::CliRun run = RunPcdb({"boot", "--pei", files.pei, "--dxe", files.dxe, "-e", "get PcdBoardRevision"});
  EXPECT_EQ(run.err,
            "pcdb boot: error: the images have VPD tokens (gBootTestSpace.PcdBoardRevision): give --vpd FILE, "
            "the VPD region they read from\n");
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.exitStatus, 2);
}

TEST(BootInput, ImagesTheDriverRefuseEndWithTheEntryStatusAndTheCheckFindings) {
  struct Case {
    const char *what;
    void (*damage)(imagekit::Images &);
    std::string err;
  };
  const Case cases[] = {
      {"a DXE signature", [](imagekit::Images &images) { images.dxe[0] ^= 0xFF; },
       "pcdb boot: error: the driver did not start: its entry returned EFI_INCOMPATIBLE_VERSION\n"
       "note: the DXE image at offset 0x0: DXE image's SignatureGuid is not PCD_IMAGE_SIGNATURE_GUID "
       "[dxe-signature]\n"
       "note: 'pcdb check' over the same images lists every finding\n"},
      {"a PEI image cut short", [](imagekit::Images &images) { images.pei.resize(50); },
       "pcdb boot: error: the driver did not start: its entry returned EFI_VOLUME_CORRUPTED\n"
       "note: the PEI image at offset 0x0: image shorter than its 72-byte header [header-truncated]\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    imagekit::Images images = PlatformImages();
    c.damage(images);
    ImageFiles files = WriteImages(images);
    pcdbtest::CliRun run = RunPcdb({"boot", "--pei", files.pei, "--dxe", files.dxe, "--vpd", files.vpd, "-e", "list"});
    EXPECT_THAT(run.err, ::testing::StartsWith(c.err));
    EXPECT_THAT(run.err, ::testing::EndsWith("note: 'pcdb check' over the same images lists every finding\n"));
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.exitStatus, 1);
  }
}

// Points a VPD token of the test platform (one value, no SKUs) at another offset of the region.
void PatchVpdOffset(imagekit::Images &images, const std::string &name, uint32_t offset) {
  const imagekit::Database database = imagekit::ParseDescription(ReadFile(kPlatform), kPlatform);
  for (auto [image, layout] : {std::pair{&images.pei, &images.peiLayout}, std::pair{&images.dxe, &images.dxeLayout}}) {
    for (size_t local = 0; local < layout->modelToken.size(); ++local) {
      if (database.tokens[layout->modelToken[local]].name != name) continue;
      const uint32_t at = layout->recordOffset[local];
      for (int i = 0; i < 4; ++i) (*image)[at + i] = uint8_t(offset >> (8 * i));
      return;
    }
  }
  FAIL() << name << " is not in the test platform";
}

// The driver reads VPD values unchecked: boot refuses what the check's vpd-value-outside-region
// refuses, before the driver reads from memory the region does not cover (past the window it was a
// crash; in a short --vpd file it read zeros that no file gave).
TEST(BootInput, AVpdValuePastTheRegionIsRefusedBeforeTheDriverReadsIt) {
  struct Case {
    const char *what;
    uint32_t vpdOffset;  // PcdSerialNumber's, 12 bytes
    bool withVpd;
    size_t vpdSize;  // of the region given with --vpd (0: the producer's whole region)
    std::string detail;
  };
  const Case cases[] = {
      {"past the window, without --vpd", 2u << 20, false, 0,
       "value of 12 bytes at VPD offset 0x200000, region of 1048576 bytes"},
      {"one past the window, with --vpd", 1u << 20, true, 0, "value of 12 bytes at VPD offset 0x100000, region of "},
      {"an offset that wraps the address", 0x90000010u, true, 0, "value of 12 bytes at VPD offset 0x90000010"},
      {"a --vpd file shorter than the value", 0, true, 8, "value of 12 bytes at VPD offset 0x0, region of 8 bytes"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    imagekit::Images images = PlatformImages();
    PatchVpdOffset(images, "PcdSerialNumber", c.vpdOffset);
    if (c.vpdSize != 0) images.vpd.resize(c.vpdSize);
    ImageFiles files = WriteImages(images);
    std::vector<std::string> arguments = {"boot", "--pei", files.pei, "--dxe", files.dxe, "-e", "get PcdSerialNumber"};
    if (c.withVpd) arguments.insert(arguments.end(), {"--vpd", files.vpd});
    pcdbtest::CliRun run = RunPcdb(arguments);
    EXPECT_THAT(run.err, HasSubstr("(gBootTestSpace.PcdSerialNumber): VPD value ends past the VPD region ("));
    EXPECT_THAT(run.err, HasSubstr(c.detail));
    EXPECT_THAT(run.err, HasSubstr(") [vpd-value-outside-region]\n"));
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.exitStatus, 1);
  }
}

// Three boots are needed to prove the point: one writes 9 into the store, one reads it back from
// there, and one without --vars still finds the default.
TEST(BootVariables, WritesWithVarsSurviveTheNextBoot) {
  // Only the directory exists before the first boot, so that boot also covers starting with a
  // store that isn't there yet.
  std::string store = pcdbtest::TemporaryDirectory() + "/variables";
  pcdbtest::CliRun first = RunPcdb(BootWith({"set PcdLogLevel 9"}, {"--vars", store}));
  ASSERT_EQ(first.exitStatus, 0) << first.err;
  pcdbtest::CliRun second = RunPcdb(BootWith({"get PcdLogLevel"}, {"--vars", store}));
  EXPECT_EQ(second.out, R"(> get PcdLogLevel
  gBootTestSpace.PcdLogLevel = 9  (UINT8 through DirectGet8)
)");
  pcdbtest::CliRun without = RunPcdb(BootWith({"get PcdLogLevel"}));
  // The space after the 2 keeps a longer number such as 20 from matching.
  EXPECT_THAT(without.out, HasSubstr("PcdLogLevel = 2 "));
}

// The session a newcomer sees first (scripts/demo.sh) keeps working as the example platform grows:
// every command runs, and each thing it shows happens.
TEST(BootExample, TheExampleSessionRunsCleanlyOverTheExamplePlatform) {
  pcdbtest::CliRun run =
      RunPcdb({"boot", PCDB_EXAMPLES_DIR "/platform.json", "--guard", "--script", PCDB_EXAMPLES_DIR "/session.pcdb"});
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.exitStatus, 0);
  // The GUID is left open, so the example may change it. What matters is that a watched token was
  // written through its token space.
  EXPECT_THAT(run.out, HasSubstr("  callback gConsoleTokenSpace.BootTimeout: guid "));
  EXPECT_THAT(run.out, HasSubstr("  gConsoleTokenSpace.BootTimeout <- 0xA (10)  EFI_SUCCESS  (Set16)\n"));
  EXPECT_THAT(run.out, HasSubstr("  Setup  0b414db0-4e10-4f03-993b-1db620c76a20  NV|BS|RT"));
  EXPECT_THAT(run.out, HasSubstr("  gBoardTokenSpace.BoardName = \"Example Board Max\""));
  // Matches the singular and the plural, and would match a count of zero too, which the next check
  // rules out.
  EXPECT_THAT(run.out, HasSubstr("write-guard request"));
  // The two leading spaces matter: without them "10 write-guard requests" would contain the
  // forbidden text.
  EXPECT_THAT(run.out, Not(HasSubstr("  0 write-guard requests")));
}

// A terminal turns each newline into a carriage return and a newline. Without this step an
// expected string that ends in "\n" wouldn't match.
std::string WithoutCarriageReturns(std::string text) {
  std::erase(text, '\r');
  return text;
}

// Unlike a script or -e, the prompt survives an error: the read on the second line still answers
// and the exit status is 0. quit again comes before sku, which must not run. The error text is
// looked for in run.out, because the terminal shows it among the ordinary output.
TEST(BootInteractive, ThePromptReportsAnErrorAndCarriesOn) {
  pcdbtest::CliRun run =
      pcdbtest::RunPcdbOnTerminal({"boot", kPlatform}, "get PcdNothing\nget PcdRetryCount\nquit\nsku\n");
  std::string shown = WithoutCarriageReturns(run.out);
  EXPECT_THAT(shown, HasSubstr("pcdb> "));
  EXPECT_THAT(shown, HasSubstr("<stdin>:1: error: no token named 'PcdNothing'"));
  EXPECT_THAT(shown, HasSubstr("  gBootTestSpace.PcdRetryCount = 3  (UINT8 through DirectGet8)\n"));
  EXPECT_THAT(shown, Not(HasSubstr("active SKU")));
  EXPECT_EQ(run.exitStatus, 0);
}

}  // namespace
