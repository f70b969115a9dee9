// The files pcdb reads and writes, run as a subprocess: no output replaces an input or another
// output, --in-place, failed writes to standard output, what an output writer replaces, and the
// bound on every read.
#include "pcdb_cli.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using pcdbtest::CliRun;
using pcdbtest::ReadFile;
using pcdbtest::WriteFile;
using ::testing::HasSubstr;

// A PEI token and a DXE token, no VPD: images that set can patch without a VPD region.
const char *const kPlain = R"({
  "skus": [0],
  "spaces": {"gBoard": "d67805de-353e-4a92-ae17-61986897eca5"},
  "tokens": [
    {"name": "Cores", "space": "gBoard", "phase": "PEI", "type": "UINT16", "value": 4},
    {"name": "Timeout", "space": "gBoard", "phase": "DXE", "type": "UINT32", "value": 5}
  ]
})";

// The same with a VPD token.
const char *const kWithVpd = R"({
  "skus": [0],
  "spaces": {"gBoard": "d67805de-353e-4a92-ae17-61986897eca5"},
  "tokens": [
    {"name": "Cores", "space": "gBoard", "phase": "PEI", "type": "UINT16", "value": 4},
    {"name": "Serial", "space": "gBoard", "phase": "PEI", "type": "UINT32", "storage": "vpd", "vpdOffset": 16,
     "value": 9}
  ]
})";

// Joins a command's arguments into one string for SCOPED_TRACE, so that a failure inside a table
// loop names the row it came from. Nothing is quoted, and a space follows the last argument too:
// the text is for reading, not for running.
std::string Line(const std::vector<std::string> &arguments) {
  std::string line;
  for (const std::string &argument : arguments) line += argument + " ";
  return line;
}

// Returns the permission bits with set-id and sticky bits but without the file type. stat follows
// symlinks, so for a link this is the target's mode. A failed stat gives 0, which differs from the
// modes expected below, so a missing file fails the comparison.
mode_t Mode(const fs::path &path) {
  struct stat status {};
  return ::stat(path.c_str(), &status) == 0 ? status.st_mode & 07777 : 0;
}

// Gives each test a directory of its own, holding plain.json and, in img/, the images compiled
// from it. Commands run against that directory, so the relative names in the argument lists are
// the files that Path() names absolutely.
class Files : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = pcdbtest::TemporaryDirectory();
    WriteFile(Path("plain.json"), kPlain);
    // An ASSERT that fails in SetUp keeps googletest from running the test body, so no test starts
    // without img/pei.bin and img/dxe.bin.
    ASSERT_EQ(Run({"compile", "plain.json", "-o", "img"}).exitStatus, 0);
  }
  fs::path Path(const std::string &name) const { return dir_ / name; }
  CliRun Run(const std::vector<std::string> &arguments) const {
    return pcdbtest::RunPcdb(arguments, "", dir_.string());
  }
  // Every entry under the test's directory: its kind and, for a regular file, its bytes.
  std::map<std::string, std::string> Snapshot() const {
    // The map sorts by relative name, so two snapshots compare equal whatever order the directory
    // iterator yields the entries in.
    std::map<std::string, std::string> entries;
    for (const fs::directory_entry &entry : fs::recursive_directory_iterator(dir_)) {
      const std::string name = fs::relative(entry.path(), dir_).string();
      // The symlink test has to come first: is_directory and is_regular_file look through a link,
      // and a link replaced by a plain copy of its target would then go unnoticed. FIFOs and
      // devices are recorded without being opened, since opening a FIFO that has no writer would
      // block.
      entries[name] = entry.is_symlink()        ? "-> " + fs::read_symlink(entry.path()).string()
                      : entry.is_directory()    ? "dir"
                      : entry.is_regular_file() ? ReadFile(entry.path().string())
                                                : "special";
    }
    return entries;
  }
  // The names in `folder` that start with '.': the temporary files a writer leaves behind.
  std::set<std::string> Temporaries(const fs::path &folder) const {
    // directory_iterator leaves out "." and "..", so an empty set really means no dot files. It
    // throws when `folder` does not exist, so callers also depend on the directory having been
    // created.
    std::set<std::string> names;
    for (const fs::directory_entry &entry : fs::directory_iterator(folder)) {
      if (entry.path().filename().string()[0] == '.') names.insert(entry.path().filename().string());
    }
    return names;
  }
  fs::path dir_;
};

