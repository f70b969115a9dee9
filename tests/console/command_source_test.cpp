// Where pcdb-console.efi takes its commands from, compiled for the host over a fake console: the
// load options a UEFI shell or U-Boot's bootefi passes (the program's name dropped), the ';'
// between commands, and a line typed at the prompt.
#include "command_source.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <deque>
#include <string>
#include <vector>

namespace {

// Boot services with a pool (counted, so that a leak shows) and a WaitForEvent that fails: the
// keyboard has nothing more.
int gOutstanding = 0;
EFI_STATUS EFIAPI Allocate(EFI_MEMORY_TYPE, UINTN Size, void **Buffer) {
  *Buffer = std::malloc(Size);
  ++gOutstanding;
  return EFI_SUCCESS;
}
EFI_STATUS EFIAPI Free(void *Buffer) {
  std::free(Buffer);
  --gOutstanding;
  return EFI_SUCCESS;
}
EFI_STATUS EFIAPI NoMoreEvents(UINTN, EFI_EVENT *, UINTN *) { return EFI_UNSUPPORTED; }

std::deque<EFI_INPUT_KEY> gKeys;
std::u16string gShown;
EFI_STATUS EFIAPI ReadKey(EFI_SIMPLE_TEXT_INPUT_PROTOCOL *, EFI_INPUT_KEY *Key) {
  if (gKeys.empty()) return EFI_NOT_READY;
  *Key = gKeys.front();
  gKeys.pop_front();
  return EFI_SUCCESS;
}
EFI_STATUS EFIAPI Show(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *, CHAR16 *String) {
  gShown += String;
  return EFI_SUCCESS;
}

struct FakeFirmware {
  EFI_BOOT_SERVICES boot{};
  EFI_SIMPLE_TEXT_INPUT_PROTOCOL in{};
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL out{};
  EFI_SYSTEM_TABLE system{};
  FakeFirmware() {
    boot.AllocatePool = Allocate;
    boot.FreePool = Free;
    boot.WaitForEvent = NoMoreEvents;
    in.ReadKeyStroke = ReadKey;
    out.OutputString = Show;
    system.BootServices = &boot;
    system.ConIn = &in;
    system.ConOut = &out;
  }
};

struct OptionsCase {
  std::u16string options;  // as the loaded image holds them, with their NUL
  const char *commands;    // nullptr: none, the prompt
};

class LoadOptions : public testing::TestWithParam<OptionsCase> {};

TEST_P(LoadOptions, AreTheCommandsWithoutTheProgramsName) {
  const OptionsCase &c = GetParam();
  FakeFirmware firmware;
  std::u16string options = c.options;
  EFI_LOADED_IMAGE_PROTOCOL image{};
  image.LoadOptions = options.empty() ? nullptr : options.data();
  image.LoadOptionsSize = UINT32((options.size() + 1) * sizeof(char16_t));
  char *text = nullptr;
  UINTN length = 0;
  void *allocation = nullptr;
  ASSERT_EQ(board::LoadOptionCommands(&firmware.boot, &image, &text, &length, &allocation), EFI_SUCCESS);
  if (c.commands == nullptr) {
    EXPECT_EQ(text, nullptr);
  } else {
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(std::string(text, length), c.commands);
  }
  if (allocation != nullptr) firmware.boot.FreePool(allocation);
  EXPECT_EQ(gOutstanding, 0);
}

const OptionsCase kOptionsCases[] = {
    {u"sku; get BoardRevision", "sku; get BoardRevision"},              // U-Boot's bootargs
    {u"pcdb-console.efi list", " list"},                                // a shell's command line
    {u"FS0:\\pcdb-console.efi get L\"\u00e9\"", " get L\"\xC3\xA9\""},  // UTF-16 becomes UTF-8
    {u"pcdb-console.efi", nullptr},                                     // the program alone
    {u"pcdb-console.efi  ;  ", nullptr},                                // nothing but separators
    {u"", nullptr},                                                     // no options at all
    {u"help", "help"},
};
INSTANTIATE_TEST_SUITE_P(Table, LoadOptions, testing::ValuesIn(kOptionsCases));

std::vector<std::string> Commands(const std::string &text) {
  std::vector<std::string> commands;
  UINTN at = 0;
  const char *command = nullptr;
  UINTN length = 0;
  while (board::NextCommand(text.data(), text.size(), at, command, length)) commands.emplace_back(command, length);
  return commands;
}

TEST(NextCommand, SplitsAtSemicolonsOutsideStringsAndBraces) {
  EXPECT_EQ(Commands("sku; get X"), (std::vector<std::string>{"sku", " get X"}));
  EXPECT_EQ(Commands("setptr X \"a;\\\"b\"; sku"), (std::vector<std::string>{"setptr X \"a;\\\"b\"", " sku"}));
  EXPECT_EQ(Commands("setptr X {0x3B; 1}; sku"), (std::vector<std::string>{"setptr X {0x3B; 1}", " sku"}));
  EXPECT_EQ(Commands("sku;"), (std::vector<std::string>{"sku"}));
  EXPECT_EQ(Commands(""), (std::vector<std::string>{}));
}

EFI_INPUT_KEY Key(char16_t c) { return EFI_INPUT_KEY{0, c}; }

void Type(const std::u16string &keys) {
  gKeys.clear();
  for (char16_t c : keys) gKeys.push_back(Key(c));
}

TEST(ReadLine, TakesTheTypedLineWithBackspacesAndEchoesIt) {
  FakeFirmware firmware;
  char line[16];
  UINTN length = 0;
  gShown.clear();
  Type(u"skx\bu\rnext");
  ASSERT_TRUE(board::ReadLine(&firmware.system, line, sizeof line, length));
  EXPECT_EQ(std::string(line, length), "sku");
  EXPECT_EQ(gShown, u"skx\b \bu\r\n");
  // The rest of the keys, then a keyboard with nothing more: the input has ended.
  EXPECT_FALSE(board::ReadLine(&firmware.system, line, sizeof line, length));
}

TEST(ReadLine, KeepsToItsBufferAndEndsAtCtrlD) {
  FakeFirmware firmware;
  char line[4];
  UINTN length = 0;
  Type(u"abcdef\r");
  ASSERT_TRUE(board::ReadLine(&firmware.system, line, sizeof line, length));
  EXPECT_EQ(std::string(line), "abc");
  Type(u"\x04");
  EXPECT_FALSE(board::ReadLine(&firmware.system, line, sizeof line, length));
  firmware.system.ConIn = nullptr;
  EXPECT_FALSE(board::ReadLine(&firmware.system, line, sizeof line, length));
}

}  // namespace
