// The producer. Each image is laid out in this order, every offset derived from the token order
// alone (plain tokens before external ones, each run in model order), so that a model read back
// from the images produces the same bytes:
//
//   header | TokenWordArray
//   | records (in LocalIndex order; a KindSku token's SkuRecord is followed by its value area)
//   | ExternalMap | GuidArray | SkuIdList | SizeArray | token SkuIdLists | HII defaults
//   | NameIndex | StringPool | zero-filled tail
//
// The records come first because a TokenWord can only locate offsets below 16 MiB whose bit 20 is
// clear (so in practice below 1 MiB); everything reached through a full u32 offset comes later.
#include <imagekit/patch.h>
#include <imagekit/producer.h>
#include <imagekit/text.h>
#include <pcdb_format/image_format.h>

#include <algorithm>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <utility>

namespace imagekit {

namespace {

constexpr uint32_t MaxTokensPerImage = 0xFFFF;
constexpr uint32_t MaxGuids = 0xFFFF;

std::string TokenPath(size_t token) { return "/tokens/" + std::to_string(token); }
std::string ValuePath(size_t token, size_t value) { return TokenPath(token) + "/values/" + std::to_string(value); }

bool IsAsciiName(const std::string &name) {
  // A plain char may be signed, so bytes from 0x80 up fail either c > 0 or the unsigned
  // comparison; NUL fails c > 0. An empty name passes.
  return std::all_of(name.begin(), name.end(), [](char c) { return c > 0 && static_cast<unsigned char>(c) < 0x80; });
}

uint32_t BaseKind(Storage storage) {
  switch (storage) {
    case Storage::Data:
      return KindData;
    case Storage::String:
      return KindString;
    case Storage::Vpd:
      return KindVpd;
    case Storage::Hii:
      return KindHii;
    case Storage::HiiString:
      return KindHiiString;
  }
  return KindData;
}

bool IsHii(Storage storage) { return storage == Storage::Hii || storage == Storage::HiiString; }

// Bytes that one value occupies in its storage: the width, or a pointer token's maximum size.
uint32_t StorageSize(const Token &token) {
  // ValueWidth returns 0 for pointer tokens, which selects maxSize here: a Uint32 token occupies 4
  // bytes, a pointer token with maxSize 20 occupies 20 even if its value is shorter.
  unsigned width = ValueWidth(token.type);
  return width != 0 ? width : token.maxSize;
}

bool AllZero(const std::vector<uint8_t> &bytes) {
  // True for an empty vector too, so a pointer token whose value has no bytes counts as zero.
  return std::all_of(bytes.begin(), bytes.end(), [](uint8_t b) { return b == 0; });
}

// Rules that hold for a token whatever image it lands in.
void CheckToken(const Database &database, size_t index, const std::set<std::string> &spaceNames) {
  // Later steps lean on these checks without repeating them: Plan looks the space up with at() and
  // reads values[0], and AddBuffer subtracts the value's size from the storage size, which would
  // wrap for an oversized value.
  const Token &token = database.tokens[index];
  const std::string path = TokenPath(index);
  if (!spaceNames.count(token.space))
    throw ModelError(path + "/space", "no token space is named '" + token.space + "'");
  if (database.names && !IsAsciiName(token.name))
    throw ModelError(path + "/name", "a token name must be ASCII without NUL characters");
  const unsigned width = ValueWidth(token.type);
  if (width == 0 && token.maxSize == 0)
    throw ModelError(path + "/maxSize", "a VOID* token needs a maximum size of at least 1");
  if (width != 0 && token.maxSize != 0) throw ModelError(path + "/maxSize", "only a VOID* token has a maximum size");
  if (width != 0 && token.storage == Storage::String)
    throw ModelError(path + "/storage", "string storage holds VOID* tokens only");

  if (!token.perSku) {
    if (token.values.size() != 1)
      throw ModelError(path + "/values", "a token without per-SKU values has exactly one value");
    if (token.values[0].skuId != 0)
      throw ModelError(ValuePath(index, 0) + "/skuId",
                       "the one value of a token without per-SKU values belongs to SKU 0");
  } else {
    if (token.values.empty()) throw ModelError(path + "/values", "a per-SKU token needs at least one value");
    // A SetSku with an id that the header does not list makes SKU 0 active, so every per-SKU
    // token must have a value for SKU 0 or its reads would find no element.
    bool hasDefault =
        std::any_of(token.values.begin(), token.values.end(), [](const SkuValue &v) { return v.skuId == 0; });
    if (!hasDefault) throw ModelError(path + "/values", "a per-SKU token needs a value for SKU 0, the fallback SKU");
  }

  // Fixed-width tokens need the exact byte count; pointer tokens may hold less than maxSize, and
  // the rest of their storage stays zero. With maxSize 8, values of 0 to 8 bytes pass and 9 is
  // refused.
  for (size_t k = 0; k < token.values.size(); ++k) {
    const SkuValue &value = token.values[k];
    if (width != 0 && value.bytes.size() != width)
      throw ModelError(
          ValuePath(index, k) + "/bytes",
          "a " + std::to_string(width) + "-byte token needs a value of exactly " + std::to_string(width) + " bytes");
    if (width == 0 && value.bytes.size() > token.maxSize)
      throw ModelError(ValuePath(index, k) + "/bytes", "the value's " + std::to_string(value.bytes.size()) +
                                                           " bytes exceed the maximum size " +
                                                           std::to_string(token.maxSize));
    if (IsHii(token.storage)) {
      const std::u16string &name = value.variable.name;
      if (name.empty() || name.find(u'\0') != std::u16string::npos)
        throw ModelError(ValuePath(index, k) + "/variable/name",
                         "a variable name must be non-empty and contain no NUL");
    }
  }
}

// Tokens refer to spaces by name while the external map identifies them by GUID index, so both
// must be unique: a shared GUID would merge two spaces' external numbers into one set. The maps
// keep each first index so that the GUID message can name the earlier space.
void CheckSpaces(const Database &database) {
  std::map<std::string, size_t> names;
  std::map<Guid, size_t> guids;
  for (size_t i = 0; i < database.spaces.size(); ++i) {
    const TokenSpace &space = database.spaces[i];
    const std::string path = "/spaces/" + std::to_string(i);
    if (!names.emplace(space.name, i).second)
      throw ModelError(path + "/name", "token space '" + space.name + "' is named twice");
    if (database.names && !IsAsciiName(space.name))
      throw ModelError(path + "/name", "a token-space name must be ASCII without NUL characters");
    if (!guids.emplace(space.guid, i).second)
      throw ModelError(path + "/guid", "token spaces '" + database.spaces[guids[space.guid]].name + "' and '" +
                                           space.name + "' share the GUID " + space.guid.str());
  }
}

// The string pool: writable value buffers, each its own, and read-only strings (names), each
// stored once.
class StringPool {
 public:
  uint32_t AddBuffer(const std::vector<uint8_t> &value, uint32_t size) {
    // The padding reserves the full storage size: a 3-byte value with size 8 is stored as 3 bytes
    // and 5 zeros. value.size() must not exceed size, or the unsigned subtraction wraps;
    // CheckToken rules that out.
    uint32_t offset = Size();
    bytes_.insert(bytes_.end(), value.begin(), value.end());
    bytes_.resize(bytes_.size() + (size - value.size()), 0);
    return offset;
  }
  uint32_t AddAscii(const std::string &text) {
    std::string key(text);
    key.push_back('\0');
    return AddShared(key);
  }
  uint32_t AddUtf16(const std::u16string &text) {
    const std::vector<uint8_t> bytes = Utf16LeWithNul(text);
    return AddShared(std::string(bytes.begin(), bytes.end()));
  }
  // Truncation above 32 bits is caught later: Place adds the full pool size to a 64-bit span and
  // throws when the span exceeds UINT32_MAX.
  uint32_t Size() const { return static_cast<uint32_t>(bytes_.size()); }
  const std::vector<uint8_t> &Bytes() const { return bytes_; }

