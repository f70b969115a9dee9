// pcdb_bench: Google Benchmark's command line, plus --sizes=N,N,... (database sizes in tokens;
// 64,1024,16384,65535 when absent).
#include "floor_bench.h"
#include "token_access_bench.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Strips the size option from the command line, registers both benchmark families at the chosen
// sizes, then lets the library parse what is left and run. Registration has to come before the
// run, which sees only registered benchmarks.
constexpr const char kSizesFlag[] = "--sizes=";

// Parses "64,1024" into sizes; false for anything but positive numbers up to 65535.
bool ParseSizes(const char *text, std::vector<size_t> *sizes) {
  sizes->clear();
  std::string list(text);
  size_t start = 0;
  // The bound is inclusive so that a trailing comma fails: "64," leaves start at 3, the list's
  // length, and the empty item there is refused.
  while (start <= list.size()) {
    const size_t comma = list.find(',', start);
    const std::string item = list.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
    char *end = nullptr;
    const unsigned long value = std::strtoul(item.c_str(), &end, 10);
    if (item.empty() || *end != '\0' || value == 0 || value > 65535) return false;
    sizes->push_back(value);
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return !sizes->empty();
}

}  // namespace

int main(int argc, char **argv) {
  std::vector<size_t> sizes{64, 1024, 16384, 65535};
  std::vector<char *> args;
  for (int i = 0; i < argc; ++i) {
    // sizeof counts the terminating NUL, so 9 - 1 compares just the 8 prefix characters.
    if (std::strncmp(argv[i], kSizesFlag, sizeof kSizesFlag - 1) == 0) {
      if (!ParseSizes(argv[i] + sizeof kSizesFlag - 1, &sizes)) {
        std::fprintf(stderr, "pcdb_bench: --sizes takes token counts from 1 to 65535, separated by commas\n");
        return 2;
      }
      // Kept out of args, since ReportUnrecognizedArguments would reject it; a repeated option
      // replaces the earlier list.
      continue;
    }
    args.push_back(argv[i]);
  }
  int count = static_cast<int>(args.size());
  pcdbbench::RegisterTokenAccessBenchmarks(sizes);
  pcdbbench::RegisterFloorBenchmarks(sizes);
  benchmark::Initialize(&count, args.data());
  if (benchmark::ReportUnrecognizedArguments(count, args.data())) return 2;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
