#include <imagekit/check.h>
#include <imagekit/reader.h>
#include <imagekit/text.h>
#include <pcdb_format/image_format.h>
#include <pcdb_format/image_view.h>
#include <pcdb_format/structural_check.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <new>
#include <optional>
#include <set>
#include <vector>

namespace imagekit {

namespace {

// An image's span in memory (the stored bytes, then for the DXE image the zero-filled tail),
// admitted by the structural check that start-up runs and read only through the format's view:
// the check proves that every table, record, string and value the reader follows lies inside it.
class CheckedImage {
 public:
  CheckedImage(std::string name, std::span<const uint8_t> stored, uint64_t span, uint32_t firstNumber,
               bool followsSkuIdList)
      : name_(std::move(name)),
        storedSize_(stored.size()),
        bytes_(Allocate(span), &std::free),
        view_(bytes_.get(), span) {
    std::copy(stored.begin(), stored.end(), bytes_.get());
    // calloc leaves the zero-filled tail and the scratch to the system's zero pages until used.
    std::unique_ptr<UINT64, decltype(&std::free)> scratch(
        static_cast<UINT64 *>(std::calloc(StructuralScratchWords(span), sizeof(UINT64))), &std::free);
    if (!scratch) throw std::bad_alloc();
    const StructuralImage image{bytes_.get(), span, firstNumber, followsSkuIdList ? TRUE : FALSE, scratch.get()};
    StructuralFault fault{};
    if (CheckImageStructure(image, &fault) != TRUE)
      Fail(fault.Offset, std::string(StructuralRuleMessage(fault.Rule)) + " [" + StructuralRuleName(fault.Rule) + "]");
  }

  uint64_t StoredSize() const { return storedSize_; }
  const ImageView &View() const { return view_; }

  [[noreturn]] void Fail(uint64_t offset, const std::string &message) const {
    throw ImageError(name_, offset, message);
  }

 private:
  static uint8_t *Allocate(uint64_t span) {
    auto *bytes = static_cast<uint8_t *>(std::calloc(std::max<uint64_t>(span, 1), 1));
    if (!bytes) throw std::bad_alloc();
    return bytes;
  }

  std::string name_;
  uint64_t storedSize_;
  std::unique_ptr<uint8_t, decltype(&std::free)> bytes_;
  ImageView view_;
};

std::vector<uint64_t> SkuIds(SkuIdListView list) {
  std::vector<uint64_t> ids(list.Count());
  for (uint64_t i = 0; i < ids.size(); ++i) ids[i] = list.IdAt(i);
  return ids;
}

Guid GuidOf(const EFI_GUID *guid) {
  Guid copy;
  std::memcpy(copy.bytes.data(), guid, GuidSize);
  return copy;
}

// A token as read from one image, before its space is known as a model space.
struct ReadToken {
  // ReadMap sets the external number and ReadOne the phase, type, storage and values; space and
  // name wait for AssignSpaces.
  Token token;
  std::optional<Guid> spaceGuid;         // external tokens
  std::optional<std::string> spaceName;  // from the NameIndex
  std::optional<std::string> tokenName;
};

class ImageReader {
 public:
  ImageReader(const CheckedImage &image, Phase phase, uint32_t firstNumber, std::span<const uint8_t> vpd)
      : image_(image),
        view_(image.View()),
        phase_(phase),
        firstNumber_(firstNumber),
        vpd_(vpd),
        budget_(std::min(view_.Span(), image.StoredSize() + TailAllowance)),
        vpdBudget_(vpd.size()) {}

  std::vector<ReadToken> Read() {
    const uint32_t count = view_.TokenCount();
    std::vector<ReadToken> tokens(count);
    ReadMap(tokens);
    uint64_t sizeEntry = 0;
    for (uint32_t local = 0; local < count; ++local) ReadOne(local, tokens[local], sizeEntry);
    if (view_.NameIndexOffset() != 0) {
      for (uint32_t local = 0; local < count; ++local) {
        tokens[local].spaceName = Name(view_.PoolPlace(view_.SpaceNameOffset({local})), "token-space name");
        tokens[local].tokenName = Name(view_.PoolPlace(view_.TokenNameOffset({local})), "token name");
      }
    }
    return tokens;
  }

 private:
  // Every value and every distinct string of a well-formed image has storage of its own inside the
  // span, and a value in the zero-filled tail is a KindData value that a RecordOffset locates, so
  // below RecordOffsetMask plus its size. Together they need at most the budget; images whose
  // tokens share storage are refused rather than read into a model many times their size.
  static constexpr uint64_t TailAllowance = uint64_t{RecordOffsetMask} + 1 + 0xFFFF;

  // Comparing before subtracting keeps the unsigned budget from wrapping. If several tokens
  // pointed at one 60,000-byte buffer and the budget were 200,000, each would charge 60,001 and
  // the fourth would fail.
  void Spend(uint64_t bytes, uint64_t offset, const char *what) {
    if (bytes > budget_)
      image_.Fail(offset,
                  std::string(what) + " at " + LowerHex(offset) + " shares storage with other values or strings");
    budget_ -= bytes;
  }

