/*
 * Works out, straight from the bytes of a PEI and a DXE token database image, the answers expected
 * from token lookups, size and name queries, walks and variable writes. Tokens are numbered from
 * 1, the PEI image's first and the DXE image's after them; a GUID and number pair is first mapped
 * to such a number. The token's stored word then gives its kind, width and offset, and SKU
 * selection turns it into a plain word before a value is located. Token counts are read at
 * construction and other fields on each query, so both images must stay in place. Offsets are
 * followed without bounds checks, which requires well-formed images.
 */
#include "differential_evaluator.h"

#include <algorithm>
#include <cstring>

namespace differential {

namespace {

// Header fields and record layouts, written out here rather than taken from the driver, so that
// the evaluator shares nothing with the code it checks.
constexpr size_t kActiveSku = 0x18, kTokenWords = 0x24, kMap = 0x28, kGuids = 0x2C, kPool = 0x30, kSizes = 0x34,
                 kNameIndex = 0x3C, kTokenCount = 0x40, kExternalCount = 0x42, kGuidCount = 0x44;
// The kind is the top four bits of a token word. The SKU flag is a bit added to another kind, so
// 0x2 is data per SKU and 0x6 is VPD per SKU.
constexpr uint32_t kData = 0x0, kString = 0x1, kSkuFlag = 0x2, kVpd = 0x4, kHii = 0x8, kHiiString = 0x9;

// Reading byte by byte gives little-endian values at any alignment: bytes 34 12 yield 0x1234.
uint16_t U16(const uint8_t *p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t U32(const uint8_t *p) { return U16(p) | (static_cast<uint32_t>(U16(p + 2)) << 16); }
uint64_t U64(const uint8_t *p) { return U32(p) | (static_cast<uint64_t>(U32(p + 4)) << 32); }

uint32_t KindOf(uint32_t word) { return word >> 28; }
uint32_t WidthOf(uint32_t word) { return (word >> 24) & 0xF; }
// The mask leaves out bit 20, which marks a boolean. Word 0x01100040 therefore has width 1 and
// offset 0x40, not 0x100040.
uint32_t OffsetOf(uint32_t word) { return word & 0x00EFFFFFu; }
// Accepts just the five kinds without a SKU flag. Other combinations, such as 0x5, have no value
// to read.
bool ValueKind(uint32_t kind) {
  return kind == kData || kind == kString || kind == kVpd || kind == kHii || kind == kHiiString;
}
bool HiiKind(uint32_t kind) { return kind == kHii || kind == kHiiString; }

bool SameBytes16(const void *a, const void *b) { return std::memcmp(a, b, 16) == 0; }

// A NULL GUID compares as the all-zero GUID.
bool GuidEquals(const uint8_t *entry, const EFI_GUID *guid) {
  static const uint8_t kZero[16] = {};
  return SameBytes16(entry, guid != nullptr ? static_cast<const void *>(guid) : kZero);
}

std::u16string Utf16At(const uint8_t *p) {
  std::u16string text;
  // Units are read through U16, so a name at an odd address works. Only a zero unit ends the loop.
  for (uint16_t unit = U16(p); unit != 0; p += 2, unit = U16(p)) text.push_back(static_cast<char16_t>(unit));
  return text;
}

// Width 0 marks a pointer token, whose size lives in the SizeArray. Bit 20 matters at width 1
// alone, where it separates BOOL from UINT8.
EFI_PCD_TYPE PcdTypeOf(uint32_t word) {
  switch (WidthOf(word)) {
    case 0:
      return EFI_PCD_TYPE_PTR;
    case 1:
      return (word & 0x00100000u) != 0 ? EFI_PCD_TYPE_BOOL : EFI_PCD_TYPE_8;
    case 2:
      return EFI_PCD_TYPE_16;
    case 4:
      return EFI_PCD_TYPE_32;
    case 8:
      return EFI_PCD_TYPE_64;
    default:
      return EFI_PCD_TYPE_8;
  }
}

}  // namespace

// Keeps pointers to the images rather than copies, so the caller must keep both alive; GUID and
// value pointers handed out later lead into them too.
LiteralEvaluator::LiteralEvaluator(const uint8_t *pei, const uint8_t *dxe, uint32_t vpdBase)
    : pei_{pei, true},
      dxe_{dxe, false},
      peiTokens_(U16(pei + kTokenCount)),
      dxeTokens_(U16(dxe + kTokenCount)),
      vpdBase_(vpdBase) {}

// ---- token addressing and the SizeArray ----

uint32_t LiteralEvaluator::WordAt(const Image &image, UINTN localIndex) const {
  return U32(image.base + U32(image.base + kTokenWords) + 4 * localIndex);
}

uint32_t LiteralEvaluator::StoredWord(UINTN token) const { return WordAt(ImageOf(InPei(token)), LocalIndex(token)); }

// Tokens with an external number take the last numbers of each image. With 5 PEI tokens, 2 of them
// external, and 4 DXE tokens, 1 external, the plain ones are 1 to 3 and 6 to 8.
bool LiteralEvaluator::IsPlain(UINTN token) const {
  const UINTN peiPlain = peiTokens_ - U16(pei_.base + kExternalCount);
  const UINTN dxePlain = dxeTokens_ - U16(dxe_.base + kExternalCount);
  return (token >= 1 && token <= peiPlain) || (token > peiTokens_ && token <= peiTokens_ + dxePlain);
}

// Valid only for a word with the SKU flag, whose offset leads to a record of two 32-bit offsets:
// the values, then this list. The list is a 64-bit count followed by 64-bit SKU ids.
const uint8_t *LiteralEvaluator::SkuList(const Image &image, UINTN localIndex) const {
  const uint8_t *record = image.base + OffsetOf(WordAt(image, localIndex));
  return image.base + U32(record + 4);
}

// The group sizes of every earlier token of the image, summed afresh.
UINTN LiteralEvaluator::FirstSizeEntry(const Image &image, UINTN localIndex) const {
  UINTN first = 0;
  for (UINTN earlier = 0; earlier < localIndex; ++earlier) {
    const uint32_t word = WordAt(image, earlier);
    // Fixed-width tokens own no entries. A pointer token has its maximum and one current size, or
    // one current size per listed SKU; VPD is tested first and takes two even with SKUs. After a
    // plain pointer token, one with 3 SKUs and a UINT16, the next group starts at 2 + 4 + 0 = 6.
    if (WidthOf(word) != 0) continue;
    if ((KindOf(word) & kVpd) != 0)
      first += 2;
    else if ((KindOf(word) & kSkuFlag) != 0)
      first += 1 + static_cast<UINTN>(U64(SkuList(image, earlier)));
    else
      first += 2;
  }
  return first;
}

uint16_t LiteralEvaluator::SizeEntry(const Image &image, UINTN entry) const {
  return U16(image.base + U32(image.base + kSizes) + 2 * entry);
}

// Meaningful for pointer tokens only: a fixed-width token has no group, and the entry read would
// belong to a later token.
UINTN LiteralEvaluator::MaximumSize(UINTN token) const {
  const Image &image = ImageOf(InPei(token));
  return SizeEntry(image, FirstSizeEntry(image, LocalIndex(token)));
}

// A VPD token's current size is its maximum entry. For a group starting at 2 with SKUs 0, 3, 5 and
// SKU 5 active, the result is 2 + 1 + 2 = 5.
UINTN LiteralEvaluator::CurrentSizeEntry(UINTN token) const {
  const Image &image = ImageOf(InPei(token));
  const UINTN localIndex = LocalIndex(token);
  const uint32_t word = WordAt(image, localIndex);
  const UINTN first = FirstSizeEntry(image, localIndex);
  if ((KindOf(word) & kVpd) != 0) return first;
  if ((KindOf(word) & kSkuFlag) == 0) return first + 1;
  // The active SKU's position, or the SKU listed first.
  const uint8_t *list = SkuList(image, localIndex);
  // The DXE image holds the active SKU for tokens of both images.
  const uint64_t active = U64(dxe_.base + kActiveSku);
  for (uint64_t i = 0; i < U64(list); ++i)
    if (U64(list + 8 + 8 * i) == active) return first + 1 + static_cast<UINTN>(i);
  // An unlisted SKU takes the first listed entry here, whereas ResolveTokenWord looks for SKU 0
  // instead.
  return first + 1;
}

UINTN LiteralEvaluator::TokenValueSize(UINTN token) const {
  const uint32_t word = StoredWord(token);
  if (WidthOf(word) != 0) return WidthOf(word);
  return SizeEntry(ImageOf(InPei(token)), CurrentSizeEntry(token));
}

// ---- SKU selection ----

uint32_t LiteralEvaluator::ResolveTokenWord(UINTN token) const {
  const Image &image = ImageOf(InPei(token));
  const uint32_t word = StoredWord(token);
  const uint32_t kind = KindOf(word);
  // A result of 0 means that the token has no readable value, and callers test for it.
  if ((kind & kSkuFlag) == 0) return ValueKind(kind) ? word : 0;
  const uint32_t plain = kind & ~kSkuFlag;
  // Pointer values of the different SKUs lie one maximum size apart, whatever their current sizes
  // are.
  const UINTN elementSize = WidthOf(word) != 0 ? WidthOf(word) : MaximumSize(token);
  const uint8_t *record = image.base + OffsetOf(word);
  const uint32_t values = U32(record);
  const uint8_t *list = image.base + U32(record + 4);
  const uint64_t count = U64(list);
  // The active SKU is tried first, then SKU 0. The second loop runs only if the first found
  // nothing, and a list with neither leaves the token without a value.
  std::optional<uint64_t> position;
  for (uint64_t i = 0; i < count && !position; ++i)
    if (U64(list + 8 + 8 * i) == U64(dxe_.base + kActiveSku)) position = i;
  for (uint64_t i = 0; i < count && !position; ++i)
    if (U64(list + 8 + 8 * i) == 0) position = i;
  if (!position || !ValueKind(plain)) return 0;
  // Data is stored in place, string and VPD values are 4-byte offsets, and HII values are 20-byte
  // variable records.
  const uint64_t size = plain == kData ? elementSize : (plain == kString || plain == kVpd) ? 4 : 20;
  const uint64_t offset = values + *position * size;
  // An offset outside the mask would spill into the width, kind or boolean bits of the word built
  // below.
  if ((offset & ~uint64_t{0x00EFFFFF}) != 0) return 0;
  // Keeps width and boolean mark but drops the SKU flag. For word 0x22000100 with values at 0x200
  // and position 2, the offset is 0x200 + 2 * 2 and the result 0x02000204.
  return (plain << 28) | (word & 0x0F100000u) | static_cast<uint32_t>(offset);
}

// ---- GUIDs and the ExternalMap ----

std::optional<UINTN> LiteralEvaluator::FindGuid(const Image &image, const EFI_GUID *guid) const {
  for (UINTN i = 0; i < U16(image.base + kGuidCount); ++i)
    if (GuidEquals(GuidAt(image, i), guid)) return i;
  return std::nullopt;
}

const uint8_t *LiteralEvaluator::GuidAt(const Image &image, UINTN index) const {
  return image.base + U32(image.base + kGuids) + 16 * index;
}

UINTN LiteralEvaluator::EntryCount(const Image &image) const { return U16(image.base + kExternalCount); }

// A map entry takes 8 bytes: a 32-bit external number, a 16-bit token number and a 16-bit index
// into the same image's GUID table.
uint32_t LiteralEvaluator::EntryNumber(const Image &image, UINTN entry) const {
  return U32(image.base + U32(image.base + kMap) + 8 * entry);
}
uint16_t LiteralEvaluator::EntryToken(const Image &image, UINTN entry) const {
  return U16(image.base + U32(image.base + kMap) + 8 * entry + 4);
}
uint16_t LiteralEvaluator::EntryGuidIndex(const Image &image, UINTN entry) const {
  return U16(image.base + U32(image.base + kMap) + 8 * entry + 6);
}

// The first matching entry wins, so a later duplicate of a pair is hidden. The number is compared
// at full width.
std::optional<UINTN> LiteralEvaluator::FindPair(const Image &image, UINTN guidIndex, UINTN number) const {
  for (UINTN e = 0; e < EntryCount(image); ++e)
    if (EntryGuidIndex(image, e) == guidIndex && EntryNumber(image, e) == number) return e;
  return std::nullopt;
}

UINTN LiteralEvaluator::MapExternalToken(const EFI_GUID *guid, UINTN number) const {
  // Lookups use the low 32 bits only, so 0x100000005 finds pair number 5 here, while GetInfo and
  // NextExternal compare the whole number and do not.
  const uint32_t low = static_cast<uint32_t>(number);
  for (const Image *image : {&pei_, &dxe_}) {
    if (image == &pei_ && peiTokens_ == 0) continue;
    const std::optional<UINTN> g = FindGuid(*image, guid);
    if (!g) continue;
    if (const std::optional<UINTN> e = FindPair(*image, *g, low)) return EntryToken(*image, *e);
  }
  // No token has number 0, so the range checks in DirectGetPtr and DirectGetSize turn a failed
  // mapping into nullptr or 0.
  return 0;
}

// ---- value reads ----

const uint8_t *LiteralEvaluator::ValuePlace(UINTN token, uint32_t word) const {
  return ImageOf(InPei(token)).base + OffsetOf(word);
}

const void *LiteralEvaluator::DirectGetPtr(UINTN token) const {
  if (token < 1 || token > TokenTotal()) return nullptr;
  const uint32_t word = ResolveTokenWord(token);
  if (word == 0) return nullptr;
  const uint8_t *base = ImageOf(InPei(token)).base;
  const uint8_t *pool = base + U32(base + kPool);
  const uint8_t *place = ValuePlace(token, word);
  switch (KindOf(word)) {
    case kData:
      return place;
    case kString:
      return pool + U32(place);
    case kVpd:
      // The sum is cut to 32 bits before it becomes an address: base 0xFFFFF000 plus offset 0x2000
      // gives 0x1000.
      return reinterpret_cast<const void *>(static_cast<uintptr_t>(static_cast<uint32_t>(vpdBase_ + U32(place))));
    case kHii:
      // This is the default held in the image, not what the variable store currently contains.
      return base + U32(place + 4);
    case kHiiString:
      // Takes one step more than plain HII: the default's place holds a string pool offset, not
      // the text.
      return pool + U32(base + U32(place + 4));
    default:
      return nullptr;
  }
}

const void *LiteralEvaluator::GetPtr(const EFI_GUID *guid, UINTN number) const {
  return DirectGetPtr(MapExternalToken(guid, number));
}

UINTN LiteralEvaluator::DirectGetSize(UINTN token) const {
  return token >= 1 && token <= TokenTotal() ? TokenValueSize(token) : 0;
}

UINTN LiteralEvaluator::GetSize(const EFI_GUID *guid, UINTN number) const {
  return DirectGetSize(MapExternalToken(guid, number));
}

// ---- information ----

std::optional<std::string> LiteralEvaluator::Name(const Image &image, UINTN token, bool spaceOnly) const {
  const uint32_t nameIndex = U32(image.base + kNameIndex);
  if (nameIndex == 0) return std::nullopt;
  // The name index follows the image's own token order, so DXE tokens first lose the PEI count.
  // Each 8-byte entry holds the pool offsets of the space name and the token name.
  const UINTN localIndex = image.inPei ? token - 1 : token - 1 - peiTokens_;
  const uint8_t *entry = image.base + nameIndex + 8 * localIndex;
  const char *pool = reinterpret_cast<const char *>(image.base + U32(image.base + kPool));
  std::string name = pool + U32(entry);
  if (!spaceOnly) name += std::string(".") + (pool + U32(entry + 4));
  return name;
}

// The type comes from the stored word, which keeps ValueWidth and BooleanMark for every SKU.
InfoAnswer LiteralEvaluator::FoundToken(const Image &image, UINTN token, bool spaceOnly) const {
  if (spaceOnly) return InfoAnswer{EFI_SUCCESS, EFI_PCD_TYPE_8, 0, Name(image, token, true)};
  return InfoAnswer{EFI_SUCCESS, PcdTypeOf(StoredWord(token)), TokenValueSize(token), Name(image, token, false)};
}

// Without a GUID the number is a plain token's own number, and 0 succeeds with no name. With a
// GUID, 0 asks for the token space and is answered from its first map entry. A GUID present in the
// PEI map without the wanted number still leads on to the DXE map.
InfoAnswer LiteralEvaluator::GetInfo(const EFI_GUID *guid, UINTN number) const {
  if (guid == nullptr) {
    if (number == 0) return InfoAnswer{EFI_SUCCESS, EFI_PCD_TYPE_8, 0, std::nullopt};
    if (!IsPlain(number)) return InfoAnswer{};
    return FoundToken(ImageOf(number <= peiTokens_ - U16(pei_.base + kExternalCount)), number, false);
  }
  for (const Image *image : {&pei_, &dxe_}) {
    if (EntryCount(*image) == 0) continue;
    const std::optional<UINTN> g = FindGuid(*image, guid);
    if (!g) continue;
    for (UINTN e = 0; e < EntryCount(*image); ++e) {
      if (EntryGuidIndex(*image, e) != *g) continue;
      if (number == 0) return FoundToken(*image, EntryToken(*image, e), true);
      if (EntryNumber(*image, e) == number) return FoundToken(*image, EntryToken(*image, e), false);
    }
  }
  return InfoAnswer{};
}

// ---- walks ----

// A walk yields an entry only where a lookup of its pair reaches it: the first entry of the pair
// in its map, and in the DXE map only a pair that a non-empty PEI map does not carry.
bool LiteralEvaluator::Reached(const Image &image, UINTN guidIndex, UINTN entry) const {
  const uint32_t number = EntryNumber(image, entry);
  if (FindPair(image, guidIndex, number) != entry) return false;
  if (image.inPei || EntryCount(pei_) == 0) return true;
  // Each image has its own GUID table, so the index must be translated through the GUID's bytes
  // before the PEI map is searched.
  const std::optional<UINTN> peiGuid = FindGuid(pei_, reinterpret_cast<const EFI_GUID *>(GuidAt(image, guidIndex)));
  return !peiGuid || !FindPair(pei_, *peiGuid, number);
}

// Number 0 starts the walk. On failure the number tells why: unchanged if the GUID or current
// number is unknown here, 0 if the walk passed the last entry.
StepAnswer LiteralEvaluator::NextExternal(const Image &image, const EFI_GUID *guid, UINTN number) const {
  const std::optional<UINTN> g = FindGuid(image, guid);
  if (!g) return StepAnswer{EFI_NOT_FOUND, number};
  UINTN from = 0;
  if (number != 0) {
    const std::optional<UINTN> current = FindPair(image, *g, number);
    if (!current) return StepAnswer{EFI_NOT_FOUND, number};
    from = *current + 1;
  }
  for (UINTN e = from; e < EntryCount(image); ++e)
    if (EntryGuidIndex(image, e) == *g && Reached(image, *g, e)) return StepAnswer{EFI_SUCCESS, EntryNumber(image, e)};
  return StepAnswer{EFI_NOT_FOUND, 0};
}

StepAnswer LiteralEvaluator::GetNextToken(const EFI_GUID *guid, UINTN number) const {
  if (guid == nullptr) {
    const UINTN peiPlain = peiTokens_ - U16(pei_.base + kExternalCount);
    const UINTN plainEnd = peiTokens_ + dxeTokens_ - U16(dxe_.base + kExternalCount);
    if (!(number <= peiPlain || (number > peiTokens_ && number <= plainEnd))) return StepAnswer{EFI_NOT_FOUND, number};
    const UINTN next = number + 1;
    // Steps over the PEI tokens with external numbers. With 5 PEI tokens, 2 external, and 4 DXE
    // tokens, 1 external, 3 is followed by 6, and 8 ends the walk with 0.
    if (next > peiPlain && next <= peiTokens_) {
      if (plainEnd == peiTokens_) return StepAnswer{EFI_NOT_FOUND, 0};
      return StepAnswer{EFI_SUCCESS, peiTokens_ + 1};
    }
    if (next <= plainEnd) return StepAnswer{EFI_SUCCESS, next};
    return StepAnswer{EFI_NOT_FOUND, 0};
  }
  if (EntryCount(pei_) == 0 && EntryCount(dxe_) == 0) return StepAnswer{EFI_NOT_FOUND, number};
  StepAnswer step{EFI_NOT_FOUND, number};
  if (EntryCount(pei_) != 0) {
    step = NextExternal(pei_, guid, number);
    if (step.status == EFI_SUCCESS) return step;
  }
  if (EntryCount(dxe_) == 0) return step;
  // Passing on the PEI step's number joins the two walks: 0 after the last PEI entry starts the
  // DXE map from its beginning, and a number unknown to PEI is looked up in DXE.
  return NextExternal(dxe_, guid, step.number);
}

// Spaces appear in the order in which the maps first use them, PEI before DXE, each once by its
// bytes. The pointers lead into the images.
std::vector<const EFI_GUID *> LiteralEvaluator::SpaceList() const {
  auto listed = [](const std::vector<const EFI_GUID *> &list, const uint8_t *guid) {
    return std::any_of(list.begin(), list.end(), [guid](const EFI_GUID *known) { return SameBytes16(known, guid); });
  };
  std::vector<const EFI_GUID *> peiList, dxeList;
  for (UINTN e = 0; e < EntryCount(pei_); ++e) {
    const uint8_t *guid = GuidAt(pei_, EntryGuidIndex(pei_, e));
    if (!listed(peiList, guid)) peiList.push_back(reinterpret_cast<const EFI_GUID *>(guid));
  }
  for (UINTN e = 0; e < EntryCount(dxe_); ++e) {
    const uint8_t *guid = GuidAt(dxe_, EntryGuidIndex(dxe_, e));
    if (!listed(dxeList, guid)) dxeList.push_back(reinterpret_cast<const EFI_GUID *>(guid));
  }
  std::vector<const EFI_GUID *> spaces = peiList;
  for (const EFI_GUID *guid : dxeList)
    if (!listed(peiList, reinterpret_cast<const uint8_t *>(guid))) spaces.push_back(guid);
  return spaces;
}

// The cursor is matched by content, so a caller's copy of a GUID works. The last space yields a
// NULL cursor, while an unknown one comes back unchanged, both with EFI_NOT_FOUND.
SpaceAnswer LiteralEvaluator::GetNextTokenSpace(const EFI_GUID *cursor) const {
  if (EntryCount(pei_) == 0 && EntryCount(dxe_) == 0) return SpaceAnswer{EFI_NOT_FOUND, cursor};
  const std::vector<const EFI_GUID *> spaces = SpaceList();
  // With at least one map entry in either image, the list cannot be empty here.
  if (cursor == nullptr) return SpaceAnswer{EFI_SUCCESS, spaces.front()};
  for (size_t i = 0; i < spaces.size(); ++i) {
    if (!SameBytes16(spaces[i], cursor)) continue;
    if (i + 1 == spaces.size()) return SpaceAnswer{EFI_NOT_FOUND, nullptr};
    return SpaceAnswer{EFI_SUCCESS, spaces[i + 1]};
  }
  return SpaceAnswer{EFI_NOT_FOUND, cursor};
}

// ---- HII variables ----

const uint8_t *LiteralEvaluator::VariableRecord(UINTN token) const {
  const uint32_t word = ResolveTokenWord(token);
  // Tokens without an HII value give nullptr. VariableName and VariableVendor use the record
  // without testing it, so they may be called for HII tokens only.
  if (word == 0 || !HiiKind(KindOf(word))) return nullptr;
  return ValuePlace(token, word);
}

std::u16string LiteralEvaluator::VariableName(UINTN token) const {
  const uint8_t *base = ImageOf(InPei(token)).base;
  return Utf16At(base + U32(base + kPool) + U32(VariableRecord(token)));
}

EFI_GUID LiteralEvaluator::VariableVendor(UINTN token) const {
  EFI_GUID vendor;
  // Copied bytewise because the table may not be aligned for EFI_GUID.
  std::memcpy(&vendor, GuidAt(ImageOf(InPei(token)), U16(VariableRecord(token) + 8)), sizeof vendor);
  return vendor;
}

// Every token of both images whose current value lives in the variable contributes its default at
// its field, later tokens over earlier ones; then the written value goes over the written field.
ComposedVariable LiteralEvaluator::ComposeWith(UINTN token, const std::vector<uint8_t> &value) const {
  const std::u16string name = VariableName(token);
  const EFI_GUID vendor = VariableVendor(token);
  ComposedVariable composed;
  for (UINTN t = 1; t <= TokenTotal(); ++t) {
    const uint8_t *record = VariableRecord(t);
    // The null test must come first, since VariableName reads through the record.
    if (record == nullptr || VariableName(t) != name) continue;
    const EFI_GUID own = VariableVendor(t);
    if (!SameBytes16(&own, &vendor)) continue;
    const uint8_t *base = ImageOf(InPei(t)).base;
    const uint32_t kind = KindOf(ResolveTokenWord(t));
    const uint8_t *defaults = base + U32(record + 4);
    if (kind == kHiiString) defaults = base + U32(base + kPool) + U32(defaults);
    const UINTN size = TokenValueSize(t);
    const UINTN field = U16(record + 10);
    // The variable only ever grows, with zeros in the gaps: a 2-byte field at 6 makes it at least
    // 8 bytes long, and a shorter one later leaves that length alone.
    if (composed.bytes.size() < field + size) composed.bytes.resize(field + size, 0);
    std::copy(defaults, defaults + size, composed.bytes.begin() + static_cast<std::ptrdiff_t>(field));
  }
  const uint8_t *own = VariableRecord(token);
  // The loop has already visited this token and made room for its field at its current size, so
  // the value must not be longer than TokenValueSize(token).
  std::copy(value.begin(), value.end(), composed.bytes.begin() + U16(own + 10));
  composed.attributes = U32(own + 12) != 0 ? U32(own + 12) : 0x7;
  return composed;
}

}  // namespace differential