 private:
  // The key is the exact stored bytes, terminator included. Size() is evaluated before the bytes
  // are appended, so it is the start offset: adding "AB" to a 10-byte pool stores 3 bytes and
  // returns 10, and adding it again returns 10 and stores nothing.
  uint32_t AddShared(const std::string &key) {
    auto [it, added] = shared_.emplace(key, Size());
    if (added) bytes_.insert(bytes_.end(), key.begin(), key.end());
    return it->second;
  }
  std::vector<uint8_t> bytes_;
  std::map<std::string, uint32_t> shared_;
};

// What the layout of one token needs, independent of where its records go.
struct TokenPlan {
  size_t model = 0;
  uint32_t kind = 0;  // StorageKind nibble, KindSku included
  // True only for a Data token without per-SKU values whose value is all zero; whether it really
  // goes to the tail is decided by Place.
  bool eligibleForTail = false;
  // Pool offsets count from the start of the StringPool, not of the image, because they are fixed
  // before Place knows where the pool goes.
  std::vector<uint32_t> poolBuffer;    // per value: pool offset of the value buffer (String, HiiString)
  std::vector<uint32_t> variableName;  // per value: pool offset of the variable name (HII kinds)
  std::vector<uint16_t> vendorGuid;    // per value: GuidArray index of the vendor GUID (HII kinds)
  uint16_t spaceGuid = 0;              // external tokens: GuidArray index of the space
  uint32_t spaceName = 0, tokenName = 0;
  // Index, not byte offset, of the token's first SizeArray entry; -1 means that the token is not a
  // pointer type and has none.
  int32_t firstSizeEntry = -1;
  // Filled by the placement.
  uint32_t record = 0;
  uint32_t skuList = 0;
  std::vector<uint32_t> defaultOffset;  // per value (HII kinds)
};

struct Placement {
  ImageLayout layout;
  bool tailUsed = false;
};

// Lays out and writes one image. Plan fixes everything that does not depend on image offsets,
// Place assigns the offsets, CheckRecords refuses unreachable records, and Emit writes the bytes
// without changing the plans. Plan adds to the pool, the GUID list and other members, so an
// instance must be used for one Write only.
class ImageWriter {
 public:
  // locals must list the plain tokens first and the external ones after them, with plainCount as
  // the boundary; firstNumber is the global number of the token at LocalIndex 0.
  ImageWriter(const Database &database, std::vector<size_t> locals, size_t plainCount, uint32_t firstNumber,
              const ProduceOptions &options)
      : db_(database),
        locals_(std::move(locals)),
        plainCount_(plainCount),
        firstNumber_(firstNumber),
        options_(options) {}

