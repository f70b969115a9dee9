#include "bench_databases.h"

#include <imagekit/check.h>
#include <imagekit/generator.h>
#include <imagekit/patch.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <stdexcept>
#include <utility>

namespace pcdbbench {

namespace {

using imagekit::Phase;
using imagekit::Storage;
using imagekit::ValueType;

// A PEI image travels in a GUID-extension HOB, whose length is a u16: the image, its 24-byte HOB
// header included, must stay within 65535 bytes.
constexpr size_t kLargestPeiImage = 0xFFF8 - 24;
constexpr int kSeedsTried = 64;

// HII tokens in proportion to the database (one in sixteen), and at least eight, so that the
// smallest database still has HII tokens of several types in a few variables.
size_t HiiTokensFor(size_t tokenCount) { return std::max<size_t>(8, tokenCount / 16); }

imagekit::GeneratorOptions OptionsFor(size_t tokenCount, double peiFraction) {
  imagekit::GeneratorOptions options;
  options.tokenCount = tokenCount;
  options.peiFraction = peiFraction;
  options.pointerFraction = 0.25;
  options.externalFraction = 1.0 / 3.0;
  options.spaceCount = 8;
  options.perSkuFraction = 0.1;
  options.skuIds = {0, 1, 2, 3};
  options.hiiTokenCount = HiiTokensFor(tokenCount);
  options.vpd = true;
  options.names = true;
  return options;
}

const imagekit::TokenSpace &SpaceOf(const imagekit::Database &model, const imagekit::Token &token) {
  for (const imagekit::TokenSpace &space : model.spaces)
    if (space.name == token.space) return space;
  throw std::runtime_error("token of an unknown space");
}

bool InImageStorage(const imagekit::Token &token) {
  return token.storage == Storage::Data || token.storage == Storage::String;
}

bool InImageOrVpd(const imagekit::Token &token) { return InImageStorage(token) || token.storage == Storage::Vpd; }

bool Hii(const imagekit::Token &token) { return token.storage == Storage::Hii || token.storage == Storage::HiiString; }

// What a token is to the benchmarks: its model entry and whether a lookup by its pair reaches it.
// A DXE pair that the PEI image also carries is answered from the PEI image, so a lookup never
// reaches the DXE copy.
class TokenKinds {
 public:
  explicit TokenKinds(const imagekit::Database &model) {
    for (const imagekit::Token &token : model.tokens)
      if (token.phase == Phase::Pei && token.externalNumber) peiPairs_.insert({token.space, *token.externalNumber});
  }
  bool ReachablePair(const imagekit::Token &token) const {
    return token.externalNumber.has_value() &&
           (token.phase == Phase::Pei || peiPairs_.count({token.space, *token.externalNumber}) == 0);
  }