// Each row must exit with 2, name the clash, and leave every entry of the directory as it was. The
// clashes are hidden behind symlinks, "./" and "..", so comparing the spelling of the names would
// not find them.
TEST_F(Files, AnOutputThatIsAnInputOrAnotherOutputIsRefused) {
  // A relative link target is resolved from the link's own directory: this one leads to
  // img/pei.bin, while the one in linked/ needs "../" to reach plain.json.
  fs::create_symlink("img/pei.bin", Path("pei-link.bin"));
  fs::create_directories(Path("linked"));
  fs::create_symlink("../plain.json", Path("linked/dxe.bin"));
  struct Case {
    std::vector<std::string> arguments;
    std::string error;
  };
  // With -o naming a directory, the clash is with a file to be written inside it. For `set --pei
  // pei-link.bin -o img` the output is img/pei.bin, the very file the link leads to, and the
  // message gives both names as the user would know them.
  const Case cases[] = {
      {{"compile", "plain.json", "-o", "linked"}, "-o linked/dxe.bin is one of the inputs (DESC plain.json)"},
      {{"decompile", "plain.json", "-o", "./plain.json"}, "-o ./plain.json is one of the inputs (DESC plain.json)"},
      {{"decompile", "--pei", "img/pei.bin", "--dxe", "img/dxe.bin", "-o", "pei-link.bin"},
       "-o pei-link.bin is one of the inputs (--pei img/pei.bin)"},
      {{"set", "--pei", "pei-link.bin", "--dxe", "img/dxe.bin", "Timeout", "9", "-o", "img"},
       "-o img/pei.bin is one of the inputs (--pei pei-link.bin): it would be overwritten; name another file, or "
       "give --in-place"},
      {{"set", "plain.json", "Timeout", "9", "-o", "linked"}, "-o linked/dxe.bin is one of the inputs"},
      {{"boot", "plain.json", "--vars", "plain.json", "-e", "vars"},
       "--vars plain.json is one of the inputs (DESC plain.json): it would be overwritten; name another file for "
       "the variable store"},
      {{"boot", "--pei", "img/pei.bin", "--dxe", "img/dxe.bin", "--vars", "./img/../pei-link.bin", "-e", "vars"},
       "--vars ./img/../pei-link.bin is one of the inputs (--pei img/pei.bin)"},
      {{"set", "plain.json", "Timeout", "9", "--in-place"},
       "--in-place rewrites image files, and a description is not one: give -o DIR"},
      {{"set", "--pei", "img/pei.bin", "--dxe", "img/dxe.bin", "Timeout", "9", "--in-place", "-o", "out"},
       "--in-place rewrites the input files: leave out -o"},
  };
  // One snapshot serves all rows, because each row has to leave the directory exactly as the row
  // before it found it.
  const std::map<std::string, std::string> before = Snapshot();
  for (const Case &c : cases) {
    SCOPED_TRACE(Line(c.arguments));
    const CliRun result = Run(c.arguments);
    EXPECT_EQ(result.exitStatus, 2);
    EXPECT_THAT(result.err, HasSubstr(c.error));
    EXPECT_EQ(Snapshot(), before);
  }
}

TEST_F(Files, SetInPlaceReplacesTheImagesAtomicallyAndKeepsTheirMode) {
  // The two modes differ from each other and from the 0644 that a new file gets under the common
  // umask 022, so a swapped or a default mode would show.
  fs::permissions(Path("img/pei.bin"), fs::perms(0640));
  fs::permissions(Path("img/dxe.bin"), fs::perms(0604));
  const CliRun set = Run({"set", "--pei", "img/pei.bin", "--dxe", "img/dxe.bin", "Timeout", "9", "--in-place"});
  ASSERT_EQ(set.exitStatus, 0) << set.err;
  EXPECT_EQ(Run({"get", "--pei", "img/pei.bin", "--dxe", "img/dxe.bin", "Timeout"}).out, "9\n");
  EXPECT_EQ(Mode(Path("img/pei.bin")), 0640u);
  EXPECT_EQ(Mode(Path("img/dxe.bin")), 0604u);
  EXPECT_THAT(Temporaries(Path("img")), ::testing::IsEmpty());
  // With a VPD region, the region is rewritten with the images.
  WriteFile(Path("vpd.json"), kWithVpd);
  // These images go to a directory of their own, v, since img/ was compiled from a description
  // without a VPD token and so does not suit this part.
  ASSERT_EQ(Run({"compile", "vpd.json", "-o", "v"}).exitStatus, 0);
  const CliRun vpd =
      Run({"set", "--pei", "v/pei.bin", "--dxe", "v/dxe.bin", "--vpd", "v/vpd.bin", "Serial", "0x77", "--in-place"});
  ASSERT_EQ(vpd.exitStatus, 0) << vpd.err;
  // The value is expected back in the notation it was set in: 0x77 here, and a plain 9 above. An
  // output of 119 would be the same number and still fail.
  EXPECT_EQ(Run({"get", "--pei", "v/pei.bin", "--dxe", "v/dxe.bin", "--vpd", "v/vpd.bin", "Serial"}).out, "0x77\n");
}