  std::vector<uint8_t> Write(ImageLayout &layout) {
    Plan();
    // Place may run twice on the same plans, because it overwrites record, skuList and
    // defaultOffset instead of adding to them.
    Placement placement = Place(options_.zeroFillTail);
    // Where the tail would lie at offsets that a TokenWord cannot hold, the zero values are stored.
    if (placement.tailUsed && !TailFitsRecordOffsets(placement.layout)) placement = Place(false);
    CheckRecords(placement.layout);
    layout = placement.layout;
    return Emit(layout);
  }

 private:
  const Token &TokenAt(size_t local) const { return db_.tokens[locals_[local]]; }

  uint16_t GuidIndex(const Guid &guid, size_t model) {
    // The index offered to emplace is used only if the GUID is new, so repeated GUIDs share one
    // entry and indexes follow first use. With 65535 GUIDs stored, the last index is 65534 and one
    // more distinct GUID throws.
    auto [it, added] = guidIndex_.emplace(guid, static_cast<uint16_t>(guids_.size()));
    if (added) {
      if (guids_.size() >= MaxGuids) throw ModelError(TokenPath(model), "the image needs more than 65535 GUIDs");
      guids_.push_back(guid);
    }
    return it->second;
  }

  void Plan() {
    // The tokens are walked in LocalIndex order, which fixes GUID indexes, pool offsets and size
    // entries by first appearance. Changing the order here changes the bytes of the image.
    std::map<std::string, Guid> spaceGuid;
    for (const TokenSpace &space : db_.spaces) spaceGuid.emplace(space.name, space.guid);
    std::map<std::pair<uint16_t, uint32_t>, size_t> pairs;
    uint32_t sizeEntries = 0;
    plans_.resize(locals_.size());
    for (size_t local = 0; local < locals_.size(); ++local) {
      const Token &token = TokenAt(local);
      TokenPlan &plan = plans_[local];
      plan.model = locals_[local];
      plan.kind = BaseKind(token.storage) | (token.perSku ? KindSku : 0);
      plan.eligibleForTail = !token.perSku && token.storage == Storage::Data && AllZero(token.values[0].bytes);
      if (local >= plainCount_) {
        plan.spaceGuid = GuidIndex(spaceGuid.at(token.space), plan.model);
        // Number 0 starts a token walk and asks GetInfo for the space's name: an external token
        // numbered 0 would restart every walk of its space and could not be asked about.
        if (*token.externalNumber == 0)
          throw ModelError(TokenPath(plan.model) + "/externalNumber",
                           "external number 0 is reserved: it starts a token walk of space '" + token.space + "'");
        // Keyed by GUID index and number, so number 5 may occur once in each space. The map is
        // local to this image, which lets the other image use the same pair.
        auto [it, added] = pairs.emplace(std::make_pair(plan.spaceGuid, *token.externalNumber), plan.model);
        if (!added)
          throw ModelError(TokenPath(plan.model) + "/externalNumber",
                           "external number " + std::to_string(*token.externalNumber) + " of space '" + token.space +
                               "' is already taken by /tokens/" + std::to_string(it->second) + " in the same image");
      }
      for (const SkuValue &value : token.values) {
        if (token.storage == Storage::String || token.storage == Storage::HiiString)
          plan.poolBuffer.push_back(pool_.AddBuffer(value.bytes, StorageSize(token)));
        if (IsHii(token.storage)) {
          plan.variableName.push_back(pool_.AddUtf16(value.variable.name));
          plan.vendorGuid.push_back(GuidIndex(value.variable.vendorGuid, plan.model));
        }
      }
      if (token.type == ValueType::Pointer) {
        // One entry for the maximum size plus one per value, except that a VPD token gets two
        // whatever its value count. Three per-SKU values take 4 entries in Data storage and 2 in
        // VPD storage.
        plan.firstSizeEntry = static_cast<int32_t>(sizeEntries);
        sizeEntries += (token.perSku && token.storage != Storage::Vpd) ? 1 + token.values.size() : 2;
      }
    }
    if (db_.names) {
      for (TokenPlan &plan : plans_) {
        const Token &token = db_.tokens[plan.model];
        plan.spaceName = pool_.AddAscii(token.space);
        plan.tokenName = pool_.AddAscii(token.name);
      }
    }
    sizeEntryCount_ = sizeEntries;
  }

