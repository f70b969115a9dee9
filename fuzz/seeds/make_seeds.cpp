// Writes the fuzzers' seed corpora (SeedCorpora) under the fuzz folder. Usage: fuzz_make_seeds FUZZ_DIR
#include "seed_corpora.h"

#include <filesystem>
#include <fstream>
#include <iostream>

// Writes each seed from SeedCorpora to its own path, creating folders as needed and replacing
// existing files. The first failed write ends the run with 1; files already written stay.
int main(int argc, char **argv) {
  if (argc != 2) {
    std::cerr << "usage: fuzz_make_seeds FUZZ_DIR\n";
    return 2;
  }
  const std::filesystem::path root = argv[1];
  for (const pcdbfuzz::Seed &seed : pcdbfuzz::SeedCorpora()) {
    const std::filesystem::path path = root / seed.path;
    std::filesystem::create_directories(path.parent_path());
    // Binary mode stops Windows from expanding 0x0A bytes.
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char *>(seed.bytes.data()), static_cast<std::streamsize>(seed.bytes.size()));
    if (!out) {
      std::cerr << "fuzz_make_seeds: cannot write " << path << "\n";
      return 1;
    }
  }
  return 0;
}