// Every write to /dev/full fails with ENOSPC. Short output can sit in a buffer until it is
// flushed, so a command has to check the final flush as well as its writes before it reports
// success.
TEST_F(Files, AFailedWriteToStandardOutputFailsEveryCommand) {
  // `"value": 5` is 10 characters long and occurs only in the Timeout token, so other.json differs
  // from plain.json in that value alone. If kPlain loses this text, find returns npos and replace
  // throws.
  WriteFile(Path("other.json"),
            std::string(kPlain).replace(std::string(kPlain).find("\"value\": 5"), 10, "\"value\": 6"));
  struct Case {
    std::vector<std::string> arguments;
    int status;
  };
  const Case cases[] = {
      {{"dump", "plain.json"}, 1},
      {{"dump", "plain.json", "--json"}, 1},
      {{"get", "plain.json", "Timeout"}, 1},
      {{"decompile", "plain.json"}, 1},
      {{"check", "--pei", "img/pei.bin", "--dxe", "img/dxe.bin"}, 1},
      {{"check", "--pei", "img/pei.bin", "--dxe", "img/dxe.bin", "--json"}, 1},
      {{"check", "--list-rules"}, 1},
      {{"boot", "plain.json", "-e", "list"}, 1},
      {{"boot", "plain.json", "--json", "-e", "list"}, 1},
      {{"--help"}, 1},
      {{"help", "set"}, 1},
      {{"dump", "--help"}, 1},
      {{"--version"}, 1},
      // diff's 1 means "the sides differ": an error is 2, whether they differ or not.
      {{"diff", "plain.json", "plain.json"}, 2},
      {{"diff", "plain.json", "other.json"}, 2},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(Line(c.arguments));
    const CliRun result = pcdbtest::RunPcdbWritingTo(c.arguments, "/dev/full", dir_.string());
    EXPECT_EQ(result.exitStatus, c.status);
    EXPECT_THAT(result.err, HasSubstr("<stdout>: error: cannot write"));
  }
}