  uint64_t RecordBytes(const TokenPlan &plan) const {
    // Widening to 64 bits before the multiplication keeps a large value count from wrapping. A
    // per-SKU Uint32 token in Data storage with 3 values takes SkuRecordSize + 12 bytes.
    const Token &token = db_.tokens[plan.model];
    if (token.perSku) return SkuRecordSize + uint64_t{SkuElementSize(token)} * token.values.size();
    return SkuElementSize(token);
  }

  Placement Place(bool useTail) {
    // The take calls must follow the region order given at the top of the file, since each one
    // returns the current offset and then advances it; no alignment padding is added. With offset
    // 100, take(8) returns 100 and leaves 108.
    Placement placement;
    ImageLayout &layout = placement.layout;
    const size_t count = plans_.size();
    uint64_t offset = ImageHeaderSize;
    auto take = [&offset](uint64_t bytes) {
      uint64_t at = offset;
      offset += bytes;
      return at;
    };
    layout.tokenCount = static_cast<uint16_t>(count);
    layout.externalTokenCount = static_cast<uint16_t>(count - plainCount_);
    layout.guidCount = static_cast<uint16_t>(guids_.size());
    layout.tokenWordArray = static_cast<uint32_t>(take(uint64_t{TokenWordSize} * count));
    std::vector<uint64_t> records(count, 0);
    for (size_t local = 0; local < count; ++local)
      if (!(useTail && plans_[local].eligibleForTail)) records[local] = take(RecordBytes(plans_[local]));
    layout.externalMap = static_cast<uint32_t>(take(uint64_t{ExternalMapEntrySize} * layout.externalTokenCount));
    layout.guidArray = static_cast<uint32_t>(take(uint64_t{GuidSize} * guids_.size()));
    layout.skuIdList = static_cast<uint32_t>(take(SkuIdListCountSize + uint64_t{SkuIdSize} * db_.skuIds.size()));
    layout.sizeArray = static_cast<uint32_t>(take(uint64_t{SizeEntrySize} * sizeEntryCount_));
    std::vector<uint64_t> lists(count, 0);
    for (size_t local = 0; local < count; ++local) {
      const Token &token = TokenAt(local);
      if (token.perSku) lists[local] = take(SkuIdListCountSize + uint64_t{SkuIdSize} * token.values.size());
    }
    std::vector<std::vector<uint64_t>> defaults(count);
    for (size_t local = 0; local < count; ++local) {
      const Token &token = TokenAt(local);
      if (!IsHii(token.storage)) continue;
      // An Hii default takes the full storage size, while an HiiString default takes 4 bytes for
      // the pool offset of its buffer. A per-SKU token gets one slot per value.
      for (size_t k = 0; k < token.values.size(); ++k)
        defaults[local].push_back(take(token.storage == Storage::Hii ? StorageSize(token) : 4));
    }
    // 0 means that the image has no name index; a real one cannot start there because the header
    // occupies the beginning.
    layout.nameIndex = db_.names ? static_cast<uint32_t>(take(uint64_t{NameIndexEntrySize} * count)) : 0;
    layout.stringPool = static_cast<uint32_t>(take(pool_.Bytes().size()));
    // Whatever is taken after this point belongs to the tail. With imageLength 100 and two
    // all-zero tokens of 4 and 8 bytes, the records get 100 and 104, the span ends at 112 and
    // zeroFillSize is 12.
    const uint64_t imageLength = offset;
    for (size_t local = 0; local < count; ++local) {
      if (useTail && plans_[local].eligibleForTail) {
        records[local] = take(StorageSize(TokenAt(local)));
        placement.tailUsed = true;
      }
    }
    // The casts above may have truncated offsets of an oversized image, but offset itself is 64
    // bits wide, so this test throws before such a layout is returned.
    if (offset > UINT32_MAX)
      throw ModelError("/tokens", "the image's span of " + std::to_string(offset) + " bytes exceeds 32 bits");
    layout.imageLength = static_cast<uint32_t>(imageLength);
    layout.zeroFillSize = static_cast<uint32_t>(offset - imageLength);
    for (size_t local = 0; local < count; ++local) {
      TokenPlan &plan = plans_[local];
      layout.recordOffset.push_back(static_cast<uint32_t>(records[local]));
      layout.firstSizeEntry.push_back(plan.firstSizeEntry);
      layout.modelToken.push_back(plan.model);
      plan.record = static_cast<uint32_t>(records[local]);
      plan.skuList = static_cast<uint32_t>(lists[local]);
      plan.defaultOffset.assign(defaults[local].begin(), defaults[local].end());
    }
    return placement;
  }

