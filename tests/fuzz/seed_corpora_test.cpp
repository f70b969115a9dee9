// The committed seed corpora under fuzz/ are exactly what fuzz_make_seeds writes now: a change of
// the producer or of an input format that leaves a seed behind fails here, and the seeds are
// written again with `fuzz_make_seeds fuzz` (fuzz preset).
#include "seed_corpora.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

namespace {

std::vector<uint8_t> ReadFile(const std::filesystem::path &path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(SeedCorpora, EveryCommittedSeedIsWhatTheMakerWritesNow) {
  const std::filesystem::path root = PCDB_FUZZ_DIR;
  const std::vector<pcdbfuzz::Seed> seeds = pcdbfuzz::SeedCorpora();
  ASSERT_FALSE(seeds.empty());
  std::set<std::string> paths;
  for (const pcdbfuzz::Seed &seed : seeds) {
    SCOPED_TRACE(seed.path);
    EXPECT_TRUE(paths.insert(seed.path).second) << "two seeds of one name";
    const std::filesystem::path file = root / seed.path;
    ASSERT_TRUE(std::filesystem::exists(file)) << "not committed; run fuzz_make_seeds";
    EXPECT_TRUE(ReadFile(file) == seed.bytes) << "differs from what fuzz_make_seeds writes; run it again";
  }
}

}  // namespace
