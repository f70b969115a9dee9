// Deterministic random databases that the producer accepts, for differential tests, benchmarks and
// fuzzers: the same seed and options give the same database on every host.
#pragma once

#include <imagekit/model.h>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace imagekit {

// The most PEI tokens a generated database has, so that its PEI image (about 47 bytes a token
// with the default options) stays inside what a GUID HOB holds.
inline constexpr size_t kMostPeiTokens = 1024;

struct GeneratorOptions {
  size_t tokenCount = 48;                 // at most 65535
  double peiFraction = 0.25;              // share of tokens in the PEI image, up to kMostPeiTokens
  double pointerFraction = 0.25;          // share of VOID* tokens
  double externalFraction = 0.5;          // share of external tokens
  size_t spaceCount = 3;                  // token spaces (at least 1)
  double perSkuFraction = 0.2;            // share of tokens with one value per SKU
  std::vector<uint64_t> skuIds{0, 1, 2};  // the platform's SKU ids; per-SKU tokens always add SKU 0
  size_t hiiTokenCount = 6;               // HII-backed tokens, some read-only, some HII-string
  bool vpd = true;                        // some tokens stored in the VPD region
  bool names = true;                      // emit a NameIndex
};

// Throws std::invalid_argument for options outside their ranges.
Database GenerateDatabase(uint64_t seed, const GeneratorOptions &options = {});

}  // namespace imagekit
