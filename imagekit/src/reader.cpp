#include <imagekit/check.h>
#include <imagekit/reader.h>
#include <imagekit/text.h>
#include <pcdb_format/image_format.h>

#include <algorithm>
#include <map>
#include <optional>
#include <set>
#include <vector>

namespace imagekit {

namespace {

// An image's span: the stored bytes, then (for the DXE image) the zero-filled tail. Every read of
// image bytes passes Require, the one bounds check, written so that it cannot overflow.
class ImageView {
 public:
  ImageView(std::string name, std::span<const uint8_t> stored, uint64_t span)
      : name_(std::move(name)), stored_(stored), span_(span) {}

  const std::string &Name() const { return name_; }
  uint64_t Span() const { return span_; }
  uint64_t StoredSize() const { return stored_.size(); }

  [[noreturn]] void Fail(uint64_t offset, const std::string &message) const {
    throw ImageError(name_, offset, message);
  }

  void Require(uint64_t offset, uint64_t length, const std::string &what) const {
    if (length > span_ || offset > span_ - length)
      Fail(offset, what + " (" + std::to_string(length) + " bytes at " + LowerHex(offset) +
                       ") lies outside the image's " + std::to_string(span_) + " bytes");
  }

  uint64_t Number(uint64_t offset, unsigned width, const std::string &what) const {
    Require(offset, width, what);
    uint64_t value = 0;
    for (unsigned i = 0; i < width; ++i) value |= uint64_t{ByteAt(offset + i)} << (8 * i);
    return value;
  }
  uint16_t U16(uint64_t offset, const std::string &what) const {
    return static_cast<uint16_t>(Number(offset, 2, what));
  }
  uint32_t U32(uint64_t offset, const std::string &what) const {
    return static_cast<uint32_t>(Number(offset, 4, what));
  }
  uint64_t U64(uint64_t offset, const std::string &what) const { return Number(offset, 8, what); }

  std::vector<uint8_t> Bytes(uint64_t offset, uint64_t length, const std::string &what) const {
    Require(offset, length, what);
    std::vector<uint8_t> bytes(length);
    for (uint64_t i = 0; i < length; ++i) bytes[i] = ByteAt(offset + i);
    return bytes;
  }

  Guid GuidAt(uint64_t offset, const std::string &what) const {
    Guid guid;
    std::vector<uint8_t> bytes = Bytes(offset, GuidSize, what);
    std::copy(bytes.begin(), bytes.end(), guid.bytes.begin());
    return guid;
  }

  std::string Ascii(uint64_t offset, const std::string &what) const {
    std::string text;
    for (uint64_t at = offset;; ++at) {
      if (at >= span_) Fail(offset, what + " at " + LowerHex(offset) + " has no NUL before the image's end");
      uint8_t c = ByteAt(at);
      if (c == 0) return text;
      text.push_back(static_cast<char>(c));
    }
  }

  std::u16string Utf16(uint64_t offset, const std::string &what) const {
    std::u16string text;
    for (uint64_t at = offset;; at += 2) {
      if (at >= span_ || span_ - at < 2)
        Fail(offset, what + " at " + LowerHex(offset) + " has no NUL before the image's end");
      char16_t c = static_cast<char16_t>(ByteAt(at) | ByteAt(at + 1) << 8);
      if (c == 0) return text;
      text.push_back(c);
    }
  }

 private:
  // Only after Require: bytes past the stored ones are the zero-filled tail.
  uint8_t ByteAt(uint64_t offset) const { return offset < stored_.size() ? stored_[offset] : 0; }