  // Looks at tail candidates only: a stored record that is out of reach is not cured by giving up
  // the tail, and CheckRecords throws for it.
  bool TailFitsRecordOffsets(const ImageLayout &layout) const {
    for (size_t local = 0; local < plans_.size(); ++local)
      if (plans_[local].eligibleForTail && !IsRecordOffset(layout.recordOffset[local])) return false;
    return true;
  }

  // Every record and every per-SKU element must be reachable through a TokenWord's RecordOffset.
  void CheckRecords(const ImageLayout &layout) const {
    // The SkuRecord and its elements are tested one by one, because a value area can begin below 1
    // MiB and run into the range where bit 20 is set. An element at 0xFFFF0 fits, one at 0x100000
    // does not.
    for (size_t local = 0; local < plans_.size(); ++local) {
      const Token &token = TokenAt(local);
      uint64_t record = layout.recordOffset[local];
      auto refuse = [&](uint64_t offset) {
        throw ModelError(TokenPath(plans_[local].model),
                         "the token's record would lie at image offset " + LowerHex(offset) +
                             ", which a TokenWord cannot hold (records lie below 16 MiB with bit 20 clear)");
      };
      if (!IsRecordOffset(record)) refuse(record);
      if (token.perSku) {
        uint64_t values = record + SkuRecordSize;
        for (size_t k = 0; k < token.values.size(); ++k)
          if (!IsRecordOffset(values + k * SkuElementSize(token))) refuse(values + k * SkuElementSize(token));
      }
    }
  }

  void WriteVariableRecord(std::vector<uint8_t> &image, uint32_t at, const TokenPlan &plan, size_t k) const {
    const VariableField &field = db_.tokens[plan.model].values[k].variable;
    // Two bases meet in this record: the name offset counts from the StringPool, the default
    // offset from the start of the image.
    PutU32(image, at + VariableNameOffset, plan.variableName[k]);
    PutU32(image, at + VariableDefaultOffset, plan.defaultOffset[k]);
    PutU16(image, at + VariableGuidIndex, plan.vendorGuid[k]);
    PutU16(image, at + VariableFieldOffset, field.fieldOffset);
    PutU32(image, at + VariableAttributes, field.attributes);
    PutU16(image, at + VariableAccessFlags, field.readOnly ? AccessReadOnly : 0);
  }