TEST_F(Files, WritersReplaceOnlyRegularFilesWritingThroughSymlinksAndKeepingTheMode) {
  // A symlink stays a symlink; its target gets the new content and keeps its mode.
  WriteFile(Path("real.json"), "old");
  // 0604 is an unlikely default, so finding it again after the write means that the mode was
  // carried over.
  fs::permissions(Path("real.json"), fs::perms(0604));
  fs::create_symlink("real.json", Path("link.json"));
  fs::create_directories(Path("out"));
  WriteFile(Path("target.bin"), "old");
  // out/dxe.bin exists as a link before compile runs, so the compiler meets it as an output it did
  // not create. The target is relative to out/, hence the "../".
  fs::create_symlink("../target.bin", Path("out/dxe.bin"));
  ASSERT_EQ(Run({"decompile", "plain.json", "-o", "link.json"}).exitStatus, 0);
  ASSERT_EQ(Run({"compile", "plain.json", "-o", "out"}).exitStatus, 0);
  EXPECT_TRUE(fs::is_symlink(Path("link.json")));
  EXPECT_THAT(ReadFile(Path("real.json").string()), HasSubstr("\"Timeout\""));
  EXPECT_EQ(Mode(Path("real.json")), 0604u);
  EXPECT_TRUE(fs::is_symlink(Path("out/dxe.bin")));
  // img/dxe.bin was compiled from the same description in SetUp, so this also relies on compile
  // giving the same bytes each time.
  EXPECT_EQ(ReadFile(Path("target.bin").string()), ReadFile(Path("img/dxe.bin").string()));
  // The variable store keeps its mode too.
  ASSERT_EQ(Run({"boot", "plain.json", "--vars", "store.vars", "-e", "vars"}).exitStatus, 0);
  // The first run has created the store, or this call would throw. The second run has to change a
  // variable, here V, so that the store is written again and there is a mode to keep.
  fs::permissions(Path("store.vars"), fs::perms(0644));
  ASSERT_EQ(Run({"boot", "plain.json", "--vars", "store.vars", "-e", "setvar V gBoard 7 {0x01}"}).exitStatus, 0);
  EXPECT_EQ(Mode(Path("store.vars")), 0644u);

  // What is not a regular file is left as it is: a FIFO, a device node (root only), a directory.
  ASSERT_EQ(::mkfifo(Path("fifo").c_str(), 0644), 0);
  std::vector<std::pair<std::string, std::string>> special = {{"fifo", "not a regular file (a FIFO)"}};
  // Making a device node takes privileges. Where mknod fails, the row is left out and the test
  // goes on with the FIFO alone. Major 1, minor 3 is the null device on Linux.
  if (::mknod(Path("null").c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0)
    special.emplace_back("null", "not a regular file (a character device)");
  // A directory now stands where compile would put its dxe.bin.
  fs::create_directories(Path("adir/dxe.bin"));
  // Taken after the FIFO, the device and adir are made, so that they count as present. They are
  // listed as "special" or "dir", and turning one into a regular file would change the map.
  const std::map<std::string, std::string> before = Snapshot();
  for (const auto &[name, reason] : special) {
    const std::vector<std::vector<std::string>> writes = {
        {"decompile", "plain.json", "-o", name},
        {"boot", "plain.json", "--vars", name, "-e", "vars"},
    };
    for (const std::vector<std::string> &write : writes) {
      SCOPED_TRACE(Line(write));
      const CliRun result = Run(write);
      EXPECT_EQ(result.exitStatus, 1);
      // For boot on the FIFO the expected text is "fifo: error: cannot read: not a regular file (a
      // FIFO)".
      EXPECT_THAT(result.err,
                  HasSubstr(name + ": error: cannot " + (write[0] == "boot" ? "read: " : "write: ") + reason));
      EXPECT_EQ(Snapshot(), before);
    }
  }
  const CliRun directory = Run({"compile", "plain.json", "-o", "adir"});
  EXPECT_EQ(directory.exitStatus, 1);
  EXPECT_THAT(directory.err, HasSubstr("adir/dxe.bin: error: cannot write: Is a directory"));
  // Only leftover temporaries are checked here. Whether adir/pei.bin was written before the
  // failure is not laid down by this test.
  EXPECT_THAT(Temporaries(Path("adir")), ::testing::IsEmpty());
}

// A write past the file-size limit raises SIGXFSZ, whose default action ends the process with
// the temporary file still there.
TEST_F(Files, AWriteCutByTheFileSizeLimitFailsAndLeavesNoTemporary) {
#ifdef PCDB_COVERAGE_BUILD
  GTEST_SKIP() << "an instrumented pcdb writes its coverage counters at exit, past the file-size limit";
#endif
  // Resource limits are inherited by child processes, so the test lowers its own limit, runs pcdb
  // under it, and then puts the old one back.
  rlimit before{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &before), 0);
  rlimit small = before;
  // Only the soft limit is lowered. The hard limit stays, because an unprivileged process may
  // raise its soft limit again only as far as the hard one.
  small.rlim_cur = 100;  // below pei.bin and dxe.bin, above what the tool writes to stderr
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  const CliRun result = Run({"compile", "plain.json", "-o", "cut"});
  // Restored before the results are examined, since the limit holds for files written by the test
  // process too. Nothing that can return early belongs between the two setrlimit calls.
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &before), 0);
  EXPECT_EQ(result.exitStatus, 1);
  EXPECT_THAT(result.err, HasSubstr(": error: cannot write: File too large"));
  EXPECT_THAT(Temporaries(Path("cut")), ::testing::IsEmpty());
  // The image must not appear under its final name either, where a cut file could be taken for a
  // whole one.
  EXPECT_FALSE(fs::exists(Path("cut/pei.bin")));
}