  // The check proved that the string ends inside the span.
  const std::string &Name(uint64_t offset, const char *what) {
    auto found = names_.find(offset);
    if (found != names_.end()) return found->second;
    std::string text(reinterpret_cast<const char *>(view_.At(offset)));
    Spend(text.size() + 1, offset, what);
    return names_.emplace(offset, std::move(text)).first->second;
  }

  const std::u16string &VariableName(uint32_t record) {
    const uint64_t offset = view_.PoolPlace(view_.VariableNameOffsetAt(record));
    auto found = variableNames_.find(offset);
    if (found != variableNames_.end()) return found->second;
    std::u16string text;
    for (const UINT8 *c = view_.VariableName(record); LoadU16(c) != 0; c += sizeof(char16_t))
      text.push_back(static_cast<char16_t>(LoadU16(c)));
    Spend(2 * (text.size() + 1), offset, "variable name");
    return variableNames_.emplace(offset, std::move(text)).first->second;
  }

  void ReadMap(std::vector<ReadToken> &tokens) {
    const uint32_t plain = view_.TokenCount() - view_.ExternalTokenCount();
    for (uint32_t e = 0; e < view_.ExternalTokenCount(); ++e) {
      const uint16_t token = view_.MapTokenAt(e);
      // The check proved that the Token field names a token of this image; it must be an external one.
      const uint64_t local = uint64_t{token} - firstNumber_;
      if (local < plain)
        image_.Fail(view_.MapEntryPlace(e) + MapToken,
                    "map entry names token " + std::to_string(token) + ", not an external token of this image");
      ReadToken &target = tokens[local];
      if (target.token.externalNumber)
        image_.Fail(view_.MapEntryPlace(e) + MapToken, "token " + std::to_string(token) + " has two map entries");
      target.token.externalNumber = view_.MapExternalNumberAt(e);
      target.spaceGuid = GuidOf(view_.Guid(view_.MapGuidIndexAt(e)));
    }
  }