  std::string name_;
  std::span<const uint8_t> stored_;
  uint64_t span_;
};

struct Header {
  uint64_t activeSku = 0;
  uint32_t tokenWordArray = 0, externalMap = 0, guidArray = 0, stringPool = 0, sizeArray = 0, skuIdList = 0,
           nameIndex = 0;
  uint16_t tokenCount = 0, externalTokenCount = 0, guidCount = 0;
};

Header ReadHeader(const ImageView &image) {
  Header header;
  header.activeSku = image.U64(HeaderActiveSkuId, "ActiveSkuId");
  header.tokenWordArray = image.U32(HeaderTokenWordArrayOffset, "TokenWordArrayOffset");
  header.externalMap = image.U32(HeaderExternalMapOffset, "ExternalMapOffset");
  header.guidArray = image.U32(HeaderGuidArrayOffset, "GuidArrayOffset");
  header.stringPool = image.U32(HeaderStringPoolOffset, "StringPoolOffset");
  header.sizeArray = image.U32(HeaderSizeArrayOffset, "SizeArrayOffset");
  header.skuIdList = image.U32(HeaderSkuIdListOffset, "SkuIdListOffset");
  header.nameIndex = image.U32(HeaderNameIndexOffset, "NameIndexOffset");
  header.tokenCount = image.U16(HeaderTokenCount, "TokenCount");
  header.externalTokenCount = image.U16(HeaderExternalTokenCount, "ExternalTokenCount");
  header.guidCount = image.U16(HeaderGuidCount, "GuidCount");
  if (header.externalTokenCount > header.tokenCount)
    image.Fail(HeaderExternalTokenCount, "ExternalTokenCount " + std::to_string(header.externalTokenCount) +
                                             " exceeds TokenCount " + std::to_string(header.tokenCount));
  return header;
}

// A SkuIdList: u64 count, then that many ids; the count is checked against the span before it
// sizes anything.
std::vector<uint64_t> ReadSkuIdList(const ImageView &image, uint64_t offset, const std::string &what) {
  uint64_t count = image.U64(offset, what + " count");
  if (count > image.Span() / SkuIdSize)
    image.Fail(offset, what + " count " + std::to_string(count) + " cannot fit the image");
  image.Require(offset + SkuIdListCountSize, count * SkuIdSize, what);
  std::vector<uint64_t> ids(count);
  for (uint64_t i = 0; i < count; ++i) ids[i] = image.U64(offset + SkuIdListCountSize + i * SkuIdSize, what);
  return ids;
}

// A token as read from one image, before its space is known as a model space.
struct ReadToken {
  Token token;
  std::optional<Guid> spaceGuid;         // external tokens
  std::optional<std::string> spaceName;  // from the NameIndex
  std::optional<std::string> tokenName;
};

class ImageReader {
 public:
  ImageReader(const ImageView &image, Phase phase, uint32_t firstNumber, std::span<const uint8_t> vpd)
      : image_(image),
        phase_(phase),
        firstNumber_(firstNumber),
        vpd_(vpd),
        budget_(std::min(image.Span(), image.StoredSize() + TailAllowance)),
        vpdBudget_(vpd.size()) {}

  std::vector<ReadToken> Read() {
    header_ = ReadHeader(image_);
    const uint32_t count = header_.tokenCount;
    image_.Require(header_.tokenWordArray, uint64_t{TokenWordSize} * count, "TokenWordArray");
    image_.Require(header_.externalMap, uint64_t{ExternalMapEntrySize} * header_.externalTokenCount, "ExternalMap");
    image_.Require(header_.guidArray, uint64_t{GuidSize} * header_.guidCount, "GuidArray");
    if (header_.nameIndex != 0) image_.Require(header_.nameIndex, uint64_t{NameIndexEntrySize} * count, "NameIndex");
    for (uint32_t g = 0; g < header_.guidCount; ++g)
      guids_.push_back(image_.GuidAt(header_.guidArray + g * GuidSize, "GuidArray entry"));

    std::vector<ReadToken> tokens(count);
    ReadMap(tokens);
    uint64_t sizeEntry = 0;
    for (uint32_t local = 0; local < count; ++local) ReadOne(local, tokens[local], sizeEntry);
    if (header_.nameIndex != 0) {
      for (uint32_t local = 0; local < count; ++local) {
        uint64_t entry = header_.nameIndex + uint64_t{local} * NameIndexEntrySize;
        tokens[local].spaceName =
            Name(PoolOffset(image_.U32(entry + NameSpaceNameOffset, "SpaceNameOffset")), "token-space name");
        tokens[local].tokenName =
            Name(PoolOffset(image_.U32(entry + NameTokenNameOffset, "TokenNameOffset")), "token name");
      }
    }
    return tokens;
  }

