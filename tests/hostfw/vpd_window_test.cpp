/*
 * Checks a window of fixed address that the platform fills with VPD content. The tests read it
 * straight through a pointer to the base and take its protection from /proc/self/maps. The mapping
 * outlives a Platform and stays for the rest of the process, so the test that needs an unmapped
 * range runs in a process of its own.
 */
#include <sys/mman.h>

#include <fstream>
#include <sstream>

#include "hostfw_test_support.h"

namespace hostfw::testing {
namespace {

// Readable once a platform in this process has filled the window; before that nothing need be
// mapped there.
const uint8_t *window() { return reinterpret_cast<const uint8_t *>(kVpdWindowBase); }

// The permissions of the mapping that holds `address`, as /proc/self/maps shows them ("r--p").
std::string permissionsAt(uintptr_t address) {
  std::ifstream maps("/proc/self/maps");
  std::string line;
  while (std::getline(maps, line)) {
    std::istringstream fields(line);
    std::string range, permissions;
    fields >> range >> permissions;
    const size_t dash = range.find('-');
    const uintptr_t start = std::stoull(range.substr(0, dash), nullptr, 16);
    const uintptr_t end = std::stoull(range.substr(dash + 1), nullptr, 16);
    // The end is exclusive: an address equal to it belongs to the next mapping, if any.
    if (address >= start && address < end) return permissions;
  }
  return "";
}

TEST(VpdWindow, FillCopiesToTheFixedBaseZeroesTheRestAndLeavesItReadOnly) {
  Platform platform;
  const std::vector<uint8_t> first = {1, 2, 3, 4, 5};
  platform.fillVpdWindow(first);
  EXPECT_EQ(std::vector<uint8_t>(window(), window() + 5), first);
  EXPECT_EQ(window()[5], 0);
  EXPECT_EQ(window()[kVpdWindowSize - 1], 0);
  EXPECT_EQ(permissionsAt(kVpdWindowBase), "r--p");
  EXPECT_EQ(permissionsAt(kVpdWindowBase + kVpdWindowSize - 1), "r--p");

  const std::vector<uint8_t> second = {9};
  platform.fillVpdWindow(second);  // the window is mapped once; a refill replaces the content
  EXPECT_EQ(window()[0], 9);
  // Held 2 after the first fill, so the refill zeroes the old tail.
  EXPECT_EQ(window()[1], 0);
  EXPECT_EQ(permissionsAt(kVpdWindowBase), "r--p");

  const std::vector<uint8_t> tooLarge(kVpdWindowSize + 1);
  EXPECT_THROW(platform.fillVpdWindow(tooLarge), std::length_error);
  EXPECT_EQ(window()[0], 9);
}

TEST(VpdWindow, APlatformLeavesTheWindowZeroForTheNext) {
  {
    Platform platform;
    const std::vector<uint8_t> content = {0x55};
    platform.fillVpdWindow(content);
  }
  EXPECT_EQ(window()[0], 0);
}

TEST(VpdWindowDeathTest, ATakenRangeIsRefusedLoudly) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");  // a fresh process, in which the window is not mapped yet
  // Exit code 3 stands for the refusal, 2 for a failed set-up and 0 for a fill that went through.
  EXPECT_EXIT(
      {
        void *taken = mmap(reinterpret_cast<void *>(kVpdWindowBase + 4096), 4096, PROT_READ,
                           MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0);
        if (taken == MAP_FAILED) std::exit(2);
        Platform platform;
        try {
          const std::vector<uint8_t> content = {1};
          platform.fillVpdWindow(content);
        } catch (const std::runtime_error &error) {
          std::fprintf(stderr, "%s\n", error.what());
          std::exit(3);
        }
        std::exit(0);
      },
      ::testing::ExitedWithCode(3), "0x70000000");
}

}  // namespace
}  // namespace hostfw::testing