  void ReadOne(uint32_t local, ReadToken &read, uint64_t &sizeEntry) {
    Token &token = read.token;
    const uint64_t wordOffset = view_.TokenWordPlace({local});
    const uint32_t word = view_.TokenWord({local});
    const uint32_t kind = StorageKindOf(word);
    const uint32_t width = ValueWidthOf(word);
    const uint32_t record = RecordOffsetOf(word);
    token.phase = phase_;
    if (local >= uint32_t{view_.TokenCount()} - view_.ExternalTokenCount() && !token.externalNumber) {
      image_.Fail(view_.ExternalMapOffset(),
                  "external token " + std::to_string(firstNumber_ + local) + " has no map entry");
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
    token.perSku = HasKindSku(word);
    switch (width) {
      case 0:
        token.type = ValueType::Pointer;
        break;
      case 1:
        token.type = HasBooleanMark(word) ? ValueType::Boolean : ValueType::Uint8;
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
      values = view_.SkuValuesOffset(record);
      skus = SkuIds(view_.SkuList(record));
      if (skus.empty()) image_.Fail(record + SkuRecordSkuIdListOffset, "a KindSku token's SkuIdList is empty");
    }

    // The SizeArray group, as the stored word decides it.
    const uint64_t firstEntry = sizeEntry;
    if (width == 0) {
      token.maxSize = view_.SizeEntry(firstEntry);
      sizeEntry += SizeGroupEntryCount(word, skus.size());
    }
    const uint64_t storageSize = width != 0 ? width : token.maxSize;
    const uint64_t elementSize = token.perSku ? SkuElementSize(kind & ~KindSku, storageSize) : 0;

    for (size_t i = 0; i < skus.size(); ++i) {
      SkuValue value;
      value.skuId = skus[i];
      value.bytes = ReadElement(token, static_cast<uint32_t>(values + i * elementSize), storageSize, value);
      if (width == 0 && token.storage != Storage::Vpd)
        value.bytes.resize(view_.SizeEntry(firstEntry + 1 + (token.perSku ? i : 0)));
      token.values.push_back(std::move(value));
    }
  }

  // The value's storage, `size` bytes, charged to the budget (one byte more for the value itself).
  std::vector<uint8_t> Stored(uint64_t offset, uint64_t size, const char *what) {
    Spend(size + 1, offset, what);
    const uint8_t *bytes = view_.At(offset);
    return std::vector<uint8_t>(bytes, bytes + size);
  }

  std::vector<uint8_t> ReadElement(const Token &token, uint32_t element, uint64_t size, SkuValue &value) {
    switch (token.storage) {
      case Storage::Data:
        return Stored(element, size, "value");
      case Storage::String:
        return Stored(view_.PoolPlace(view_.OffsetFieldAt(element)), size, "string buffer");
      case Storage::Vpd: {
        value.vpdOffset = view_.OffsetFieldAt(element);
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
        VariableField &field = value.variable;
        field.name = VariableName(element);
        field.vendorGuid = GuidOf(view_.VariableVendorGuid(element));
        field.fieldOffset = view_.VariableFieldOffsetAt(element);
        field.attributes = view_.VariableAttributesAt(element);
        field.readOnly = (view_.VariableAccessFlagsAt(element) & AccessReadOnly) != 0;
        const uint32_t defaultOffset = view_.VariableDefaultAt(element);
        if (token.storage == Storage::Hii) return Stored(defaultOffset, size, "HII default");
        return Stored(view_.PoolPlace(view_.OffsetFieldAt(defaultOffset)), size, "HII-string default");
      }
    }
    return {};
  }

  const CheckedImage &image_;
  const ImageView &view_;
  const Phase phase_;
  const uint32_t firstNumber_;
  std::span<const uint8_t> vpd_;
  uint64_t budget_;
  uint64_t vpdBudget_;
  std::map<uint64_t, std::string> names_;
  std::map<uint64_t, std::u16string> variableNames_;
};

// A space that holds only plain tokens has no GUID in the images. It gets a placeholder derived
// from its name alone (two FNV-1a hashes, marked as an RFC 9562 version-8 GUID), so that reading
// the same images always gives the same model; the producer never writes it.
Guid PlaceholderGuid(const std::string &name) {
  Guid guid;
  for (int half = 0; half < 2; ++half) {
    // The second start value is the first with its 32-bit halves exchanged, so the two hashes of
    // one name differ.
    uint64_t hash = half == 0 ? 0xcbf29ce484222325ull : 0x84222325cbf29ce4ull;
    for (unsigned char c : name) hash = (hash ^ c) * 0x100000001b3ull;
    for (int b = 0; b < 8; ++b) guid.bytes[half * 8 + b] = static_cast<uint8_t>(hash >> (8 * b));
  }
  // A GUID stores its third field low byte first, which puts the version nibble in byte 7; byte 8
  // carries the variant bits. A 0x3C in byte 7 becomes 0x8C.
  guid.bytes[7] = static_cast<uint8_t>((guid.bytes[7] & 0x0F) | 0x80);
  guid.bytes[8] = static_cast<uint8_t>((guid.bytes[8] & 0x3F) | 0x80);
  return guid;
}

// The fallback for a GUID that has no name in the images, or whose name another GUID has already
// claimed.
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
    // The first claim on a GUID stands and later ones are ignored. If two GUIDs claim one name,
    // the first keeps it and the second gets a name built from its GUID, so the two maps stay
    // inverses of each other.
    if (nameOfGuid.count(guid)) return;
    std::string chosen = name;
    if (guidOfName.count(chosen)) chosen = GuidSpaceName(guid);
    nameOfGuid[guid] = chosen;
    guidOfName[chosen] = guid;
  };
  // Spaces with a GUID first: an external token's name from the NameIndex names its GUID's space.
  for (const ReadToken &read : tokens)
    if (read.spaceGuid && read.spaceName) claim(*read.spaceGuid, *read.spaceName);
  // Reaches the GUIDs that no NameIndex named; for the others claim returns at once.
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
      // A plain token whose space name belongs to a GUID joins that space. This works because the
      // GUID spaces were claimed first; otherwise the name would receive a placeholder.
      if (!guidOfName.count(space)) guidOfName[space] = PlaceholderGuid(space);
    }
    if (listed.insert(space).second) database.spaces.push_back({space, guidOfName[space]});
    read.token.space = space;
    // i runs over both images, so i + 1 is the token's global number: after 20 PEI tokens, the
    // first DXE token is Token21.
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

  std::vector<ReadToken> tokens;
  uint32_t peiCount = 0;
  std::optional<CheckedImage> peiImage;
  if (!pei.empty()) {
    // The PEI image arrives expanded: its span is exactly the bytes given.
    peiImage.emplace("pei", pei, pei.size(), 1, false);
    tokens = ImageReader(*peiImage, Phase::Pei, 1, vpd).Read();
    peiCount = peiImage->View().TokenCount();
  }
  // The section holds a whole image (DxeSectionRefusal): its header lies in the stored bytes, which
  // the view here only reads.
  const ImageView section(const_cast<uint8_t *>(dxe.data()), dxe.size());
  const CheckedImage dxeImage("dxe", dxe.first(section.ImageLength()),
                              uint64_t{section.ImageLength()} + section.ZeroFillSize(), peiCount + 1, true);
  std::vector<ReadToken> dxeTokens = ImageReader(dxeImage, Phase::Dxe, peiCount + 1, vpd).Read();
  tokens.insert(tokens.end(), std::make_move_iterator(dxeTokens.begin()), std::make_move_iterator(dxeTokens.end()));

  const ImageView &dxeView = dxeImage.View();
  Database database;
  database.skuIds = SkuIds(dxeView.HeaderSkuList());
  // Start-up copies the PEI image's ActiveSkuId into the DXE image's.
  database.activeSku = peiImage ? peiImage->View().ActiveSkuId() : dxeView.ActiveSkuId();
  database.names = dxeView.NameIndexOffset() != 0 || (peiImage && peiImage->View().NameIndexOffset() != 0);
  AssignSpaces(database, tokens);
  database.tokens.reserve(tokens.size());
  for (ReadToken &read : tokens) database.tokens.push_back(std::move(read.token));
  return database;
}

}  // namespace imagekit
