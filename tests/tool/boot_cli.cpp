/*
 * Runs the pcdb executable as a child process and collects its exit status and output. RunPcdb
 * redirects the three standard streams to files in a fresh temporary directory, while
 * RunPcdbOnTerminal talks through a pseudo-terminal, where both output streams arrive mixed in
 * run.out.
 */
#include "boot_cli.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

#ifndef PCDB_TOOL_PATH
#error "PCDB_TOOL_PATH (the pcdb executable) must be defined by the build"
#endif

extern char **environ;

namespace pcdbtest {
namespace {

// A file that cannot be opened reads as an empty string.
std::string ReadWhole(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The pointers lead into words, which must stay alive and unchanged until the child has started.
std::vector<char *> Argv(std::vector<std::string> &words) {
  std::vector<char *> argv;
  for (std::string &word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  return argv;
}

// A child ended by a signal has no exit code and gives -1.
int ExitStatus(int status) { return WIFEXITED(status) ? WEXITSTATUS(status) : -1; }

}  // namespace

std::string TemporaryDirectory() {
  static int counter = 0;
  std::filesystem::path base = std::filesystem::temp_directory_path() /
                               ("pcdb-boot-test-" + std::to_string(getpid()) + "-" + std::to_string(counter++));
  // An earlier process with the same id may have left a directory of this name.
  std::filesystem::remove_all(base);
  std::filesystem::create_directories(base);
  // The list is made, and the exit handler registered, on the first call. It is not freed, so it
  // still exists when the handler walks it.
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

CliRun RunPcdb(const std::vector<std::string> &arguments, const std::string &input) {
  std::string dir = TemporaryDirectory();
  std::string in = dir + "/stdin", out = dir + "/stdout", err = dir + "/stderr";
  std::ofstream(in, std::ios::binary) << input;

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // With files in place of pipes, the child cannot block on a full pipe while the parent waits for
  // it.
  posix_spawn_file_actions_addopen(&actions, 0, in.c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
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
  return CliRun{ExitStatus(status), ReadWhole(out), ReadWhole(err)};
}

CliRun RunPcdbOnTerminal(const std::vector<std::string> &arguments, const std::string &input) {
  std::vector<std::string> words = {PCDB_TOOL_PATH};
  words.insert(words.end(), arguments.begin(), arguments.end());
  std::vector<char *> argv = Argv(words);
  int terminal = -1;
  pid_t pid = forkpty(&terminal, nullptr, nullptr, nullptr);
  if (pid < 0) throw std::runtime_error("forkpty failed");
  if (pid == 0) {
    execv(PCDB_TOOL_PATH, argv.data());
    // _exit skips the exit handlers inherited from the parent, one of which would delete the
    // parent's temporary directories.
    _exit(127);
  }
  // The terminal echoes what is typed; an end-of-file character ends the session's input.
  std::string typed = input + "\x04";
  (void)!write(terminal, typed.data(), typed.size());
  CliRun run;
  char buffer[4096];
  while (true) {
    pollfd ready{terminal, POLLIN, 0};
    // Ten seconds without output end the reading.
    if (poll(&ready, 1, 10000) <= 0) break;
    ssize_t count = read(terminal, buffer, sizeof buffer);
    // On Linux the read fails once the child's side is closed, which is the normal end.
    if (count <= 0) break;
    run.out.append(buffer, size_t(count));
  }
  close(terminal);
  int status = 0;
  waitpid(pid, &status, 0);
  run.exitStatus = ExitStatus(status);
  return run;
}

}  // namespace pcdbtest
