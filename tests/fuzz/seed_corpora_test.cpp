// The committed seed corpora under fuzz/ are exactly what fuzz_make_seeds writes now: a change of
// the producer or of an input format that leaves a seed behind fails here, as does a committed seed
// that the maker no longer writes (delete it), and the seeds are written again with
// `fuzz_make_seeds fuzz` (fuzz preset).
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

// The maker only adds and overwrites files, so a seed it stopped writing would stay committed and
// keep steering the fuzzers unless this catches it. Inputs a fuzzer found are the one exception.
TEST(SeedCorpora, EveryCommittedSeedIsOneTheMakerWritesOrAFuzzerFound) {
  const std::filesystem::path root = PCDB_FUZZ_DIR;
  std::set<std::string> expected(std::begin(pcdbfuzz::kFoundSeeds), std::end(pcdbfuzz::kFoundSeeds));
  for (const std::string &found : expected)
    EXPECT_TRUE(std::filesystem::exists(root / found)) << found << " is listed as found but not committed";
  for (const pcdbfuzz::Seed &seed : pcdbfuzz::SeedCorpora()) expected.insert(seed.path);
  for (const std::filesystem::directory_entry &fuzzer : std::filesystem::directory_iterator(root)) {
    const std::filesystem::path corpus = fuzzer.path() / "corpus";
    if (!std::filesystem::is_directory(corpus)) continue;
    for (const std::filesystem::directory_entry &entry : std::filesystem::recursive_directory_iterator(corpus)) {
      if (entry.is_directory()) continue;
      const std::string path = entry.path().lexically_relative(root).generic_string();
      EXPECT_TRUE(expected.count(path) == 1)
          << path << " is committed but fuzz_make_seeds no longer writes it; delete it";
    }
  }
}

}  // namespace
