// Writes the fuzzers' seed corpora: a few imagekit-produced image pairs for fuzz_check and
// fuzz_boot, a few call programs for fuzz_calls, and firmware volumes for fuzz_volume. Usage: fuzz_make_seeds FUZZ_DIR
#include "fuzz_input.h"

#include <imagekit/firmware_volume.h>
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
  // Volumes holding the driver's file (named with the default OwnFileGuid) beside another file,
  // in both erase polarities, and one inside a flash image.
  for (uint64_t seed = 0; seed < 2; ++seed) {
    imagekit::DriverFileContents own;
    own.name = *imagekit::Guid::parse("5a5d3e0c-7b2f-4c1e-9d61-3f0a8c2b9e47");
    own.driverImage = std::vector<uint8_t>(40 + 13 * seed, 0x4d);
    own.dxeImage = imagekit::Produce(imagekit::GenerateDatabase(seed, {})).dxe;
    own.userInterfaceName = u"pcdb";
    imagekit::DriverFileContents other = own;
    other.name = *imagekit::Guid::parse("0e2e0e2e-1111-4222-8333-444455556666");
    other.dxeImage.resize(5);
    imagekit::VolumeOptions options;
    options.blockSize = 0x200;
    options.erasePolarity = seed == 0;
    std::vector<uint8_t> volume =
        imagekit::BuildVolume({imagekit::BuildDriverFile(other, options.erasePolarity),
                               imagekit::BuildDriverFile(own, options.erasePolarity)},
                              options);
    Write(root / "volume" / "corpus" / ("volume-" + std::to_string(seed)), volume);
    if (seed == 0) {
      std::vector<uint8_t> flash(0x108, 0x5a);
      flash.insert(flash.end(), volume.begin(), volume.end());
      Write(root / "volume" / "corpus" / "flash", flash);
    }
  }
  std::mt19937 random(7);
  for (int program = 0; program < 6; ++program) {
    std::vector<uint8_t> bytes(64 + 48 * program);
    for (uint8_t &b : bytes) b = static_cast<uint8_t>(random());
    bytes[0] = static_cast<uint8_t>(program);
    Write(root / "calls" / "corpus" / ("program-" + std::to_string(program)), bytes);
  }
  return 0;
}
