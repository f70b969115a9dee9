// The console's command core over the driver booted in hostfw: the transcript `pcdb boot` prints
// for the board's script, line by line; the lines and outcomes of commands that cannot run; the
// callback functions running out; and values parsed as a description writes them.
#include "pcdb_cli.h"

#include <hostdriver/host_driver.h>
#include <hostfw/platform.h>
#include <imagekit/description.h>
#include <pcdb_console/console.h>
#include <pcdb_console/values.h>

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#if !defined(PCDB_EXAMPLE_PLATFORM) || !defined(PCDB_BOARD_SCRIPT)
#error "PCDB_EXAMPLE_PLATFORM and PCDB_BOARD_SCRIPT must be defined by the build"
#endif

namespace {

namespace console = pcdb::console;

struct Files {
  std::string directory, pei, dxe, vpd;
};

// The example platform compiled once by the tool, for both sides.
const Files &CompiledExample() {
  // A function-local static runs the compile on the first call only, and later tests in the
  // process share its files. The check is EXPECT because ASSERT cannot return from a lambda that
  // yields a value; a failed compile is therefore charged to the first test that asks, and the
  // paths are returned all the same.
  static const Files files = [] {
    Files made;
    made.directory = pcdbtest::TemporaryDirectory();
    pcdbtest::CliRun run = pcdbtest::RunPcdb({"compile", PCDB_EXAMPLE_PLATFORM, "-o", made.directory});
    EXPECT_EQ(run.exitStatus, 0) << run.err;
    made.pei = made.directory + "/pei.bin";
    made.dxe = made.directory + "/dxe.bin";
    made.vpd = made.directory + "/vpd.bin";
    return made;
  }();
  return files;
}

// A newline at the very end adds no empty last line, while empty lines in the middle are kept and
// so take part in the comparison.
std::vector<std::string> Lines(const std::string &text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Where a pointer points is the one thing the two sides say differently ("dxe+0x1A4" on the host,
// the address in the core's lines): both become <pointer>.
std::vector<std::string> Normalised(std::vector<std::string> lines) {
  // The first group keeps the byte count, so a wrong size still shows as a difference. The match
  // also eats the closing parenthesis, which the replacement puts back: "16 bytes at dxe+0x1A4)"
  // becomes "16 bytes at <pointer>)".
  static const std::regex pointer(R"((\d+ bytes? at )[^\s)]+\))");
  for (std::string &line : lines) line = std::regex_replace(line, pointer, "$1<pointer>)");
  return lines;
}

// Gives each test its own platform, booted driver and console, so watches, writes and the chosen
// SKU do not carry over from one test to the next. Only the compiled image files are shared.
class CoreOverDriver : public testing::Test {
 protected:
  void SetUp() override {
    const Files &files = CompiledExample();
    pei_ = pcdbtest::ReadBytes(files.pei);
    dxe_ = pcdbtest::ReadBytes(files.dxe);
    vpd_ = pcdbtest::ReadBytes(files.vpd);
    platform_ = std::make_unique<hostfw::Platform>();
    hostdriver::BootResult booted = hostdriver::BootDriver(*platform_, {pei_, dxe_, vpd_});
    // A fatal failure in SetUp makes gtest skip the test body, so no test runs commands on a
    // console that was never started.
    ASSERT_EQ(booted.status, EFI_SUCCESS);
    ASSERT_TRUE(booted.protocols.all());
    const console::Protocols protocols{booted.protocols.pcd, booted.protocols.service, booted.protocols.getPcdInfo,
                                       booted.protocols.tokenInfo, platform_->bootServices()->FreePool};
    // The lambda captures nothing, so that it converts to a plain function pointer; out_ reaches
    // it through the context argument instead. Text is appended by its length, without relying on
    // a NUL.
    const console::Sink sink{[](void *context, const char *text, UINTN length) {
                               static_cast<std::string *>(context)->append(text, length);
                             },
                             &out_};
    console::StartConsole(*state_, protocols, sink);
  }

  // Echo is on by default because the transcript of `pcdb boot` shows the commands too. Tests that
  // look only at a command's answer pass false.
  console::LineResult Run(const std::string &line, bool echo = true) {
    return console::RunLine(*state_, line.data(), line.size(), echo);
  }

  // Members are destroyed in reverse order, so the image bytes declared here outlive the platform
  // that was booted from them. Keep them above platform_.
  std::vector<uint8_t> pei_, dxe_, vpd_;
  std::unique_ptr<hostfw::Platform> platform_;
  std::unique_ptr<console::Console> state_ = std::make_unique<console::Console>();
  std::string out_;
};

// Runs one script twice, once through the tool and once line by line through the core, and expects
// the same text from both. The tool's output is the reference, so a wording changed on one side
// alone fails here.
TEST_F(CoreOverDriver, PrintsTheTranscriptOfPcdbBootLineByLine) {
  const Files &files = CompiledExample();
  pcdbtest::CliRun host = pcdbtest::RunPcdb(
      {"boot", "--pei", files.pei, "--dxe", files.dxe, "--vpd", files.vpd, "--script", PCDB_BOARD_SCRIPT});
  ASSERT_EQ(host.exitStatus, 0) << host.err;
  std::ifstream script(PCDB_BOARD_SCRIPT);
  EFI_STATUS first = EFI_SUCCESS;
  for (std::string line; std::getline(script, line);) {
    console::LineResult result = Run(line);
    // Refused is allowed, since the script contains writes that the driver turns down on purpose.
    // Error means the line could not be run at all, and the output so far is printed to show where
    // that happened.
    ASSERT_NE(result.Outcome, console::LineOutcome::Error) << line << "\n" << out_;
    // Only the first refusal is kept; once first differs from EFI_SUCCESS, later ones leave it
    // alone.
    if (result.Outcome == console::LineOutcome::Refused && first == EFI_SUCCESS) first = result.Status;
  }
  EXPECT_EQ(Normalised(Lines(out_)), Normalised(Lines(host.out)));
  // The script's first refused write is a size beyond BoardName's maximum.
  EXPECT_EQ(first, EFI_INVALID_PARAMETER);
}

// One command line and everything it must leave behind. The text in out is compared whole, so an
// extra line or a missing newline fails the row.
struct ErrorCase {
  const char *line;
  console::LineOutcome outcome;
  EFI_STATUS status;
  const char *out;
  bool echo = false;
};

class CoreLines : public CoreOverDriver, public testing::WithParamInterface<ErrorCase> {};

// Each row is a test of its own with a freshly booted driver, so out_ holds this one line's output
// and the rows may stand in any order.
TEST_P(CoreLines, ReportWhatCannotRunAndCallNothing) {
  const ErrorCase &c = GetParam();
  console::LineResult result = Run(c.line, c.echo);
  EXPECT_EQ(result.Outcome, c.outcome);
  EXPECT_EQ(result.Status, c.status);
  EXPECT_EQ(out_, c.out);
}

using enum console::LineOutcome;
// The outcome and the status vary independently. "set32 0 1" reaches the driver and is Refused
// with the driver's status, while "get 999" fails before any value is read and is an Error with
// the same EFI_NOT_FOUND. "info 20" is Done, because showing the driver's EFI_NOT_FOUND is the
// answer asked for. Rows with echo on prove that the command is printed even when it then fails to
// parse.
const ErrorCase kErrorCases[] = {
    {"get NoSuchToken", Error, EFI_NOT_FOUND,
     "error: no token named 'NoSuchToken' (TOKEN is a token number, SPACE.NAME, NAME, GUID:NUMBER, "
     "SPACENAME:NUMBER or null:NUMBER)\n"},
    {"get gNoSpace:1", Error, EFI_NOT_FOUND,
     "error: no token space named 'gNoSpace' (give a GUID or a token-space name)\n"},
    // Sixteen bytes in 36 characters are no GUID.
    {"next { 1,2,3,4,5,6,7,8,9,1,2,3,4,5,6,7  } 0", Error, EFI_NOT_FOUND,
     "error: no token space named '{ 1,2,3,4,5,6,7,8,9,1,2,3,4,5,6,7  }' (give a GUID or a token-space name)\n"},
    {"get gBoardTokenSpace:x", Error, EFI_INVALID_PARAMETER, "error: 'x' is not an external token number\n"},
    {"set8 BoardRevision 300", Error, EFI_INVALID_PARAMETER, "error: value 300 does not fit UINT8\n"},
    {"setptr BoardName \"open", Error, EFI_INVALID_PARAMETER, "error: string without its closing quote\n"},
    {"setptr BoardName {0x41, 0x100}", Error, EFI_INVALID_PARAMETER,
     "error: byte 0x100 in a byte list is above 0xFF\n"},
    {"set8 BoardRevision 1 --size 4", Error, EFI_INVALID_PARAMETER,
     "error: unknown option --size (usage: set8 TOKEN VALUE)\n"},
    {"set BoardRevision 1 --size 4", Error, EFI_INVALID_PARAMETER,
     "error: --size belongs to pointer writes (set of a VOID* token, or setptr)\n"},
    {"get", Error, EFI_INVALID_PARAMETER, "error: usage: get TOKEN\n"},
    {"frobnicate", Error, EFI_INVALID_PARAMETER, "error: unknown command 'frobnicate' (help lists the commands)\n"},
    {"vars", Error, EFI_UNSUPPORTED,
     "error: vars is a command of pcdb boot on the host (hostfw's variable store and protocols)\n"},
    {"info BoardName 0", Error, EFI_INVALID_PARAMETER,
     "error: the second argument of info is null (a NULL Info pointer)\n"},
    {"setsku two", Error, EFI_INVALID_PARAMETER, "error: SKU id 'two' is not a number\n"},
    {"set32 0 1", Refused, EFI_NOT_FOUND, "  0 <- 1  refused: EFI_NOT_FOUND  (DirectSet32)\n"},
    {"get 999", Error, EFI_NOT_FOUND,
     "error: GetInfo answers EFI_NOT_FOUND for 999; name the slot (get8 ... getptr)\n"},
    {"quit", Quit, EFI_SUCCESS, ""},
    {"quit now", Error, EFI_INVALID_PARAMETER, "> quit now\nerror: usage: quit\n", true},
    {"get \"abc", Error, EFI_INVALID_PARAMETER, "> get \"abc\nerror: string without its closing quote\n", true},
    {"info 20", Done, EFI_SUCCESS,
     "  EFI_NOT_FOUND  (GetInfo; an external token is found by its space: info SPACE:N)\n"},
    {"   # a comment", Done, EFI_SUCCESS, ""},
};
INSTANTIATE_TEST_SUITE_P(Table, CoreLines, testing::ValuesIn(kErrorCases));

// Fills the slots with f0 to f7, sees the ninth name turned away, then frees one slot and uses it
// again. The order matters: f8 can only succeed at the end because f3 was released just before.
TEST_F(CoreOverDriver, EightCallbackFunctionsAndNoMore) {
  for (int i = 0; i < 8; ++i) {
    EXPECT_EQ(Run("watch BoardRevision f" + std::to_string(i), false).Outcome, Done);
  }
  // Drops the output of the eight watches so that the exact comparison below sees the ninth
  // command's text alone.
  out_.clear();
  console::LineResult ninth = Run("watch BoardRevision f8", false);
  EXPECT_EQ(ninth.Outcome, Error);
  EXPECT_EQ(out_, "error: at most 8 callbacks; unwatch one\n");
  // A name already given still reaches its own function, the one the driver has registered.
  out_.clear();
  EXPECT_EQ(Run("unwatch BoardRevision f3", false).Outcome, Done);
  EXPECT_EQ(out_, "  EFI_SUCCESS: stopped watching gBoardTokenSpace.BoardRevision (callback f3)\n");
  // Registered with no token any more, that function is free for another name.
  EXPECT_EQ(Run("watch BoardRevision f8", false).Outcome, Done);
}

// Because an empty byte list stands for a refusal, this table cannot express a value that parses
// successfully to zero bytes.
struct ValueCase {
  const char *text;
  EFI_PCD_TYPE type;
  std::vector<uint8_t> bytes;  // empty: refused
};

// Parsing needs no driver, so this suite stands apart from CoreOverDriver and boots nothing.
class CoreValues : public testing::TestWithParam<ValueCase> {};

TEST_P(CoreValues, ParseAsADescriptionWritesThem) {
  const ValueCase &c = GetParam();
  // The longest value in the table is a GUID of 16 bytes, so no refusal here comes from lack of
  // room; CoreValueBuffer covers that case.
  uint8_t buffer[64];
  const console::ParsedValue parsed = console::ParseValue(console::AsciiText(c.text), c.type, buffer, sizeof buffer);
  if (c.bytes.empty()) {
    EXPECT_NE(parsed.Error, nullptr) << c.text;
    return;
  }
  // The streamed message is evaluated only when the assertion fails, which is when Error is not
  // null, so printing it is sound.
  ASSERT_EQ(parsed.Error, nullptr) << c.text << ": " << parsed.Error;
  // Compares just the parsed.Size bytes that were written; the rest of the buffer is
  // uninitialised.
  EXPECT_EQ(std::vector<uint8_t>(buffer, buffer + parsed.Size), c.bytes) << c.text;
}

// Numbers are stored low byte first at the width of the type, and strings carry their terminator.
// An accented letter is refused in a plain string but accepted after L, where it takes one 16-bit
// unit; a point above 0xFFFF takes two, so F0 9F 98 80 becomes D83D DE00, stored as 3D D8 00 DE. A
// GUID has its first three fields byte-swapped and its last eight bytes in written order. A
// trailing comma is accepted in a typed list such as "UINT32 {1,}" but refused in a plain byte
// list.
const ValueCase kValueCases[] = {
    {"42", EFI_PCD_TYPE_8, {42}},
    {"0x2A", EFI_PCD_TYPE_16, {0x2A, 0}},
    {"0xFFFFFFFFFFFFFFFF", EFI_PCD_TYPE_64, std::vector<uint8_t>(8, 0xFF)},
    {"0x10000000000000000", EFI_PCD_TYPE_64, {}},
    {"256", EFI_PCD_TYPE_8, {}},
    {"true", EFI_PCD_TYPE_BOOL, {1}},
    {"FALSE", EFI_PCD_TYPE_BOOL, {0}},
    {"yes", EFI_PCD_TYPE_BOOL, {}},
    {"\"a\\\"b\"", EFI_PCD_TYPE_PTR, {'a', '"', 'b', 0}},
    {"\"caf\xC3\xA9\"", EFI_PCD_TYPE_PTR, {}},
    {"L\"\xC3\xA9!\"", EFI_PCD_TYPE_PTR, {0xE9, 0, '!', 0, 0, 0}},
    {"L\"\xF0\x9F\x98\x80\"", EFI_PCD_TYPE_PTR, {0x3D, 0xD8, 0x00, 0xDE, 0, 0}},
    {"L\"\xC3\"", EFI_PCD_TYPE_PTR, {}},
    {"{0x01, 2 ,0xFF}", EFI_PCD_TYPE_PTR, {1, 2, 0xFF}},
    {"UINT32 {1, 0x2}", EFI_PCD_TYPE_PTR, {1, 0, 0, 0, 2, 0, 0, 0}},
    {"UINT16 {0x10000}", EFI_PCD_TYPE_PTR, {}},
    {"1d06ad92-4f0c-478a-88c9-824dcaabe507",
     EFI_PCD_TYPE_PTR,
     {0x92, 0xAD, 0x06, 0x1D, 0x0C, 0x4F, 0x8A, 0x47, 0x88, 0xC9, 0x82, 0x4D, 0xCA, 0xAB, 0xE5, 0x07}},
    {"\"x\" y", EFI_PCD_TYPE_PTR, {}},
    {"{1,}", EFI_PCD_TYPE_PTR, {}},
    {"UINT32 {1,}", EFI_PCD_TYPE_PTR, {1, 0, 0, 0}},
    {"UINT32 {1, }", EFI_PCD_TYPE_PTR, {1, 0, 0, 0}},
};
INSTANTIATE_TEST_SUITE_P(Table, CoreValues, testing::ValuesIn(kValueCases));

// Maps the console's type to the one the description's reader takes, so that both parsers get the
// same question. The pointer case leaves the switch and shares the final return, which also
// catches a value outside the enumerators.
imagekit::ValueType DescriptionType(EFI_PCD_TYPE type) {
  switch (type) {
    case EFI_PCD_TYPE_8:
      return imagekit::ValueType::Uint8;
    case EFI_PCD_TYPE_16:
      return imagekit::ValueType::Uint16;
    case EFI_PCD_TYPE_32:
      return imagekit::ValueType::Uint32;
    case EFI_PCD_TYPE_64:
      return imagekit::ValueType::Uint64;
    case EFI_PCD_TYPE_BOOL:
      return imagekit::ValueType::Boolean;
    case EFI_PCD_TYPE_PTR:
      break;
  }
  return imagekit::ValueType::Pointer;
}

// A value the core refuses is worded as the description's reader words it, so that a value
// refused by `pcdb compile` reads the same when the console refuses it.
TEST(CoreValues, AreRefusedInTheDescriptionsWords) {
  // Every row must be refused by both parsers. A text that only one of them refuses does not
  // belong here, since there would be no second message to compare.
  const std::pair<const char *, EFI_PCD_TYPE> refused[] = {
      {"300", EFI_PCD_TYPE_8},
      {"0x1FFFF", EFI_PCD_TYPE_16},
      {"x", EFI_PCD_TYPE_32},
      {"maybe", EFI_PCD_TYPE_BOOL},
      {"\"a\\qb\"", EFI_PCD_TYPE_PTR},
      {"\"open", EFI_PCD_TYPE_PTR},
      {"\"a\"b", EFI_PCD_TYPE_PTR},
      {"\"caf\xC3\xA9\"", EFI_PCD_TYPE_PTR},
      {"L\"\xC3\"", EFI_PCD_TYPE_PTR},
      {"{0x100}", EFI_PCD_TYPE_PTR},
      {"{1, z}", EFI_PCD_TYPE_PTR},
      {"{1,}", EFI_PCD_TYPE_PTR},
      {"UINT16 {0x10000}", EFI_PCD_TYPE_PTR},
      {"UINT64 {q}", EFI_PCD_TYPE_PTR},
      {"UINT32 1", EFI_PCD_TYPE_PTR},
      {"plain", EFI_PCD_TYPE_PTR},
  };
  for (const auto &[text, type] : refused) {
    uint8_t buffer[64];
    const console::ParsedValue parsed = console::ParseValue(console::AsciiText(text), type, buffer, sizeof buffer);
    // Stops before PutValueError is asked to word a value that was accepted.
    ASSERT_NE(parsed.Error, nullptr) << text;
    std::string message;
    // Collects the message in a local string through the same kind of sink as the fixture uses,
    // here without a console behind it.
    const console::Sink sink{[](void *context, const char *chars, UINTN length) {
                               static_cast<std::string *>(context)->append(chars, length);
                             },
                             &message};
    console::Writer out(&sink);
    console::PutValueError(out, parsed);
    // Stays empty if the reader accepts the text without throwing, and the comparison below then
    // fails against the core's message. An exception of another type is not caught here and fails
    // the test.
    std::string expected;
    try {
      imagekit::ParseValueText(text, DescriptionType(type));
    } catch (const std::invalid_argument &error) {
      expected = error.what();
    }
    EXPECT_EQ(message, expected) << text;
  }
}

// The terminator counts towards the size: "abcd" needs five bytes and is refused by a buffer of
// four, while "abc" fills it exactly. Together the two lines pin the limit from both sides.
TEST(CoreValueBuffer, RefusesAValueLongerThanItsBuffer) {
  uint8_t buffer[4];
  EXPECT_NE(console::ParseValue(console::AsciiText("\"abcd\""), EFI_PCD_TYPE_PTR, buffer, sizeof buffer).Error,
            nullptr);
  EXPECT_EQ(console::ParseValue(console::AsciiText("\"abc\""), EFI_PCD_TYPE_PTR, buffer, sizeof buffer).Size, 4u);
}

}  // namespace
