#include <imagekit/generator.h>

#include <algorithm>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>

namespace imagekit {

namespace {

// SplitMix64: small, fast and fully specified, so a seed means the same database on every host
// (the standard library's distributions are not specified bit for bit).
class Random {
 public:
  explicit Random(uint64_t seed) : state_(seed) {}
  uint64_t Next() {
    uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  // Uniform in [0, bound), bound > 0.
  uint64_t Below(uint64_t bound) {
    return static_cast<uint64_t>((static_cast<unsigned __int128>(Next()) * bound) >> 64);
  }
  bool Chance(double probability) { return static_cast<double>(Next() >> 11) * 0x1.0p-53 < probability; }
  Guid MakeGuid() {
    Guid guid;
    for (size_t i = 0; i < 16; i += 8) {
      uint64_t bits = Next();
      for (size_t b = 0; b < 8; ++b) guid.bytes[i + b] = static_cast<uint8_t>(bits >> (8 * b));
    }
    guid.bytes[7] = static_cast<uint8_t>((guid.bytes[7] & 0x0F) | 0x40);  // version 4
    guid.bytes[8] = static_cast<uint8_t>((guid.bytes[8] & 0x3F) | 0x80);  // RFC 4122 variant
    return guid;
  }
  template <typename T>
  void Shuffle(std::vector<T> &items) {
    for (size_t i = items.size(); i > 1; --i) std::swap(items[i - 1], items[Below(i)]);
  }

 private:
  uint64_t state_;
};

void RequireFraction(double value, const char *name) {
  if (!(value >= 0.0 && value <= 1.0)) throw std::invalid_argument(std::string(name) + " must lie in [0, 1]");
}

// A UEFI variable that several HII tokens share, each at its own field.
struct SharedVariable {
  std::u16string name;
  Guid vendor;
  uint32_t nextField = 0;
};

class Generator {
 public:
  Generator(uint64_t seed, const GeneratorOptions &options) : random_(seed), options_(options) {}

  Database Generate() {
    Database database;
    database.names = options_.names;
    database.skuIds = options_.skuIds;
    database.activeSku = options_.skuIds.empty() ? 0 : options_.skuIds[random_.Below(options_.skuIds.size())];
    std::set<Guid> guids;
    for (size_t s = 0; s < options_.spaceCount; ++s) {
      Guid guid;
      do guid = random_.MakeGuid();
      while (!guids.insert(guid).second);
      database.spaces.push_back({"Space" + std::to_string(s), guid});
      spaces_.push_back(guid);
    }
    for (uint64_t id : options_.skuIds)
      if (id != 0 && std::find(otherSkus_.begin(), otherSkus_.end(), id) == otherSkus_.end()) otherSkus_.push_back(id);
    const size_t variableCount = std::max<size_t>(1, options_.hiiTokenCount / 3);
    for (size_t v = 0; v < variableCount; ++v) variables_.push_back(NewVariable(guids));

    size_t hiiLeft = options_.hiiTokenCount;
    database.tokens.reserve(options_.tokenCount);
    for (size_t i = 0; i < options_.tokenCount; ++i) {
      // Selection sampling: exactly hiiTokenCount of the tokens are HII-backed, spread at random.
      bool hii = random_.Below(options_.tokenCount - i) < hiiLeft;
      if (hii) --hiiLeft;
      database.tokens.push_back(MakeToken(database, i, hii, guids));
    }
    return database;
  }

 private:
  SharedVariable NewVariable(std::set<Guid> &guids) {
    SharedVariable variable;
    variable.name = u"Var";
    for (char c : std::to_string(variables_.size())) variable.name.push_back(static_cast<char16_t>(c));
    // Now and then a variable's vendor GUID is also a token space's GUID: the image lists it once.
    if (!spaces_.empty() && random_.Chance(0.1)) {
      variable.vendor = spaces_[random_.Below(spaces_.size())];
    } else {
      do variable.vendor = random_.MakeGuid();
      while (!guids.insert(variable.vendor).second);
    }
    return variable;
  }

  std::vector<uint8_t> RandomBytes(size_t count, ValueType type) {
    std::vector<uint8_t> bytes(count, 0);
    if (random_.Chance(0.2)) return bytes;  // all-zero values exercise the zero-filled tail
    if (type == ValueType::Boolean) {
      bytes[0] = static_cast<uint8_t>(random_.Below(2));
      return bytes;
    }
    for (uint8_t &b : bytes) b = static_cast<uint8_t>(random_.Next());
    return bytes;
  }