  // The value (or the u32 / record that locates it) of value k at `at`.
  void WriteElement(std::vector<uint8_t> &image, uint32_t at, const TokenPlan &plan, size_t k) const {
    const Token &token = db_.tokens[plan.model];
    const SkuValue &value = token.values[k];
    switch (token.storage) {
      case Storage::Data:
        std::copy(value.bytes.begin(), value.bytes.end(), image.begin() + at);
        break;
      case Storage::String:
        PutU32(image, at, plan.poolBuffer[k]);
        break;
      case Storage::Vpd:
        PutU32(image, at, value.vpdOffset);
        break;
      case Storage::Hii:
      case Storage::HiiString:
        WriteVariableRecord(image, at, plan, k);
        break;
    }
  }

  std::vector<uint8_t> Emit(const ImageLayout &layout) const {
    // The buffer includes the tail, so tail records are written like the others, as zeros, and
    // Write returns the expanded image. The length in the header leaves the tail out.
    std::vector<uint8_t> image(uint64_t{layout.imageLength} + layout.zeroFillSize, 0);
    std::copy(std::begin(ImageSignatureBytes), std::end(ImageSignatureBytes), image.begin());
    PutU32(image, HeaderImageLength, layout.imageLength);
    PutU64(image, HeaderActiveSkuId, db_.activeSku);
    PutU32(image, HeaderZeroFillSize, layout.zeroFillSize);
    PutU32(image, HeaderTokenWordArrayOffset, layout.tokenWordArray);
    PutU32(image, HeaderExternalMapOffset, layout.externalMap);
    PutU32(image, HeaderGuidArrayOffset, layout.guidArray);
    PutU32(image, HeaderStringPoolOffset, layout.stringPool);
    PutU32(image, HeaderSizeArrayOffset, layout.sizeArray);
    PutU32(image, HeaderSkuIdListOffset, layout.skuIdList);
    PutU32(image, HeaderNameIndexOffset, layout.nameIndex);
    PutU16(image, HeaderTokenCount, layout.tokenCount);
    PutU16(image, HeaderExternalTokenCount, layout.externalTokenCount);
    PutU16(image, HeaderGuidCount, layout.guidCount);

    for (size_t g = 0; g < guids_.size(); ++g)
      std::copy(guids_[g].bytes.begin(), guids_[g].bytes.end(), image.begin() + layout.guidArray + g * GuidSize);
    PutU64(image, layout.skuIdList, db_.skuIds.size());
    for (size_t i = 0; i < db_.skuIds.size(); ++i)
      PutU64(image, layout.skuIdList + SkuIdListCountSize + i * SkuIdSize, db_.skuIds[i]);
    std::copy(pool_.Bytes().begin(), pool_.Bytes().end(), image.begin() + layout.stringPool);

    uint32_t mapEntry = layout.externalMap;
    for (size_t local = 0; local < plans_.size(); ++local) {
      const TokenPlan &plan = plans_[local];
      const Token &token = db_.tokens[plan.model];
      const unsigned width = ValueWidth(token.type);
      // The shifted fields do not run into the record offset because CheckRecords has confirmed
      // that it fits. For a per-SKU token the word locates the SkuRecord, while width is still
      // that of a single value.
      uint32_t word = plan.kind << StorageKindShift | width << ValueWidthShift | plan.record;
      if (token.type == ValueType::Boolean) word |= BooleanMarkBit;
      PutU32(image, layout.tokenWordArray + local * TokenWordSize, word);

      if (token.perSku) {
        // The value area starts right behind the SkuRecord, as RecordBytes reserved it; element k
        // and entry k of the SKU list belong to the same value.
        PutU32(image, plan.record + SkuRecordValuesOffset, plan.record + SkuRecordSize);
        PutU32(image, plan.record + SkuRecordSkuIdListOffset, plan.skuList);
        PutU64(image, plan.skuList, token.values.size());
        for (size_t k = 0; k < token.values.size(); ++k) {
          PutU64(image, plan.skuList + SkuIdListCountSize + k * SkuIdSize, token.values[k].skuId);
          WriteElement(image, static_cast<uint32_t>(plan.record + SkuRecordSize + k * SkuElementSize(token)), plan, k);
        }
      } else {
        WriteElement(image, plan.record, plan, 0);
      }

      for (size_t k = 0; k < plan.defaultOffset.size(); ++k) {
        const std::vector<uint8_t> &bytes = token.values[k].bytes;
        if (token.storage == Storage::Hii)
          std::copy(bytes.begin(), bytes.end(), image.begin() + plan.defaultOffset[k]);
        else
          PutU32(image, plan.defaultOffset[k], plan.poolBuffer[k]);
      }

      if (plan.firstSizeEntry >= 0) {
        // A per-SKU Data token with maxSize 16 and values of 4 and 9 bytes gets 16, 4, 9. The
        // number of entries written must match what Plan reserved, or the next token's group is
        // overwritten.
        uint32_t entry = layout.sizeArray + static_cast<uint32_t>(plan.firstSizeEntry) * SizeEntrySize;
        PutU16(image, entry, token.maxSize);
        if (token.storage == Storage::Vpd) {
          // Entry 1 of a VPD group is never read; it repeats the size.
          PutU16(image, entry + SizeEntrySize, token.maxSize);
        } else {
          for (size_t k = 0; k < token.values.size(); ++k)
            PutU16(image, entry + (1 + k) * SizeEntrySize, static_cast<uint16_t>(token.values[k].bytes.size()));
        }
      }

      if (local >= plainCount_) {
        // External tokens come last in LocalIndex order, so their entries fill the map without
        // gaps, in model order. The u16 cast of the token number loses nothing, because Produce
        // refuses an external token whose global number exceeds 0xFFFF.
        PutU32(image, mapEntry + MapExternalNumber, *token.externalNumber);
        PutU16(image, mapEntry + MapToken, static_cast<uint16_t>(firstNumber_ + local));
        PutU16(image, mapEntry + MapGuidIndex, plan.spaceGuid);
        mapEntry += ExternalMapEntrySize;
      }
      if (layout.nameIndex != 0) {
        uint32_t entry = layout.nameIndex + static_cast<uint32_t>(local) * NameIndexEntrySize;
        PutU32(image, entry + NameSpaceNameOffset, plan.spaceName);
        PutU32(image, entry + NameTokenNameOffset, plan.tokenName);
      }
    }
    return image;
  }

