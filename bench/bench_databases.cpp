#include "bench_databases.h"

#include <imagekit/generator.h>
#include <imagekit/patch.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>

namespace pcdbbench {

namespace {

// A PEI image travels in a GUID-extension HOB, whose length is a u16: the image, its 24-byte HOB
// header included, must stay within 65535 bytes.
constexpr size_t kLargestPeiImage = 0xFFF8 - 24;
constexpr int kSeedsTried = 64;

imagekit::GeneratorOptions OptionsFor(size_t tokenCount, double peiFraction) {
  imagekit::GeneratorOptions options;
  options.tokenCount = tokenCount;
  options.peiFraction = peiFraction;
  options.pointerFraction = 0.25;
  options.externalFraction = 1.0 / 3.0;
  options.spaceCount = 8;
  options.perSkuFraction = 0.1;
  options.skuIds = {0, 1, 2, 3};
  options.hiiTokenCount = 0;  // the HII tokens are the fixed set of AddHiiTokens
  options.vpd = true;
  options.names = true;
  return options;
}

// Eight HII tokens in two variables, the same at every size, so that HII reads and writes move
// the same bytes whatever the database's size. HiiU32 is the one the HII benchmarks use.
struct HiiToken {
  const char *name;
  imagekit::ValueType type;
  uint16_t maxSize;
  imagekit::Storage storage;
  bool external;
  imagekit::Phase phase;
  const char16_t *variable;
  uint16_t fieldOffset;
  bool readOnly;
};

constexpr const char *kHiiTarget = "HiiU32";
const imagekit::Guid kHiiVendor = *imagekit::Guid::parse("6a1f0c3e-52d4-4b8e-9f17-0c2d3e4f5a6b");

using imagekit::Phase;
using imagekit::Storage;
using imagekit::ValueType;

const HiiToken kHiiTokens[] = {
    {kHiiTarget, ValueType::Uint32, 0, Storage::Hii, true, Phase::Dxe, u"BenchSetup", 0, false},
    {"HiiU8", ValueType::Uint8, 0, Storage::Hii, false, Phase::Pei, u"BenchSetup", 4, false},
    {"HiiU16", ValueType::Uint16, 0, Storage::Hii, true, Phase::Pei, u"BenchSetup", 6, true},
    {"HiiU64", ValueType::Uint64, 0, Storage::Hii, false, Phase::Dxe, u"BenchSetup", 8, false},
    {"HiiText", ValueType::Pointer, 16, Storage::HiiString, true, Phase::Dxe, u"BenchSetup", 16, false},
    {"HiiFlag", ValueType::Boolean, 0, Storage::Hii, false, Phase::Dxe, u"BenchConfig", 0, true},
    {"HiiLimit", ValueType::Uint32, 0, Storage::Hii, true, Phase::Pei, u"BenchConfig", 4, false},
    {"HiiName", ValueType::Pointer, 12, Storage::Hii, false, Phase::Dxe, u"BenchConfig", 8, false},
};
constexpr size_t kHiiTokenCount = std::size(kHiiTokens);

void AddHiiTokens(imagekit::Database &model) {
  const size_t generated = model.tokens.size();
  for (size_t i = 0; i < kHiiTokenCount; ++i) {
    const HiiToken &hii = kHiiTokens[i];
    imagekit::Token token;
    token.name = hii.name;
    token.space = model.spaces.at(0).name;
    token.phase = hii.phase;
    // Above every number the generator draws, so no pair repeats.
    if (hii.external) token.externalNumber = 0x40000000u + static_cast<uint32_t>(i);
    token.type = hii.type;
    token.maxSize = hii.maxSize;
    token.storage = hii.storage;
    imagekit::SkuValue value;
    const size_t size = hii.type == ValueType::Pointer ? hii.maxSize : imagekit::ValueWidth(hii.type);
    value.bytes.assign(size, static_cast<uint8_t>(i + 1));
    if (hii.type == ValueType::Boolean) value.bytes = {1};
    value.variable = {hii.variable, kHiiVendor, hii.fieldOffset, 0, hii.readOnly};
    token.values = {value};
    // Spread through the database rather than gathered at one end.
    const size_t at = std::min(model.tokens.size(), (i + 1) * generated / (kHiiTokenCount + 1) + i);
    model.tokens.insert(model.tokens.begin() + static_cast<std::ptrdiff_t>(at), std::move(token));
  }
}

const imagekit::TokenSpace &SpaceOf(const imagekit::Database &model, const imagekit::Token &token) {
  for (const imagekit::TokenSpace &space : model.spaces)
    if (space.name == token.space) return space;
  throw std::runtime_error("token of an unknown space");
}

// A DXE pair that the PEI image also carries is answered from the PEI image: it cannot be a
// target of a DXE lookup.
bool PairShadowed(const imagekit::Database &model, const imagekit::Token &token) {
  for (const imagekit::Token &other : model.tokens) {
    if (other.phase == imagekit::Phase::Pei && other.externalNumber == token.externalNumber &&
        other.space == token.space)
      return true;
  }
  return false;
}

bool InImageStorage(const imagekit::Token &token) {
  return token.storage == imagekit::Storage::Data || token.storage == imagekit::Storage::String;
}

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
// same case, the aligned one.
bool VariableNameAligned(const BenchDatabase &db, size_t index) {
  const bool inPei = db.model.tokens[index].phase == imagekit::Phase::Pei;
  const std::vector<uint8_t> &image = inPei ? db.images.pei : db.images.dxe;
  const imagekit::ImageLayout &layout = inPei ? db.images.peiLayout : db.images.dxeLayout;
  for (size_t local = 0; local < layout.modelToken.size(); ++local) {
    if (layout.modelToken[local] != index) continue;
    const uint32_t name = imagekit::GetU32(image, layout.recordOffset[local] + imagekit::format::VariableNameOffset);
    return (layout.stringPool + name) % 2 == 0;
  }
  return false;
}

bool FindTargets(BenchDatabase &db) {
  auto dxe = [](const imagekit::Token &t) { return t.phase == Phase::Dxe && !t.perSku; };
  auto reachablePair = [&db](const imagekit::Token &t) {
    return t.externalNumber.has_value() && (t.phase == Phase::Pei || !PairShadowed(db.model, t));
  };
  auto data32 = LastToken(db, [&](const imagekit::Token &t) {
    return dxe(t) && !t.externalNumber && t.type == ValueType::Uint32 && t.storage == imagekit::Storage::Data;
  });
  auto pointer = LastToken(db, [&](const imagekit::Token &t) {
    return dxe(t) && t.type == ValueType::Pointer && InImageStorage(t);
  });
  auto external32 = LastToken(db, [&](const imagekit::Token &t) {
    return dxe(t) && reachablePair(t) && t.type == ValueType::Uint32 && t.storage == imagekit::Storage::Data;
  });
  auto pointerPair = LastToken(db, [&](const imagekit::Token &t) {
    return dxe(t) && reachablePair(t) && t.type == ValueType::Pointer && InImageStorage(t);
  });
  auto hii32 = LastToken(db, [&](const imagekit::Token &t) { return t.name == kHiiTarget && reachablePair(t); });
  if (!data32 || !pointer || !external32 || !pointerPair || !hii32 || !VariableNameAligned(db, *hii32)) return false;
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

size_t PeiTokens(const imagekit::Database &model) {
  size_t count = 0;
  for (const imagekit::Token &token : model.tokens) count += token.phase == imagekit::Phase::Pei;
  return count;
}

// Half the tokens go to the PEI image as long as that image fits in its HOB; for larger
// databases the PEI share is halved until it does.
std::unique_ptr<BenchDatabase> Generate(size_t tokenCount) {
  for (int seed = 1; seed <= kSeedsTried; ++seed) {
    for (double peiFraction = 0.5; peiFraction > 0.01; peiFraction /= 2) {
      auto db = std::make_unique<BenchDatabase>();
      db->tokenCount = tokenCount;
      db->seed = static_cast<uint64_t>(seed);
      db->model = imagekit::GenerateDatabase(db->seed, OptionsFor(tokenCount - kHiiTokenCount, peiFraction));
      AddHiiTokens(db->model);
      db->images = imagekit::Produce(db->model);
      if (db->images.pei.size() > kLargestPeiImage) continue;
      db->peiTokenCount = PeiTokens(db->model);
      if (FindTargets(*db)) return db;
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