 private:
  std::set<std::pair<std::string, uint32_t>> peiPairs_;
};

// The model token with the highest token number that satisfies `wanted`.
template <class Predicate>
std::optional<size_t> LastToken(const BenchDatabase &db, Predicate wanted) {
  std::optional<size_t> found;
  for (size_t i = 0; i < db.model.tokens.size(); ++i) {
    if (!wanted(db.model.tokens[i])) continue;
    if (!found || db.images.tokenNumber[i] > db.images.tokenNumber[*found]) found = i;
  }
  return found;
}

ExternalTarget PairOf(const BenchDatabase &db, size_t index) {
  const imagekit::Token &token = db.model.tokens[index];
  return ExternalTarget{ToEfiGuid(SpaceOf(db.model, token).guid), *token.externalNumber, db.images.tokenNumber[index]};
}

// Whether the HII token's variable name lies at an even image offset. The images sit in pool
// buffers aligned to 8 bytes, and the driver hands a name at an odd address to the variable
// services as an aligned pool copy: one more allocation per HII access. Every size measures the
// same case, the aligned one, in the fixed HII rows; the random HII row meets both.
bool VariableNameAligned(const BenchDatabase &db, size_t index) {
  const bool inPei = db.model.tokens[index].phase == Phase::Pei;
  const std::vector<uint8_t> &image = inPei ? db.images.pei : db.images.dxe;
  const imagekit::ImageLayout &layout = inPei ? db.images.peiLayout : db.images.dxeLayout;
  for (size_t local = 0; local < layout.modelToken.size(); ++local) {
    if (layout.modelToken[local] != index) continue;
    const uint32_t name = imagekit::GetU32(image, layout.recordOffset[local] + VariableNameOffset);
    return (layout.stringPool + name) % 2 == 0;
  }
  return false;
}

bool FindTargets(BenchDatabase &db, const TokenKinds &kinds) {
  auto dxe = [](const imagekit::Token &t) { return t.phase == Phase::Dxe && !t.perSku; };
  auto reachable = [&kinds](const imagekit::Token &t) { return kinds.ReachablePair(t); };
  auto data32 = LastToken(db, [&](const imagekit::Token &t) {
    return dxe(t) && !t.externalNumber && t.type == ValueType::Uint32 && t.storage == Storage::Data;
  });
  auto pointer = LastToken(
      db, [&](const imagekit::Token &t) { return dxe(t) && t.type == ValueType::Pointer && InImageStorage(t); });
  auto external32 = LastToken(db, [&](const imagekit::Token &t) {
    return dxe(t) && reachable(t) && t.type == ValueType::Uint32 && t.storage == Storage::Data;
  });
  auto pointerPair = LastToken(db, [&](const imagekit::Token &t) {
    return dxe(t) && reachable(t) && t.type == ValueType::Pointer && InImageStorage(t);
  });
  std::optional<size_t> hii32;
  for (size_t i = 0; i < db.model.tokens.size() && !hii32; ++i) {
    const imagekit::Token &t = db.model.tokens[i];
    if (t.storage == Storage::Hii && t.type == ValueType::Uint32 && !t.perSku && reachable(t) &&
        !t.values.at(0).variable.readOnly && VariableNameAligned(db, i))
      hii32 = i;
  }
  if (!data32 || !pointer || !external32 || !pointerPair || !hii32) return false;
  Targets &targets = db.targets;
  targets.data32 = db.images.tokenNumber[*data32];
  targets.pointer = db.images.tokenNumber[*pointer];
  targets.external32 = PairOf(db, *external32);
  targets.pointerPair = PairOf(db, *pointerPair);
  targets.pointerPairMaxSize = db.model.tokens[*pointerPair].maxSize;
  targets.hii32 = PairOf(db, *hii32);
  const imagekit::VariableField &field = db.model.tokens[*hii32].values.at(0).variable;
  targets.hiiName = field.name;
  targets.hiiVendor = ToEfiGuid(field.vendorGuid);
  return true;
}

// SplitMix64, so that the lists are the same on every host.
class Draw {
 public:
  explicit Draw(uint64_t seed) : state_(seed) {}
  size_t Below(size_t bound) {
    uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    z ^= z >> 31;
    return static_cast<size_t>((static_cast<unsigned __int128>(z) * bound) >> 64);
  }