  const Header &HeaderFields() const { return header_; }

 private:
  // Every value and every distinct string of a well-formed image has storage of its own inside the
  // span, and a value in the zero-filled tail is a KindData value that a RecordOffset locates, so
  // below RecordOffsetMask plus its size. Together they need at most the budget; images whose
  // tokens share storage are refused rather than read into a model many times their size.
  static constexpr uint64_t TailAllowance = uint64_t{RecordOffsetMask} + 1 + 0xFFFF;

  void Spend(uint64_t bytes, uint64_t offset, const char *what) {
    if (bytes > budget_)
      image_.Fail(offset,
                  std::string(what) + " at " + LowerHex(offset) + " shares storage with other values or strings");
    budget_ -= bytes;
  }

  const std::string &Name(uint64_t offset, const char *what) {
    auto found = names_.find(offset);
    if (found != names_.end()) return found->second;
    std::string text = image_.Ascii(offset, what);
    Spend(text.size() + 1, offset, what);
    return names_.emplace(offset, std::move(text)).first->second;
  }

  const std::u16string &VariableName(uint64_t offset) {
    auto found = variableNames_.find(offset);
    if (found != variableNames_.end()) return found->second;
    std::u16string text = image_.Utf16(offset, "variable name");
    Spend(2 * (text.size() + 1), offset, "variable name");
    return variableNames_.emplace(offset, std::move(text)).first->second;
  }

  uint64_t PoolOffset(uint32_t offset) const { return uint64_t{header_.stringPool} + offset; }

  const Guid &GuidAtIndex(uint16_t index, uint64_t fieldOffset) const {
    if (index >= guids_.size())
      image_.Fail(fieldOffset,
                  "GuidIndex " + std::to_string(index) + " is not below GuidCount " + std::to_string(guids_.size()));
    return guids_[index];
  }

  void ReadMap(std::vector<ReadToken> &tokens) {
    const uint32_t plain = header_.tokenCount - header_.externalTokenCount;
    for (uint32_t e = 0; e < header_.externalTokenCount; ++e) {
      uint64_t entry = header_.externalMap + uint64_t{e} * ExternalMapEntrySize;
      uint32_t number = image_.U32(entry + MapExternalNumber, "ExternalNumber");
      uint16_t token = image_.U16(entry + MapToken, "map Token");
      uint16_t guidIndex = image_.U16(entry + MapGuidIndex, "map GuidIndex");
      // The Token field is a global number; it must name one of this image's external tokens.
      uint64_t local = uint64_t{token} - firstNumber_;
      if (token < firstNumber_ || local < plain || local >= header_.tokenCount)
        image_.Fail(entry + MapToken,
                    "map entry names token " + std::to_string(token) + ", not an external token of this image");
      ReadToken &target = tokens[local];
      if (target.token.externalNumber)
        image_.Fail(entry + MapToken, "token " + std::to_string(token) + " has two map entries");
      target.token.externalNumber = number;
      target.spaceGuid = GuidAtIndex(guidIndex, entry + MapGuidIndex);
    }
  }

