/*
 * Starts the pcdb executable as a child process and collects its exit status and output, by two
 * routes. The plain route spawns the tool with its standard streams opened on files and reads
 * those files back after waitpid; the other forks it onto a pseudo-terminal and types into it
 * while reading what the terminal shows. Both start from an argv built out of a word list and end
 * in a CliRun. The file helpers and the temporary directories serve these routes and the tests
 * alike.
 */
#include "pcdb_cli.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

#ifndef PCDB_TOOL_PATH
#error "PCDB_TOOL_PATH (the pcdb executable) must be defined by the build"
#endif

extern char **environ;

namespace pcdbtest {

std::string ReadFile(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::vector<uint8_t> ReadBytes(const std::string &path) {
  std::string text = ReadFile(path);
  return std::vector<uint8_t>(text.begin(), text.end());
}

std::string WriteFile(const std::string &path, const std::string &bytes) {
  // The unnamed stream is closed at the end of this statement, so the bytes have left its buffer
  // before the path is returned and a child process reads the file.
  std::ofstream(path, std::ios::binary) << bytes;
  return path;
}

std::string WriteBytes(const std::string &path, const std::vector<uint8_t> &bytes) {
  return WriteFile(path, std::string(bytes.begin(), bytes.end()));
}

namespace {

// The pointers lead into `words` itself, so it must stay alive and unchanged until the spawn or
// exec has used them.
std::vector<char *> Argv(std::vector<std::string> &words) {
  std::vector<char *> argv;
  for (std::string &word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  return argv;
}

int ExitStatus(int status) { return WIFEXITED(status) ? WEXITSTATUS(status) : -1; }

}  // namespace

std::string TemporaryDirectory() {
  static int counter = 0;
  std::filesystem::path base = std::filesystem::temp_directory_path() /
                               ("pcdb-boot-test-" + std::to_string(getpid()) + "-" + std::to_string(counter++));
  std::filesystem::remove_all(base);
  std::filesystem::create_directories(base);
  // Runs on the first call only, so one exit handler covers every directory. The list is never
  // deleted, which keeps it valid when the handler runs.
  static std::vector<std::filesystem::path> *made = [] {
    auto *list = new std::vector<std::filesystem::path>;
    std::atexit([] {
      std::error_code ignored;
      for (const auto &path : *made) std::filesystem::remove_all(path, ignored);
    });
    return list;
  }();
  made->push_back(base);
  return base.string();
}

CliRun RunPcdb(const std::vector<std::string> &arguments, const std::string &input, const std::string &directory) {
  return RunPcdbWritingTo(arguments, "", directory, input);
}

CliRun RunPcdbWritingTo(const std::vector<std::string> &arguments, const std::string &output,
                        const std::string &directory, const std::string &input) {
  std::string dir = TemporaryDirectory();
  std::string in = dir + "/stdin", out = output.empty() ? dir + "/stdout" : output, err = dir + "/stderr";
  WriteFile(in, input);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // File actions run in the order they are added: with the change of directory first, a relative
  // `output` is opened inside `directory`.
  if (!directory.empty()) posix_spawn_file_actions_addchdir_np(&actions, directory.c_str());
  posix_spawn_file_actions_addopen(&actions, 0, in.c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), output.empty() ? O_WRONLY | O_CREAT | O_TRUNC : O_WRONLY,
                                   0600);
  posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  std::vector<std::string> words = {PCDB_TOOL_PATH};
  words.insert(words.end(), arguments.begin(), arguments.end());
  std::vector<char *> argv = Argv(words);
  pid_t pid;
  if (posix_spawn(&pid, PCDB_TOOL_PATH, &actions, nullptr, argv.data(), environ) != 0) {
    throw std::runtime_error("cannot start " PCDB_TOOL_PATH);
  }
  posix_spawn_file_actions_destroy(&actions);
  int status = 0;
  waitpid(pid, &status, 0);
  return CliRun{ExitStatus(status), output.empty() ? ReadFile(out) : "", ReadFile(err)};
}

namespace {

// Appends what the terminal shows to `shown` until it has been quiet for a moment (or has closed),
// and until it shows `awaited` when that is not empty. Gives up after ten seconds, so that a tool
// that hangs fails the test instead of stalling it.
bool ReadUntilQuiet(int terminal, std::string &shown, const std::string &awaited = "") {
  constexpr int kQuietMilliseconds = 250, kGiveUpMilliseconds = 10000;
  char buffer[4096];
  // `waited` grows only on silent polls: 40 of them at 250 ms make the ten seconds. With nothing
  // awaited, the first silent poll already returns true.
  for (int waited = 0; waited < kGiveUpMilliseconds;) {
    pollfd ready{terminal, POLLIN, 0};
    int polled = poll(&ready, 1, kQuietMilliseconds);
    if (polled == 0) {
      if (awaited.empty() || shown.find(awaited) != std::string::npos) return true;
      waited += kQuietMilliseconds;
      continue;
    }
    if (polled < 0) return false;
    ssize_t count = read(terminal, buffer, sizeof buffer);
    if (count <= 0) return false;  // the tool closed the terminal
    shown.append(buffer, size_t(count));
  }
  return false;
}

}  // namespace

CliRun TypeIntoPcdb(const std::vector<std::string> &arguments, const std::vector<std::string> &keys,
                    const std::vector<std::string> &environment) {
  std::vector<std::string> words = {PCDB_TOOL_PATH};
  words.insert(words.end(), arguments.begin(), arguments.end());
  std::vector<char *> argv = Argv(words);
  int terminal = -1;
  pid_t pid = forkpty(&terminal, nullptr, nullptr, nullptr);
  if (pid < 0) throw std::runtime_error("forkpty failed");
  if (pid == 0) {
    for (const std::string &entry : environment) putenv(strdup(entry.c_str()));
    execv(PCDB_TOOL_PATH, argv.data());
    // Not exit(): that would run the exit handlers copied from the parent, and
    // TemporaryDirectory's would delete directories the test still uses.
    _exit(127);
  }
  CliRun run;
  // False here means that the tool has already ended, as a one-shot subcommand does; what it
  // printed is in run.out, and no key is sent.
  bool open = ReadUntilQuiet(terminal, run.out, "pcdb> ");
  for (size_t i = 0; open && i < keys.size(); ++i) {
    (void)!write(terminal, keys[i].data(), keys[i].size());
    open = ReadUntilQuiet(terminal, run.out);
  }
  if (open) {
    (void)!write(terminal, "\x04", 1);
    // Until the tool ends and closes the terminal; a few quiet turns at most.
    for (int turn = 0; turn < 40 && ReadUntilQuiet(terminal, run.out); ++turn) {}
  }
  // Closing this side hangs up the terminal, which normally ends a tool that is still running, so
  // it has to come before the wait.
  close(terminal);
  int status = 0;
  waitpid(pid, &status, 0);
  run.exitStatus = ExitStatus(status);
  return run;
}

CliRun RunPcdbOnTerminal(const std::vector<std::string> &arguments, const std::string &input) {
  return TypeIntoPcdb(arguments, {input});
}

}  // namespace pcdbtest
