// The fuzzers' seed corpora, as fuzz_make_seeds writes them under fuzz/: imagekit-produced image
// pairs for fuzz_check and fuzz_boot, images whose writable values lie over what the driver
// follows (which start-up must refuse) for fuzz_boot, call programs for fuzz_calls and firmware
// volumes for fuzz_volume.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace pcdbfuzz {

struct Seed {
  std::string path;  // relative to the fuzz folder, e.g. "boot/corpus/generated-0"
  std::vector<uint8_t> bytes;
};

std::vector<Seed> SeedCorpora();

// Inputs that a fuzzer found, committed as found beside the maker's seeds (paths as in Seed): the
// maker neither writes nor removes them.
inline constexpr const char *kFoundSeeds[] = {"boot/corpus/sku-list-over-active-sku"};

}  // namespace pcdbfuzz