TEST_F(Files, EveryReadIsBoundedByWhatItsInputCanBe) {
  const fs::path sparse = Path("sparse.bin");
  WriteFile(sparse.string(), "");
  // The cast matters: 5 << 30 is 5368709120, which does not fit a 32-bit int. The size is above
  // every limit listed below, the largest being 268435456, and the holes take up next to no disk
  // space.
  fs::resize_file(sparse, uintmax_t(5) << 30);  // 5 GiB of holes
  const std::string dxe = "268435456 bytes, the limit for a DXE image (256 MiB)";
  const std::string vpd = "1048576 bytes, the limit for a VPD region (the VPD window's size)";
  const std::string description = "67108864 bytes, the limit for a description (64 MiB)";
  const std::string pei = "65504 bytes, the limit for a PEI image (what a GUID HOB holds)";
  const std::string volume = "268435456 bytes, the limit for a firmware volume or flash image (256 MiB)";
  const std::string checked = "268435456 bytes, the limit for an image that pcdb check reads (256 MiB)";
  // "@" stands for the oversized input. The loop below puts the real path in its place, so each
  // row runs once with each file.
  struct Case {
    std::vector<std::string> arguments;
    std::string file;
    std::string limit;
  };
  // The limit follows from what the command takes the file for. The same --pei option allows 65504
  // bytes in boot but 268435456 in check.
  const std::vector<Case> cases = {
      {{"check", "--pei", "img/pei.bin", "--dxe", "@"}, "@", dxe},
      {{"check", "--pei", "@", "--dxe", "img/dxe.bin"}, "@", checked},
      {{"check", "--pei", "img/pei.bin", "--fv", "@"}, "@", volume},
      {{"boot", "--pei", "img/pei.bin", "--dxe", "img/dxe.bin", "--vpd", "@", "-e", "list"}, "@", vpd},
      {{"boot", "--pei", "@", "--dxe", "img/dxe.bin", "-e", "list"}, "@", pei},
      {{"boot", "plain.json", "--script", "@"}, "@", "67108864 bytes, the limit for a boot script (64 MiB)"},
      {{"dump", "@"}, "@", description},
      {{"get", "--pei", "img/pei.bin", "--dxe", "@", "Timeout"}, "@", dxe},
      {{"compile", "@", "-o", "out"}, "@", description},
      {{"package", "plain.json", "--driver", "@", "-o", "x.ffs"},
       "@",
       "268435456 bytes, the limit for a driver image (256 MiB)"},
  };
  // The two files test different things: /dev/zero has no useful size and never ends, so the bound
  // has to hold while reading, whereas the sparse file is a regular one whose size is known
  // beforehand.
  for (const std::string &file : {std::string("/dev/zero"), sparse.string()}) {
    // Copied on purpose: the loop overwrites "@" in the row, and the second file needs the rows in
    // their original form.
    for (Case c : cases) {
      for (std::string &argument : c.arguments) {
        if (argument == "@") argument = file;
      }
      SCOPED_TRACE(Line(c.arguments));
      const CliRun result = Run(c.arguments);
      EXPECT_EQ(result.exitStatus, 1);
      // Compared whole, so nothing else may reach standard error. For `dump /dev/zero` the line
      // reads "/dev/zero: error: cannot read: more than 67108864 bytes, the limit for a
      // description (64 MiB)".
      EXPECT_EQ(result.err, file + ": error: cannot read: more than " + c.limit + "\n");
    }
  }
  // The variable store must be a regular file: it is replaced after every change.
  for (const std::pair<std::string, std::string> &vars :
       {std::pair<std::string, std::string>{"/dev/zero", "not a regular file (a character device)"},
        {sparse.string(), "larger than 67108864 bytes"}}) {
    SCOPED_TRACE(vars.first);
    // The device is refused for its kind. The sparse file is a regular one, so it gets past that
    // check and is refused for its size, 5368709120 bytes against 67108864.
    const CliRun result = Run({"boot", "plain.json", "--vars", vars.first, "-e", "vars"});
    EXPECT_EQ(result.exitStatus, 1);
    EXPECT_EQ(result.err, vars.first + ": error: cannot read: " + vars.second + "\n");
  }
  // Standard input within its bound reads as before.
  const CliRun piped = pcdbtest::RunPcdb({"dump", "-"}, kPlain, dir_.string());
  EXPECT_EQ(piped.exitStatus, 0) << piped.err;
}

}  // namespace