  void ReadOne(uint32_t local, ReadToken &read, uint64_t &sizeEntry) {
    Token &token = read.token;
    const uint64_t wordOffset = header_.tokenWordArray + uint64_t{local} * TokenWordSize;
    const uint32_t word = image_.U32(wordOffset, "TokenWord");
    const uint32_t kind = StorageKindOf(word);
    const uint32_t width = ValueWidthOf(word);
    const uint32_t record = RecordOffsetOf(word);
    token.phase = phase_;
    if (local >= uint32_t{header_.tokenCount} - header_.externalTokenCount && !token.externalNumber) {
      image_.Fail(header_.externalMap, "external token " + std::to_string(firstNumber_ + local) + " has no map entry");
    }

    switch (kind & ~KindSku) {
      case KindData:
        token.storage = Storage::Data;
        break;
      case KindString:
        token.storage = Storage::String;
        break;
      case KindVpd:
        token.storage = Storage::Vpd;
        break;
      case KindHii:
        token.storage = Storage::Hii;
        break;
      case KindHiiString:
        token.storage = Storage::HiiString;
        break;
      default:
        image_.Fail(wordOffset, "TokenWord " + LowerHex(word) + " has the unknown StorageKind " + LowerHex(kind));
    }
    token.perSku = (kind & KindSku) != 0;
    switch (width) {
      case 0:
        token.type = ValueType::Pointer;
        break;
      case 1:
        token.type = (word & BooleanMarkBit) ? ValueType::Boolean : ValueType::Uint8;
        break;
      case 2:
        token.type = ValueType::Uint16;
        break;
      case 4:
        token.type = ValueType::Uint32;
        break;
      case 8:
        token.type = ValueType::Uint64;
        break;
      default:
        image_.Fail(wordOffset, "TokenWord " + LowerHex(word) + " has the ValueWidth " + std::to_string(width));
    }
    if (token.storage == Storage::String && width != 0)
      image_.Fail(wordOffset, "a KindString token must be a VOID* token");

    // The SKU ids of the values; a KindSku token's elements start at ValuesOffset.
    std::vector<uint64_t> skus{0};
    uint64_t values = record;
    if (token.perSku) {
      image_.Require(record, SkuRecordSize, "SkuRecord");
      values = image_.U32(record + SkuRecordValuesOffset, "ValuesOffset");
      skus = ReadSkuIdList(image_, image_.U32(record + SkuRecordSkuIdListOffset, "SkuIdListOffset"), "token SkuIdList");
      if (skus.empty()) image_.Fail(record + SkuRecordSkuIdListOffset, "a KindSku token's SkuIdList is empty");
    }

    // The SizeArray group, as the stored word decides it.
    const uint64_t firstEntry = sizeEntry;
    if (width == 0) {
      uint64_t group = (kind & KindVpd) ? 2 : token.perSku ? 1 + skus.size() : 2;
      image_.Require(header_.sizeArray + firstEntry * SizeEntrySize, group * SizeEntrySize, "SizeArray group");
      token.maxSize = image_.U16(header_.sizeArray + firstEntry * SizeEntrySize, "maximum size");
      sizeEntry += group;
    }
    const uint64_t storageSize = width != 0 ? width : token.maxSize;
    uint64_t elementSize = 0;
    if (token.perSku) {
      elementSize = token.storage == Storage::Data                                         ? storageSize
                    : token.storage == Storage::Hii || token.storage == Storage::HiiString ? VariableRecordSize
                                                                                           : 4;
      image_.Require(values, elementSize * skus.size(), "per-SKU value area");
    }

    for (size_t i = 0; i < skus.size(); ++i) {
      SkuValue value;
      value.skuId = skus[i];
      value.bytes = ReadElement(token, values + i * elementSize, storageSize, value);
      if (width == 0 && token.storage != Storage::Vpd) {
        uint64_t at = header_.sizeArray + (firstEntry + 1 + (token.perSku ? i : 0)) * SizeEntrySize;
        uint16_t current = image_.U16(at, "current size");
        if (current > token.maxSize)
          image_.Fail(
              at, "current size " + std::to_string(current) + " exceeds the maximum " + std::to_string(token.maxSize));
        value.bytes.resize(current);
      }
      token.values.push_back(std::move(value));
    }
  }

  // The value's storage, `size` bytes, charged to the budget (one byte more for the value itself).
  std::vector<uint8_t> Stored(uint64_t offset, uint64_t size, const char *what) {
    image_.Require(offset, size, what);
    Spend(size + 1, offset, what);
    return image_.Bytes(offset, size, what);
  }