 private:
  uint64_t state_;
};

template <class T>
std::vector<T> Picks(const std::vector<T> &pool, Draw &draw) {
  std::vector<T> picks;
  picks.reserve(kRandomPicks);
  for (size_t i = 0; i < kRandomPicks; ++i) picks.push_back(pool[draw.Below(pool.size())]);
  return picks;
}

bool DrawRandomTokens(BenchDatabase &db, const TokenKinds &kinds) {
  RandomTokens pools;
  for (size_t i = 0; i < db.model.tokens.size(); ++i) {
    const imagekit::Token &t = db.model.tokens[i];
    const UINTN number = db.images.tokenNumber[i];
    const bool pointer = t.type == ValueType::Pointer;
    if (Hii(t)) {
      if (!pointer) {
        const UINTN width = t.type == ValueType::Boolean ? 1 : imagekit::ValueWidth(t.type);
        pools.hiiTyped.push_back({number, width, t.type == ValueType::Boolean});
      }
    } else if (t.type == ValueType::Uint32 && InImageOrVpd(t)) {
      pools.uint32.push_back(number);
      if (InImageStorage(t)) pools.writableUint32.push_back(number);
    } else if (pointer && InImageOrVpd(t)) {
      pools.pointer.push_back(number);
      if (InImageStorage(t)) pools.writablePointer.push_back(number);
    }
    if (!kinds.ReachablePair(t)) continue;
    const ExternalTarget pair = PairOf(db, i);
    pools.anyPair.push_back(pair);
    if (Hii(t)) continue;
    if (t.type == ValueType::Uint32 && InImageOrVpd(t)) pools.pair32.push_back(pair);
    if (pointer && InImageOrVpd(t)) {
      pools.pointerPair.push_back(pair);
      if (InImageStorage(t)) pools.writablePointerPair.push_back(pair);
    }
  }
  for (size_t size : {pools.uint32.size(), pools.writableUint32.size(), pools.pointer.size(),
                      pools.writablePointer.size(), pools.pair32.size(), pools.pointerPair.size(),
                      pools.writablePointerPair.size(), pools.anyPair.size(), pools.hiiTyped.size()})
    if (size == 0) return false;
  Draw draw(db.seed * 0x100000001B3ull + db.tokenCount);
  RandomTokens &random = db.random;
  random.uint32 = Picks(pools.uint32, draw);
  random.writableUint32 = Picks(pools.writableUint32, draw);
  random.pointer = Picks(pools.pointer, draw);
  random.writablePointer = Picks(pools.writablePointer, draw);
  random.pair32 = Picks(pools.pair32, draw);
  random.pointerPair = Picks(pools.pointerPair, draw);
  random.writablePointerPair = Picks(pools.writablePointerPair, draw);
  random.anyPair = Picks(pools.anyPair, draw);
  random.hiiTyped = Picks(pools.hiiTyped, draw);
  return true;
}

size_t PeiTokens(const imagekit::Database &model) {
  size_t count = 0;
  for (const imagekit::Token &token : model.tokens) count += token.phase == Phase::Pei;
  return count;
}

// Half the tokens go to the PEI image as long as that image fits in its HOB; for larger
// databases the PEI share is halved until it does.
std::unique_ptr<BenchDatabase> Generate(size_t tokenCount) {
  for (int seed = 1; seed <= kSeedsTried; ++seed) {
    for (double peiFraction = 0.5; peiFraction > 0.001; peiFraction /= 2) {
      auto db = std::make_unique<BenchDatabase>();
      db->tokenCount = tokenCount;
      db->seed = static_cast<uint64_t>(seed);
      db->model = imagekit::GenerateDatabase(db->seed, OptionsFor(tokenCount, peiFraction));
      db->images = imagekit::Produce(db->model);
      if (db->images.pei.size() > kLargestPeiImage) continue;
      // The driver reads VPD values unchecked: only databases whose values lie in the region boot.
      if (!imagekit::VpdValuesOutsideRegion(db->images.pei, db->images.dxe, db->images.vpd, {.vpdKnown = true}).empty())
        throw std::runtime_error("a generated database has a VPD value outside its region");
      db->peiTokenCount = PeiTokens(db->model);
      db->hiiTokenCount = HiiTokensFor(tokenCount);
      const TokenKinds kinds(db->model);
      if (FindTargets(*db, kinds) && DrawRandomTokens(*db, kinds)) return db;
      break;  // a smaller PEI share would not add the missing targets: try the next seed
    }
  }
  throw std::runtime_error("no generated database of " + std::to_string(tokenCount) + " tokens holds every target");
}

}  // namespace

EFI_GUID ToEfiGuid(const imagekit::Guid &guid) {
  EFI_GUID result;
  std::memcpy(&result, guid.bytes.data(), sizeof(result));
  return result;
}

const BenchDatabase &DatabaseOfSize(size_t tokenCount) {
  static std::map<size_t, std::unique_ptr<BenchDatabase>> cache;
  auto &slot = cache[tokenCount];
  if (!slot) slot = Generate(tokenCount);
  return *slot;
}

}  // namespace pcdbbench
