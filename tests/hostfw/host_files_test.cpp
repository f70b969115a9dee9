#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>

#include <sys/resource.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <hostfw/host_files.h>

namespace hostfw::testing {
namespace {

namespace fs = std::filesystem;

std::string contents(const fs::path &path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::set<std::string> names(const fs::path &folder) {
  std::set<std::string> found;
  for (const fs::directory_entry &entry : fs::directory_iterator(folder)) found.insert(entry.path().filename());
  return found;
}

// A signal that arrives while the temporary file exists ends the process only once the file is
// renamed (or removed): the death tests raise it inside that window and look at what is left.
TEST(FileReplacement, ASignalWhileTheTemporaryExistsWaitsUntilItIsRenamedOrRemoved) {
  for (int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
    for (bool committed : {true, false}) {
      SCOPED_TRACE(std::string(strsignal(signal)) + (committed ? ", committed" : ", discarded"));
      const fs::path folder = fs::path(::testing::TempDir()) /
                              ("hostfw-replace-" + std::to_string(getpid()) + "-" + std::to_string(signal));
      fs::remove_all(folder);
      fs::create_directories(folder);
      const fs::path file = folder / "store";
      std::ofstream(file) << "old";
      EXPECT_EXIT(
          {
            const rlimit noCore{};  // SIGQUIT's default action would dump core
            ::setrlimit(RLIMIT_CORE, &noCore);
            FileReplacement replacement(file.string(), "new");
            std::raise(signal);
            if (committed && !replacement.commit().empty()) std::_Exit(3);
          },
          ::testing::KilledBySignal(signal), "");
      EXPECT_EQ(contents(file), committed ? "new" : "old");
      EXPECT_EQ(names(folder), std::set<std::string>{"store"});
      fs::remove_all(folder);
    }
  }
}

}  // namespace
}  // namespace hostfw::testing