  std::vector<uint8_t> ReadElement(const Token &token, uint64_t element, uint64_t size, SkuValue &value) {
    switch (token.storage) {
      case Storage::Data:
        return Stored(element, size, "value");
      case Storage::String:
        return Stored(PoolOffset(image_.U32(element, "string-pool offset")), size, "string buffer");
      case Storage::Vpd: {
        value.vpdOffset = image_.U32(element, "VPD offset");
        Spend(1, element, "VPD offset");
        if (vpd_.empty()) return std::vector<uint8_t>(token.type == ValueType::Pointer ? 0 : size, 0);
        if (size > vpd_.size() || value.vpdOffset > vpd_.size() - size)
          throw ImageError("vpd", value.vpdOffset,
                           "a VPD value of " + std::to_string(size) + " bytes at " + LowerHex(value.vpdOffset) +
                               " lies outside the VPD region's " + std::to_string(vpd_.size()) + " bytes");
        if (size > vpdBudget_)
          throw ImageError("vpd", value.vpdOffset,
                           "the VPD value at " + LowerHex(value.vpdOffset) + " overlaps other VPD values");
        vpdBudget_ -= size;
        return std::vector<uint8_t>(vpd_.begin() + value.vpdOffset, vpd_.begin() + value.vpdOffset + size);
      }
      case Storage::Hii:
      case Storage::HiiString: {
        image_.Require(element, VariableRecordSize, "VariableRecord");
        VariableField &field = value.variable;
        field.name = VariableName(PoolOffset(image_.U32(element + VariableNameOffset, "NameOffset")));
        field.vendorGuid =
            GuidAtIndex(image_.U16(element + VariableGuidIndex, "GuidIndex"), element + VariableGuidIndex);
        field.fieldOffset = image_.U16(element + VariableFieldOffset, "FieldOffset");
        field.attributes = image_.U32(element + VariableAttributes, "Attributes");
        field.readOnly = (image_.U16(element + VariableAccessFlags, "AccessFlags") & AccessReadOnly) != 0;
        uint32_t defaultOffset = image_.U32(element + VariableDefaultOffset, "DefaultOffset");
        if (token.storage == Storage::Hii) return Stored(defaultOffset, size, "HII default");
        return Stored(PoolOffset(image_.U32(defaultOffset, "HII-string default offset")), size, "HII-string default");
      }
    }
    return {};
  }