  const Database &db_;
  const std::vector<size_t> locals_;
  const size_t plainCount_;
  const uint32_t firstNumber_;
  const ProduceOptions &options_;
  std::vector<TokenPlan> plans_;
  std::vector<Guid> guids_;
  std::map<Guid, uint16_t> guidIndex_;
  StringPool pool_;
  uint32_t sizeEntryCount_ = 0;
};

// Places every VPD value at its offset in the region; overlapping values are refused.
std::vector<uint8_t> BuildVpdRegion(const Database &database, const ProduceOptions &options) {
  struct Extent {
    uint64_t begin, end;
    size_t token, value;
  };
  std::vector<Extent> extents;
  for (size_t i = 0; i < database.tokens.size(); ++i) {
    const Token &token = database.tokens[i];
    if (token.storage != Storage::Vpd) continue;
    for (size_t k = 0; k < token.values.size(); ++k) {
      uint64_t begin = token.values[k].vpdOffset;
      uint64_t end = begin + StorageSize(token);
      if (end > options.maxVpdRegionSize)
        throw ModelError(ValuePath(i, k) + "/vpdOffset", "the VPD value ends at " + LowerHex(end) +
                                                             ", past the VPD region's " +
                                                             LowerHex(options.maxVpdRegionSize) + " bytes");
      extents.push_back({begin, end, i, k});
    }
  }
  std::sort(extents.begin(), extents.end(), [](const Extent &a, const Extent &b) {
    return std::tie(a.begin, a.token, a.value) < std::tie(b.begin, b.token, b.value);
  });
  uint64_t regionSize = 0;
  for (size_t e = 0; e < extents.size(); ++e) {
    // Comparing neighbours is enough: the earlier extents passed this test, so the previous one
    // has the highest end so far. [0, 8) followed by [8, 12) passes, [0, 8) followed by [4, 12) is
    // refused.
    if (e > 0 && extents[e].begin < extents[e - 1].end)
      throw ModelError(ValuePath(extents[e].token, extents[e].value) + "/vpdOffset",
                       "the VPD value overlaps the one of " + ValuePath(extents[e - 1].token, extents[e - 1].value));
    regionSize = std::max(regionSize, extents[e].end);
  }
  // The region reaches only to the highest end; gaps and the unused rest of a short pointer value
  // stay zero, and without VPD tokens the region is empty.
  std::vector<uint8_t> region(regionSize, 0);
  for (const Extent &extent : extents) {
    const std::vector<uint8_t> &bytes = database.tokens[extent.token].values[extent.value].bytes;
    std::copy(bytes.begin(), bytes.end(), region.begin() + extent.begin);
  }
  return region;
}

}  // namespace

// Size of a token's record when it has no per-SKU values, and the distance between elements when
// it does. The 4 is the width of the u32 offset that String and Vpd records hold.
uint32_t SkuElementSize(const Token &token) {
  switch (token.storage) {
    case Storage::Data:
      return StorageSize(token);
    case Storage::String:
    case Storage::Vpd:
      return 4;
    case Storage::Hii:
    case Storage::HiiString:
      return VariableRecordSize;
  }
  return 0;
}

// Checks spaces and tokens first, splits the tokens into two images, numbers them, then writes
// PEI, DXE and the VPD region. VPD overlaps therefore surface last, after both images are built. A
// violated rule throws ModelError, so no partial result is returned.
Images Produce(const Database &database, const ProduceOptions &options) {
  CheckSpaces(database);
  std::set<std::string> spaceNames;
  for (const TokenSpace &space : database.spaces) spaceNames.insert(space.name);
  for (size_t i = 0; i < database.tokens.size(); ++i) CheckToken(database, i, spaceNames);

  // Token order within each image: plain tokens, then external ones, each in model order.
  std::vector<size_t> locals[2];
  // Counts the tokens without an external number in each image; since they are placed first, it is
  // also the LocalIndex of the first external token.
  size_t plainCount[2] = {0, 0};
  for (int external = 0; external < 2; ++external)
    for (size_t i = 0; i < database.tokens.size(); ++i) {
      const Token &token = database.tokens[i];
      if (token.externalNumber.has_value() != (external == 1)) continue;
      int image = token.phase == Phase::Pei ? 0 : 1;
      locals[image].push_back(i);
      if (locals[image].size() > MaxTokensPerImage)
        throw ModelError(TokenPath(i),
                         std::string("the ") + (image == 0 ? "PEI" : "DXE") + " image holds at most 65535 tokens");
      if (!external) ++plainCount[image];
    }

  Images images;
  const uint32_t peiCount = static_cast<uint32_t>(locals[0].size());
  images.tokenNumber.assign(database.tokens.size(), 0);
  for (int image = 0; image < 2; ++image) {
    // Global numbers start at 1 and continue from PEI into DXE: with 3 PEI tokens, the DXE token
    // at LocalIndex 2 gets 4 + 2 = 6. ImageWriter receives the same first number, so the map's
    // Token fields agree with tokenNumber.
    uint32_t first = image == 0 ? 1 : peiCount + 1;
    for (size_t local = 0; local < locals[image].size(); ++local) {
      size_t model = locals[image][local];
      uint32_t number = first + static_cast<uint32_t>(local);
      images.tokenNumber[model] = number;
      // A map entry's Token field is a u16 global token number.
      if (local >= plainCount[image] && number > 0xFFFF)
        throw ModelError(TokenPath(model), "external token number " + std::to_string(number) +
                                               " does not fit the 16-bit Token field of the external map");
    }
  }

  images.pei = ImageWriter(database, locals[0], plainCount[0], 1, options).Write(images.peiLayout);
  // Measured with the tail included, since that is what the HOB has to hold. The error names the
  // last token in the image, or the token list if the image has none.
  if (images.pei.size() > kLargestPeiImage)
    throw ModelError(locals[0].empty() ? "/tokens" : TokenPath(locals[0].back()),
                     "the PEI image of " + std::to_string(images.pei.size()) + " bytes is larger than " +
                         std::to_string(kLargestPeiImage) + ", the most a GUID HOB holds (its length is 16 bits)");
  images.dxe = ImageWriter(database, locals[1], plainCount[1], peiCount + 1, options).Write(images.dxeLayout);
  // The DXE image is stored without its zero-filled tail; the PEI image arrives expanded.
  images.dxe.resize(images.dxeLayout.imageLength);
  images.vpd = BuildVpdRegion(database, options);
  return images;
}

}  // namespace imagekit
