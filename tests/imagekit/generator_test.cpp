/*
 * Builds token databases from a seed and a set of options and checks what comes out. CountTokens
 * does the counting for the tests of the default mix and of extreme options, each passing a
 * predicate for one property. Further tests pin that a seed repeats its result, that options out
 * of range throw, and that large databases also pass through Produce.
 */
#include <imagekit/generator.h>
#include <imagekit/producer.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

namespace imagekit {
namespace {

size_t CountTokens(const Database &database, const std::function<bool(const Token &)> &predicate) {
  return static_cast<size_t>(std::count_if(database.tokens.begin(), database.tokens.end(), predicate));
}

TEST(GenerateDatabase, SameSeedGivesSameDatabaseAndOtherSeedsDiffer) {
  EXPECT_EQ(GenerateDatabase(11), GenerateDatabase(11));
  EXPECT_NE(GenerateDatabase(11), GenerateDatabase(12));
}

TEST(GenerateDatabase, DefaultsGiveASmallMixedDatabase) {
  Database database = GenerateDatabase(1);
  // The counts below hold for seed 1. Token and HII counts are exact, while properties drawn by
  // fraction are only required to occur.
  EXPECT_EQ(database.tokens.size(), 48u);
  EXPECT_GT(CountTokens(database, [](const Token &t) { return t.phase == Phase::Pei; }), 0u);
  EXPECT_GT(CountTokens(database, [](const Token &t) { return t.type == ValueType::Pointer; }), 0u);
  EXPECT_GT(CountTokens(database, [](const Token &t) { return t.externalNumber.has_value(); }), 0u);
  EXPECT_GT(CountTokens(database, [](const Token &t) { return t.perSku; }), 0u);
  EXPECT_GT(CountTokens(database, [](const Token &t) { return t.storage == Storage::Vpd; }), 0u);
  EXPECT_EQ(CountTokens(database,
                        [](const Token &t) { return t.storage == Storage::Hii || t.storage == Storage::HiiString; }),
            6u);
  EXPECT_TRUE(database.names);
  EXPECT_EQ(database.spaces.size(), 3u);
}

TEST(GenerateDatabase, ExtremeOptionsAreHonoured) {
  GeneratorOptions options;
  options.tokenCount = 200;
  // A fraction of 1 must reach all 200 tokens and a fraction of 0 none, so exact counts can be
  // expected whatever the seed.
  options.peiFraction = 1;
  options.pointerFraction = 1;
  options.externalFraction = 0;
  options.perSkuFraction = 1;
  options.hiiTokenCount = 0;
  options.vpd = false;
  options.names = false;
  Database database = GenerateDatabase(5, options);
  EXPECT_EQ(CountTokens(database, [](const Token &t) { return t.phase == Phase::Pei; }), 200u);
  EXPECT_EQ(CountTokens(database, [](const Token &t) { return t.type == ValueType::Pointer; }), 200u);
  EXPECT_EQ(CountTokens(database, [](const Token &t) { return t.externalNumber.has_value(); }), 0u);
  EXPECT_EQ(CountTokens(database,
                        [](const Token &t) {
                          // A per-SKU token also needs a value for SKU 0 among its values, not
                          // just the flag.
                          return t.perSku && std::any_of(t.values.begin(), t.values.end(),
                                                         [](const SkuValue &v) { return v.skuId == 0; });
                        }),
            200u);
  EXPECT_EQ(
      CountTokens(database, [](const Token &t) { return t.storage == Storage::Vpd || t.storage == Storage::Hii; }), 0u);
  EXPECT_FALSE(database.names);
}

TEST(GenerateDatabase, RefusesOptionsOutsideTheirRanges) {
  // Each row breaks one limit and leaves the other options at their defaults. 65536 is one above
  // the largest count that the next test generates.
  const std::function<void(GeneratorOptions &)> cases[] = {
      [](GeneratorOptions &o) { o.tokenCount = 65536; },
      [](GeneratorOptions &o) { o.spaceCount = 0; },
      [](GeneratorOptions &o) { o.hiiTokenCount = o.tokenCount + 1; },
      [](GeneratorOptions &o) { o.peiFraction = 1.5; },
      [](GeneratorOptions &o) { o.perSkuFraction = -0.1; },
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(i);
    GeneratorOptions options;
    cases[i](options);
    EXPECT_THROW(GenerateDatabase(0, options), std::invalid_argument);
  }
}

// Benchmarks build 16384-token databases; the largest a map can number must produce too.
TEST(GenerateDatabase, LargeDatabasesGenerateAndProduce) {
  for (size_t count : {size_t{16384}, size_t{65535}}) {
    SCOPED_TRACE(count);
    GeneratorOptions options;
    options.tokenCount = count;
    // Scales the HII tokens with the database: 1024 of 16384, 4095 of 65535.
    options.hiiTokenCount = count / 16;
    Database database = GenerateDatabase(99, options);
    Images images;
    ASSERT_NO_THROW(images = Produce(database));
    // Tokens are split between the PEI and DXE images, so only the sum must equal the count; a
    // lost or doubled token would change it.
    EXPECT_EQ(images.peiLayout.tokenCount + images.dxeLayout.tokenCount, count);
  }
}

}  // namespace
}  // namespace imagekit