  const ImageView &image_;
  const Phase phase_;
  const uint32_t firstNumber_;
  std::span<const uint8_t> vpd_;
  uint64_t budget_;
  uint64_t vpdBudget_;
  std::map<uint64_t, std::string> names_;
  std::map<uint64_t, std::u16string> variableNames_;
  Header header_;
  std::vector<Guid> guids_;
};

// A space that holds only plain tokens has no GUID in the images. It gets a placeholder derived
// from its name alone (two FNV-1a hashes, marked as an RFC 9562 version-8 GUID), so that reading
// the same images always gives the same model; the producer never writes it.
Guid PlaceholderGuid(const std::string &name) {
  Guid guid;
  for (int half = 0; half < 2; ++half) {
    uint64_t hash = half == 0 ? 0xcbf29ce484222325ull : 0x84222325cbf29ce4ull;
    for (unsigned char c : name) hash = (hash ^ c) * 0x100000001b3ull;
    for (int b = 0; b < 8; ++b) guid.bytes[half * 8 + b] = static_cast<uint8_t>(hash >> (8 * b));
  }
  guid.bytes[7] = static_cast<uint8_t>((guid.bytes[7] & 0x0F) | 0x80);
  guid.bytes[8] = static_cast<uint8_t>((guid.bytes[8] & 0x3F) | 0x80);
  return guid;
}

std::string GuidSpaceName(const Guid &guid) {
  std::string name = "Space_" + guid.str();
  std::replace(name.begin(), name.end(), '-', '_');
  return name;
}

// Gives every token its model space and name, and builds Database::spaces in order of first use.
void AssignSpaces(Database &database, std::vector<ReadToken> &tokens) {
  std::map<Guid, std::string> nameOfGuid;
  std::map<std::string, Guid> guidOfName;
  auto claim = [&](const Guid &guid, const std::string &name) {
    if (nameOfGuid.count(guid)) return;
    std::string chosen = name;
    if (guidOfName.count(chosen)) chosen = GuidSpaceName(guid);
    nameOfGuid[guid] = chosen;
    guidOfName[chosen] = guid;
  };
  // Spaces with a GUID first: an external token's name from the NameIndex names its GUID's space.
  for (const ReadToken &read : tokens)
    if (read.spaceGuid && read.spaceName) claim(*read.spaceGuid, *read.spaceName);
  for (const ReadToken &read : tokens)
    if (read.spaceGuid) claim(*read.spaceGuid, GuidSpaceName(*read.spaceGuid));

  std::set<std::string> listed;
  for (size_t i = 0; i < tokens.size(); ++i) {
    ReadToken &read = tokens[i];
    std::string space;
    if (read.spaceGuid) {
      space = nameOfGuid[*read.spaceGuid];
    } else {
      space = read.spaceName.value_or("PlainTokens");
      if (!guidOfName.count(space)) guidOfName[space] = PlaceholderGuid(space);
    }
    if (listed.insert(space).second) database.spaces.push_back({space, guidOfName[space]});
    read.token.space = space;
    read.token.name = read.tokenName.value_or("Token" + std::to_string(i + 1));
  }
}

}  // namespace

Database ReadImages(std::span<const uint8_t> pei, std::span<const uint8_t> dxe, std::span<const uint8_t> vpd) {
  // The section's verdict is start-up's own.
  if (std::optional<Finding> refusal = DxeSectionRefusal(dxe))
    throw ImageError("dxe", refusal->offset,
                     std::string(refusal->rule->message) +
                         (refusal->detail.empty() ? "" : " (" + refusal->detail + ")") + " [" + refusal->rule->name +
                         "]");
  ImageView storedDxe("dxe", dxe, dxe.size());
  const uint32_t imageLength = storedDxe.U32(HeaderImageLength, "ImageLength");
  const uint32_t zeroFill = storedDxe.U32(HeaderZeroFillSize, "ZeroFillSize");
  ImageView dxeImage("dxe", dxe.first(imageLength), uint64_t{imageLength} + zeroFill);

  if (!pei.empty() && pei.size() < ImageHeaderSize)
    throw ImageError("pei", 0, "the PEI image is shorter than its 72-byte header");
  // The PEI image arrives expanded: its span is exactly the bytes given.
  ImageView peiImage("pei", pei, pei.size());

  std::vector<ReadToken> tokens;
  uint32_t peiCount = 0;
  std::optional<Header> peiHeader;
  if (!pei.empty()) {
    ImageReader reader(peiImage, Phase::Pei, 1, vpd);
    tokens = reader.Read();
    peiHeader = reader.HeaderFields();
    peiCount = peiHeader->tokenCount;
  }
  ImageReader dxeReader(dxeImage, Phase::Dxe, peiCount + 1, vpd);
  std::vector<ReadToken> dxeTokens = dxeReader.Read();
  const Header &dxeHeader = dxeReader.HeaderFields();
  tokens.insert(tokens.end(), std::make_move_iterator(dxeTokens.begin()), std::make_move_iterator(dxeTokens.end()));

  Database database;
  database.skuIds = ReadSkuIdList(dxeImage, dxeHeader.skuIdList, "SkuIdList");
  // Start-up copies the PEI image's ActiveSkuId into the DXE image's.
  database.activeSku = peiHeader ? peiHeader->activeSku : dxeHeader.activeSku;
  database.names = dxeHeader.nameIndex != 0 || (peiHeader && peiHeader->nameIndex != 0);
  AssignSpaces(database, tokens);
  database.tokens.reserve(tokens.size());
  for (ReadToken &read : tokens) database.tokens.push_back(std::move(read.token));
  return database;
}

}  // namespace imagekit
