// Writes the fuzzers' seed corpora: a few imagekit-produced image pairs for fuzz_check and
// fuzz_boot, and a few call programs for fuzz_calls. Usage: fuzz_make_seeds FUZZ_DIR
#include "fuzz_input.h"

#include <imagekit/generator.h>
#include <imagekit/producer.h>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <random>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

void Write(const fs::path &path, const std::vector<uint8_t> &bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char *>(bytes.data()), bytes.size());
}

}  // namespace

int main(int argc, char **argv) {
  if (argc != 2) {
    std::cerr << "usage: fuzz_make_seeds FUZZ_DIR\n";
    return 2;
  }
  const fs::path root = argv[1];
  for (uint64_t seed = 0; seed < 4; ++seed) {
    imagekit::GeneratorOptions options;
    options.tokenCount = 10 + 8 * seed;
    options.hiiTokenCount = 3;
    options.peiFraction = seed == 3 ? 0 : 0.3;
    const imagekit::Images images = imagekit::Produce(imagekit::GenerateDatabase(seed, options));
    const std::vector<uint8_t> pair = pcdbfuzz::WriteImagePair(images.pei, images.dxe);
    Write(root / "check" / "corpus" / ("generated-" + std::to_string(seed)), pair);
    std::vector<uint8_t> boot = {static_cast<uint8_t>(seed == 3 ? 1 : 0)};
    boot.insert(boot.end(), pair.begin(), pair.end());
    Write(root / "boot" / "corpus" / ("generated-" + std::to_string(seed)), boot);
  }
  // An image of 72 zero bytes in each role.
  const std::vector<uint8_t> header(72, 0);
  Write(root / "check" / "corpus" / "zero-headers", pcdbfuzz::WriteImagePair(header, header));
  std::mt19937 random(7);
  for (int program = 0; program < 6; ++program) {
    std::vector<uint8_t> bytes(64 + 48 * program);
    for (uint8_t &b : bytes) b = static_cast<uint8_t>(random());
    bytes[0] = static_cast<uint8_t>(program);
    Write(root / "calls" / "corpus" / ("program-" + std::to_string(program)), bytes);
  }
  return 0;
}