  VariableField Field(uint32_t size, std::set<Guid> &guids) {
    SharedVariable *variable = &variables_[random_.Below(variables_.size())];
    if (variable->nextField + size > 0xFFFF) {
      variables_.push_back(NewVariable(guids));
      variable = &variables_.back();
    }
    VariableField field;
    field.name = variable->name;
    field.vendorGuid = variable->vendor;
    field.fieldOffset = static_cast<uint16_t>(variable->nextField);
    variable->nextField += size + static_cast<uint32_t>(random_.Below(3));
    field.attributes = random_.Chance(0.5) ? 0 : 0x7;
    field.readOnly = random_.Chance(0.3);
    return field;
  }

  Token MakeToken(const Database &database, size_t index, bool hii, std::set<Guid> &guids) {
    static constexpr ValueType Typed[] = {ValueType::Uint8, ValueType::Uint16, ValueType::Uint32, ValueType::Uint64,
                                          ValueType::Boolean};
    static constexpr const char *TypedPrefix[] = {"U8_", "U16_", "U32_", "U64_", "Bool_"};
    Token token;
    // The PEI image must fit a GUID HOB (kLargestPeiImage): past kMostPeiTokens a token drawn for
    // the PEI phase goes to the DXE one, whose image has no such bound.
    const bool pei = random_.Chance(options_.peiFraction);
    token.phase = pei && peiTokens_ < kMostPeiTokens ? Phase::Pei : Phase::Dxe;
    peiTokens_ += token.phase == Phase::Pei;
    const size_t space = random_.Below(database.spaces.size());
    token.space = database.spaces[space].name;
    if (random_.Chance(options_.pointerFraction)) {
      token.type = ValueType::Pointer;
      token.maxSize = static_cast<uint16_t>(1 + random_.Below(48));
      token.name = "Ptr_" + std::to_string(index);
    } else {
      size_t pick = random_.Below(5);
      token.type = Typed[pick];
      token.name = TypedPrefix[pick] + std::to_string(index);
    }
    const bool pointer = token.type == ValueType::Pointer;
    if (hii)
      token.storage = pointer && random_.Chance(0.5) ? Storage::HiiString : Storage::Hii;
    else if (options_.vpd && random_.Chance(0.1))
      token.storage = Storage::Vpd;
    else
      token.storage = pointer && random_.Chance(0.5) ? Storage::String : Storage::Data;

    if (random_.Chance(options_.externalFraction)) {
      // External numbers are unique per space across both images (a DXE token with a PEI token's
      // pair is never reached), and drawn out of order so that the map order differs from the
      // number order.
      auto &used = usedNumbers_;
      uint32_t number;
      // Number 0 is reserved: it starts a token walk.
      do number = 1 + static_cast<uint32_t>(random_.Below(4 * options_.tokenCount + 16));
      while (!used.insert({space, number}).second);
      token.externalNumber = number;
    }

    std::vector<uint64_t> skus{0};
    if (random_.Chance(options_.perSkuFraction)) {
      token.perSku = true;
      for (uint64_t id : otherSkus_)
        if (random_.Chance(0.6)) skus.push_back(id);
      random_.Shuffle(skus);
    }
    const uint32_t size = pointer ? token.maxSize : ValueWidth(token.type);
    for (uint64_t id : skus) {
      SkuValue value;
      value.skuId = id;
      value.bytes = RandomBytes(pointer && token.storage != Storage::Vpd ? random_.Below(size + 1) : size, token.type);
      if (token.storage == Storage::Vpd) {
        vpdCursor_ += static_cast<uint32_t>(random_.Below(8));
        value.vpdOffset = vpdCursor_;
        vpdCursor_ += size;
      }
      if (hii) value.variable = Field(size, guids);
      token.values.push_back(std::move(value));
    }
    return token;
  }

  Random random_;
  const GeneratorOptions &options_;
  std::vector<uint64_t> otherSkus_;
  std::vector<Guid> spaces_;
  std::vector<SharedVariable> variables_;
  std::set<std::pair<size_t, uint32_t>> usedNumbers_;
  size_t peiTokens_ = 0;
  uint32_t vpdCursor_ = 0;
};

}  // namespace

Database GenerateDatabase(uint64_t seed, const GeneratorOptions &options) {
  if (options.tokenCount > 0xFFFF) throw std::invalid_argument("tokenCount must be at most 65535");
  if (options.spaceCount == 0) throw std::invalid_argument("spaceCount must be at least 1");
  if (options.hiiTokenCount > options.tokenCount) throw std::invalid_argument("hiiTokenCount exceeds tokenCount");
  RequireFraction(options.peiFraction, "peiFraction");
  RequireFraction(options.pointerFraction, "pointerFraction");
  RequireFraction(options.externalFraction, "externalFraction");
  RequireFraction(options.perSkuFraction, "perSkuFraction");
  return Generator(seed, options).Generate();
}

}  // namespace imagekit
