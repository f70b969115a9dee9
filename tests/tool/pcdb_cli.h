// Runs the pcdb tool as a subprocess for the tests in tests/tool, and the file helpers they share.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace pcdbtest {

struct CliRun {
  int exitStatus = -1;  // -1 when the process did not exit normally
  std::string out;
  std::string err;
};

// Runs `pcdb ARGS...` with `input` on its standard input (a file, so not a terminal), in
// `directory` when one is given (relative paths in ARGS are then read and written there).
CliRun RunPcdb(const std::vector<std::string> &arguments, const std::string &input = "",
               const std::string &directory = "");

// The same with standard output opened on `output`, an existing file or device (/dev/full);
// `out` is then left empty.
CliRun RunPcdbWritingTo(const std::vector<std::string> &arguments, const std::string &output,
                        const std::string &directory = "", const std::string &input = "");

// Runs `pcdb ARGS...` on a pseudo-terminal, types `input` and returns everything the terminal
// showed (the prompt and the errors included).
CliRun RunPcdbOnTerminal(const std::vector<std::string> &arguments, const std::string &input);

// The same with keystrokes typed in turns: each of `keys` once the terminal has shown the prompt
// and gone quiet after the turn before, then an end-of-file character. `environment` entries
// ("NAME=value") are added to the tool's environment.
CliRun TypeIntoPcdb(const std::vector<std::string> &arguments, const std::vector<std::string> &keys,
                    const std::vector<std::string> &environment = {});

// A fresh directory under the test's temporary directory, removed when the process ends.
std::string TemporaryDirectory();

// A whole file's bytes; empty when it cannot be read.
std::string ReadFile(const std::string &path);
std::vector<uint8_t> ReadBytes(const std::string &path);

// Writes `bytes` as the whole file and returns its path.
std::string WriteFile(const std::string &path, const std::string &bytes);
std::string WriteBytes(const std::string &path, const std::vector<uint8_t> &bytes);

}  // namespace pcdbtest
