// The checker: the structural check of the format library (format/src/structural_check.cpp),
// the driver's own load rules for the DXE section, then the semantic rules of the format. The
// semantic rules run only on an image that passed the structural ones, so every table they walk
// is known to lie inside the image, and they read it through the format's view.
#include <imagekit/check.h>
#include <imagekit/producer.h>
#include <imagekit/suggest.h>
#include <imagekit/text.h>
#include <pcdb_format/image_format.h>
#include "description_internal.h"

#include <pcdb_format/dxe_section_check.h>
#include <pcdb_format/image_view.h>
#include <pcdb_format/structural_check.h>

#include <uefi/hob.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <new>
#include <set>
#include <tuple>
#include <utility>

namespace imagekit {

namespace {

// The rules that are not the driver's structural ones.
enum class Extra {
  // An enumerator's value is the index of its row in kExtraRules, and RuleFor turns that value
  // into a position in CheckRules(). A new rule therefore goes at the same place in both lists.
  DxeSectionTruncated,
  DxeSignature,
  ImageLengthBelowHeader,
  SpanPast32Bits,
  PeiSignature,
  StorageKindUnknown,
  ValueWidthInvalid,
  BooleanMarkOnWideToken,
  StringTokenNotPointer,
  MapTokenNotExternal,
  ExternalTokenUnmapped,
  ExternalTokenMappedTwice,
  GuidListedTwice,
  PairListedTwice,
  PairInBothImages,
  ExternalNumberZero,
  SkuListLacksDefault,
  SkuIdListedTwice,
  VpdValueOutsideRegion,
  VariableAttributesInvalid,
  WritableRangesOverlap,
  PeiImageTooLarge,
  PeiLengthMismatch,
  VariableFieldsOverlap,
  VpdRegionTooLarge,
  VpdRegionUnused,
  NameNotIdentifier,
  DxeSpanLarge,
};

// The driver's load rules for the DXE section come first: start-up refuses what they find too.
const CheckRule kExtraRules[] = {
    {"dxe-section-truncated", Severity::Error, "DXE section shorter than its header or its ImageLength", true},
    {"dxe-signature", Severity::Error, "DXE image's SignatureGuid is not PCD_IMAGE_SIGNATURE_GUID", true},
    {"image-length-below-header", Severity::Error, "ImageLength is below the 72-byte header", true},
    {"span-past-32-bits", Severity::Error, "ImageLength + ZeroFillSize exceeds 32 bits", true},
    {"pei-signature", Severity::Warning, "PEI image's SignatureGuid is not PCD_IMAGE_SIGNATURE_GUID"},
    {"storage-kind-unknown", Severity::Error, "StorageKind is none of the five kinds (with or without KindSku)"},
    {"value-width-invalid", Severity::Error, "ValueWidth is not 0, 1, 2, 4 or 8"},
    {"boolean-mark-on-wide-token", Severity::Warning, "BooleanMark on a token whose ValueWidth is not 1"},
    {"string-token-not-pointer", Severity::Error, "KindString token with a ValueWidth (string tokens are pointers)"},
    {"map-token-not-external", Severity::Error, "ExternalMap entry names a plain token"},
    {"external-token-unmapped", Severity::Error, "external token that no ExternalMap entry names"},
    {"external-token-mapped-twice", Severity::Error, "external token named by a second ExternalMap entry"},
    {"guid-listed-twice", Severity::Error, "GUID listed twice in the GuidArray (the later entry is never found)"},
    {"pair-listed-twice", Severity::Error, "(GuidIndex, ExternalNumber) pair listed twice in the ExternalMap"},
    {"pair-in-both-images", Severity::Warning, "(space, ExternalNumber) pair in both images (the PEI token answers)"},
    {"external-number-zero", Severity::Warning,
     "external number 0: a walk yields it as 0, which starts the walk again, and GetInfo with 0 names the space"},
    {"sku-list-lacks-default", Severity::Error,
     "SkuIdList of a per-SKU token, or the platform's, lacks SKU 0, the fallback SKU"},
    {"sku-id-listed-twice", Severity::Warning, "SKU id listed twice in a SkuIdList (the first position is used)"},
    {"vpd-value-outside-region", Severity::Error, "VPD value ends past the VPD region"},
    {"variable-attributes-invalid", Severity::Error,
     "variable attributes other than 0, 0x3 (non-volatile, boot-service) or 0x7 (and runtime): every write fails, "
     "or with APPEND_WRITE is appended instead of replacing the field"},
    {"writable-ranges-overlap", Severity::Warning,
     "bytes that two writable ranges share: a write to one token, or a read of an HII token, changes the other"},
    {"pei-image-too-large", Severity::Error,
     "PEI image larger than the 65504 bytes a GUID HOB's data can hold (its length is 16 bits)"},
    {"pei-length-mismatch", Severity::Error,
     "PEI ImageLength + ZeroFillSize is not the size of the PEI data (the image arrives expanded; the data may add "
     "only the padding to 8 bytes that its HOB adds)"},
    {"variable-fields-overlap", Severity::Error,
     "two tokens' fields share bytes of one variable (a write to one changes the other)"},
    {"vpd-region-too-large", Severity::Error, "VPD region larger than the window that holds it"},
    {"vpd-region-unused", Severity::Warning, "a VPD region is given, yet no token reads from it"},
    {"name-not-identifier", Severity::Error,
     "space or token name is not an identifier ([A-Za-z_][A-Za-z0-9_-]*), as a description writes names"},
    {"dxe-span-large", Severity::Warning,
     "DXE span (ImageLength + ZeroFillSize) above 64 MiB: start-up allocates it and 5/8 of it again, and may fail "
     "with EFI_OUT_OF_RESOURCES"},
};

// This compares only the number of rows with the last enumerator, so two swapped rows still
// compile and would give findings each other's names and severities. A rule added after
// DxeSpanLarge has to be named here instead of it.
static_assert(std::size(kExtraRules) == static_cast<size_t>(Extra::DxeSpanLarge) + 1,
              "one table entry per rule, in the enumeration's order");

// Lays out the one rule list that both RuleFor overloads index: first the format library's
// structural rules in numeric order, then kExtraRules in its own order. Changing this order
// without changing RuleFor would attach findings to the wrong rules.
std::vector<CheckRule> BuildRules() {
  std::vector<CheckRule> rules;
  for (UINT32 rule = RuleNone + 1; rule < RuleCount; ++rule) {
    const auto structural = static_cast<StructuralRule>(rule);
    const Severity severity =
        StructuralRuleSeverity(structural) == SeverityWarning ? Severity::Warning : Severity::Error;
    // The final true marks every structural rule as enforced, which makes RuleSettings::Set refuse
    // to lower or silence it, whatever its severity.
    rules.push_back({StructuralRuleName(structural), severity, StructuralRuleMessage(structural), true});
  }
  rules.insert(rules.end(), std::begin(kExtraRules), std::end(kExtraRules));
  return rules;
}

// RuleNone has no row, so rule n sits at index n - 1. The pointer leads into the static vector of
// CheckRules(), which is not changed once built, so findings may keep it and compare rules by
// address.
const CheckRule *RuleFor(StructuralRule rule) { return &CheckRules()[rule - 1]; }
// RuleCount - 1 structural rows come first. Were RuleCount 30, they would fill indexes 0 to 28,
// and the first Extra, with value 0, would be at index 29.
const CheckRule *RuleFor(Extra rule) { return &CheckRules()[RuleCount - 1 + static_cast<size_t>(rule)]; }

// The NUL-terminated ASCII string at offset, or nullopt when it does not end inside the image.
std::optional<std::string> Ascii(const ImageView &view, uint64_t offset) {
  // At least one byte must lie at offset before the subtraction below, which would otherwise wrap
  // for an offset past the end and let memchr run far outside the image.
  if (!view.Contains(offset, 1)) return std::nullopt;
  const auto *begin = view.At(offset);
  // The search is limited to the bytes left in the image, so a string whose NUL is lost gives
  // nullopt instead of a read past the end.
  const auto *nul = static_cast<const uint8_t *>(std::memchr(begin, 0, view.Span() - offset));
  if (nul == nullptr) return std::nullopt;
  return std::string(begin, nul);
}

// Copies the 16 bytes out so that a GUID can be a key of a map or set, ordered and compared
// bytewise, without pointing into the image.
std::vector<uint8_t> GuidBytes(const EFI_GUID *guid) {
  const auto *bytes = reinterpret_cast<const uint8_t *>(guid);
  return std::vector<uint8_t>(bytes, bytes + GuidSize);
}

// One image being checked: its bytes, where its tokens start in the global numbering, and the
// findings so far.
struct ImageCheck {
  std::string name;  // "pei" or "dxe"
  ImageView view;
  // The global number of local index 0. It is 1 for the PEI image and the PEI token count plus 1
  // for the DXE image: after 10 PEI tokens, DXE local index 0 is token 11.
  uint32_t firstTokenNumber;
  // Both images append to the same list, owned by CheckImages, so findings keep the order in which
  // the checks ran.
  std::vector<Finding> &findings;

  uint32_t TokenCount() const { return view.TokenCount(); }
  uint32_t ExternalCount() const { return view.ExternalTokenCount(); }
  // Plain tokens hold the local indexes from 0 up to this count and external tokens the rest;
  // CheckMapAndGuids tells the two apart by this boundary alone.
  uint32_t PlainCount() const { return TokenCount() - ExternalCount(); }

  // "Space.Token" from the NameIndex, when the image has one and both names end inside it.
  std::string TokenName(uint32_t local) const {
    // This also runs while the structural check is still reporting faults, so nothing about the
    // image can be taken for granted: the header must fit before its fields are read, and the
    // index and token must exist. The order of the conditions matters.
    if (!view.Contains(0, ImageHeaderSize) || view.NameIndexOffset() == 0 || local >= view.TokenCount()) return "";
    if (!view.Contains(view.NameEntryPlace({local}), NameIndexEntrySize)) return "";
    std::optional<std::string> space = Ascii(view, view.PoolPlace(view.SpaceNameOffset({local})));
    std::optional<std::string> token = Ascii(view, view.PoolPlace(view.TokenNameOffset({local})));
    // One unreadable name leaves the whole result empty, and the finding then carries only the
    // token number. Escaping keeps stray bytes of a damaged pool out of the output.
    return space && token ? ShownAscii(*space + "." + *token) : "";
  }

  // Records a finding with the rule's default severity, which RuleSettings::Apply may later
  // replace. The local index, when given, is translated to the global token number and, where
  // possible, a name.
  void Add(const CheckRule *rule, uint64_t offset, std::optional<uint32_t> local = std::nullopt,
           std::string detail = "") {
    Finding finding{name, rule, offset, std::nullopt, "", std::move(detail), rule->severity};
    if (local) {
      finding.tokenNumber = firstTokenNumber + *local;
      finding.tokenName = TokenName(*local);
    }
    findings.push_back(std::move(finding));
  }
  void Add(Extra rule, uint64_t offset, std::optional<uint32_t> local = std::nullopt, std::string detail = "") {
    Add(RuleFor(rule), offset, local, std::move(detail));
  }
  // A map entry's Token field as a LocalIndex of this image, when it names one.
  std::optional<uint32_t> LocalOf(uint32_t token) const {
    // The first comparison keeps the subtraction from wrapping. With firstTokenNumber 11 and 5
    // tokens, 11 to 15 give 0 to 4, while 10 and 16 give nullopt. Token 0 belongs to no image,
    // since numbering starts at 1.
    if (token < firstTokenNumber || token - firstTokenNumber >= TokenCount()) return std::nullopt;
    return token - firstTokenNumber;
  }
};

// Callback for CheckImageStructure; context is the ImageCheck that StructureHolds passed.
BOOLEAN CollectStructural(void *context, const StructuralFault *fault) {
  auto *check = static_cast<ImageCheck *>(context);
  std::optional<uint32_t> local;
  // NoTokenIndex marks a fault that belongs to no token; passing it on as an index would produce a
  // meaningless token number.
  if (fault->LocalIndex != NoTokenIndex) local = fault->LocalIndex;
  check->Add(RuleFor(fault->Rule), fault->Offset, local);
  return TRUE;
}

// The result points into both the image and scratch, so scratch must outlive it and must not be
// resized while it is in use. Callers keep the vector as a local for that reason.
StructuralImage StructureOf(const ImageCheck &check, bool followsSkuIdList, std::vector<UINT64> &scratch) {
  scratch.assign(StructuralScratchWords(check.view.Span()), 0);
  return {check.view.At(0), check.view.Span(), check.firstTokenNumber, followsSkuIdList ? TRUE : FALSE, scratch.data()};
}

// Turns each structural fault into a finding and tells whether the structure holds. The answer
// decides if the semantic checks may run at all, because they read tables without bounding them
// again.
bool StructureHolds(ImageCheck &check, bool followsSkuIdList) {
  std::vector<UINT64> scratch;
  return CheckImageStructure(StructureOf(check, followsSkuIdList, scratch), nullptr, CollectStructural, &check) == TRUE;
}

// Callback for ForEachWritableRange that copies each range, so that CheckWritableOverlaps can sort
// them all afterwards.
BOOLEAN CollectWritable(void *context, const WritableRange *range) {
  static_cast<std::vector<WritableRange> *>(context)->push_back(*range);
  return TRUE;
}

// Writable ranges over one another are no memory-safety fault, but a write to one token changes
// another's value: each range that starts inside an earlier one is reported once, at its start.
void CheckWritableOverlaps(ImageCheck &check, bool followsSkuIdList) {
  std::vector<UINT64> scratch;
  std::vector<WritableRange> ranges;
  ForEachWritableRange(StructureOf(check, followsSkuIdList, scratch), CollectWritable, &ranges);
  // Sorting by start means each range needs comparing only with what came before it. The stable
  // sort keeps ranges with the same start in the order they were enumerated, so the report does
  // not vary.
  std::stable_sort(ranges.begin(), ranges.end(),
                   [](const WritableRange &a, const WritableRange &b) { return a.Offset < b.Offset; });
  const WritableRange *reaching = nullptr;  // the range seen so far that ends last
  // Comparing with the range that ends last, not with the neighbour, finds overlaps across a short
  // range in between. For 0-99, 10-19 and 50-59, the third does not touch the second but is still
  // reported, against the first.
  for (const WritableRange &range : ranges) {
    // Ends are exclusive: a range that starts exactly where the earlier one stops shares no byte
    // with it and is not reported.
    if (reaching != nullptr && range.Offset < reaching->Offset + reaching->Length)
      check.Add(Extra::WritableRangesOverlap, range.Offset, range.LocalIndex,
                std::to_string(range.Length) + " bytes over the writable bytes of token " +
                    std::to_string(check.firstTokenNumber + reaching->LocalIndex) + " at " +
                    LowerHex(reaching->Offset));
    // Updated only after the test, so no range is compared with itself. On equal ends the earlier
    // range stays. The pointer stays valid because the vector no longer changes after the sort.
    if (reaching == nullptr || range.Offset + range.Length > reaching->Offset + reaching->Length) reaching = &range;
  }
}

// The ids of a SkuIdList; the structural check has bounded it.
std::vector<uint64_t> SkuIds(SkuIdListView list) {
  std::vector<uint64_t> ids(list.Count());
  for (size_t i = 0; i < ids.size(); ++i) ids[i] = list.IdAt(i);
  return ids;
}

// Here list is the image offset of the list's count field. Without a local index the finding
// concerns the platform's own list and names no token.
void CheckSkuList(ImageCheck &check, uint64_t list, std::optional<uint32_t> local) {
  const std::vector<uint64_t> ids = SkuIds(SkuIdListView(check.view.At(list)));
  std::set<uint64_t> seen;
  for (size_t i = 0; i < ids.size(); ++i) {
    if (!seen.insert(ids[i]).second) {
      // Points at the repeated id itself, past the 8-byte count: for a list at 0x100, the id at
      // index 2 is at 0x100 + 8 + 16 = 0x118.
      check.Add(Extra::SkuIdListedTwice, list + SkuIdListCountSize + SkuIdSize * i, local,
                "id " + std::to_string(ids[i]));
      break;
    }
  }
  if (!seen.count(0)) check.Add(Extra::SkuListLacksDefault, list, local);
}

// Bytes a value occupies: the width, or a pointer token's maximum size (entry 0 of its group).
uint64_t ValueSize(const ImageCheck &check, uint32_t word, uint64_t firstSizeEntry) {
  // A typed token has its size in the word, and firstSizeEntry is then ignored. With width 0 the
  // index must be the start of this token's group in the SizeArray, or another token's size is
  // returned.
  const uint32_t width = ValueWidthOf(word);
  if (width != 0) return width;
  return check.view.SizeEntry(firstSizeEntry);
}

// The places of a token's elements of ElementSize bytes: its record, or each per-SKU element
// (u32 VPD offsets, VariableRecords).
std::vector<uint64_t> ElementPlaces(const ImageCheck &check, uint32_t word, uint64_t elementSize) {
  const uint64_t record = RecordOffsetOf(word);
  // Without KindSku the record is itself the single element, whatever elementSize is.
  if (!HasKindSku(word)) return {record};
  // With KindSku the record only points to the value array, whose elements lie one after another.
  // Three VariableRecords of 20 bytes from 0x200 are at 0x200, 0x214 and 0x228.
  const uint64_t values = check.view.SkuValuesOffset(record);
  const uint64_t count = check.view.SkuList(record).Count();
  std::vector<uint64_t> places;
  for (uint64_t i = 0; i < count; ++i) places.push_back(values + elementSize * i);
  return places;
}

// One token's field of a variable: the variable's GUID and name bytes, and the bytes it holds.
struct FieldPlace {
  std::vector<uint8_t> variable;  // GUID, then the UTF-16 name as stored
  // Byte positions within the variable, not the image; end is exclusive.
  uint64_t begin, end;
  uint32_t tokenNumber;
  // Fields of both images are sorted into one list, so each remembers the check its finding
  // belongs to. That ImageCheck must still exist when CheckVariableFields runs.
  ImageCheck *check;
  uint32_t local;
  uint64_t record;
};

// What CheckTokens gathers for the rules across both images.
struct TokenFacts {
  std::vector<FieldPlace> fields;
  // Counts tokens, not their per-SKU values, and runs on across both images; zero at the end makes
  // a given VPD region unused.
  size_t vpdTokens = 0;
};

// The GUID and stored name of a VariableRecord's variable (the structural check saw both inside).
std::vector<uint8_t> VariableKey(const ImageCheck &check, uint32_t record) {
  // The GUID takes a fixed 16 bytes at the front, so two keys are equal only when both GUID and
  // name are equal.
  const auto *guid = reinterpret_cast<const uint8_t *>(check.view.VariableVendorGuid(record));
  std::vector<uint8_t> key(guid, guid + GuidSize);
  // Goes by whole UTF-16 units, since a single zero byte is normal within a unit. The terminator
  // is left out: a name of three units gives a key of 16 + 6 = 22 bytes.
  for (const uint8_t *c = check.view.VariableName(record); LoadU16(c) != 0; c += sizeof(char16_t))
    key.insert(key.end(), c, c + sizeof(char16_t));
  return key;
}

// Fields of different tokens that share bytes of one variable, in either image. A token's own
// values (one per SKU) may share a field: only one SKU is active.
void CheckVariableFields(std::vector<FieldPlace> &fields) {
  // Brings the fields of one variable together, in order of their first byte, so that a single
  // pass finds the overlaps.
  std::stable_sort(fields.begin(), fields.end(), [](const FieldPlace &a, const FieldPlace &b) {
    return std::tie(a.variable, a.begin) < std::tie(b.variable, b.begin);
  });
  // Two candidates are needed because a token is not compared with its own fields. Take token 5 at
  // 0-15, token 7 at 4-5, then token 5 again at 5-9: the furthest field is token 5's own, and only
  // furthestOther, token 7's, reveals the last overlap.
  const FieldPlace *furthest = nullptr;
  const FieldPlace *furthestOther = nullptr;  // the furthest of a token other than furthest's
  for (size_t k = 0; k < fields.size(); ++k) {
    const FieldPlace &field = fields[k];
    // Positions in different variables have nothing to do with each other, so both candidates are
    // dropped when the key changes.
    if (k > 0 && fields[k - 1].variable != field.variable) furthest = furthestOther = nullptr;
    // Picks the furthest-reaching earlier field of another token: furthest when it belongs to
    // someone else, otherwise furthestOther, which may be null.
    const FieldPlace *rival = furthest && furthest->tokenNumber != field.tokenNumber ? furthest : furthestOther;
    if (rival && field.begin < rival->end)
      field.check->Add(Extra::VariableFieldsOverlap, field.record + VariableFieldOffset, field.local,
                       "bytes " + std::to_string(field.begin) + "-" + std::to_string(field.end - 1) +
                           " overlap token " + std::to_string(rival->tokenNumber) + "'s " +
                           std::to_string(rival->begin) + "-" + std::to_string(rival->end - 1));
    if (!furthest || field.end > furthest->end) {
      // When the lead passes to a different token, the old leader becomes the best of the others,
      // since it reached at least as far as furthestOther. When the same token extends its lead,
      // furthestOther stays.
      if (furthest && furthest->tokenNumber != field.tokenNumber) furthestOther = furthest;
      furthest = &field;
    } else if (field.tokenNumber != furthest->tokenNumber && (!furthestOther || field.end > furthestOther->end)) {
      // A field that does not take the lead can still be the furthest of the other tokens; fields
      // of the leading token are left out here.
      furthestOther = &field;
    }
  }
}

// Runs the rules on each token's word and records, and adds to facts what only the rules across
// both images can judge. The image must have passed the structural check, as records and lists are
// followed without bounding them.
void CheckTokens(ImageCheck &check, uint64_t vpdRegionSize, TokenFacts &facts) {
  uint64_t nextSizeEntry = 0;
  for (uint32_t local = 0; local < check.TokenCount(); ++local) {
    const uint32_t word = check.view.TokenWord({local});
    const uint64_t at = check.view.TokenWordPlace({local});
    const uint32_t stored = StorageKindOf(word);
    // Removes the per-SKU flag so that the rules below see the plain kind: nibble 0xA becomes 0x8,
    // KindHii, and 0x3 becomes 0x1, KindString.
    const uint32_t kind = stored & ~KindSku;
    const uint32_t width = ValueWidthOf(word);
    const bool perSku = HasKindSku(word);
    // No token stores where its SizeArray group begins; the position follows from the groups of
    // all pointer tokens before it. The running index must therefore advance for every token of
    // width 0, even one that breaks a rule below, or later tokens would read the wrong sizes.
    const uint64_t firstSizeEntry = nextSizeEntry;
    if (width == 0)
      nextSizeEntry += SizeGroupEntryCount(word, perSku ? check.view.SkuList(RecordOffsetOf(word)).Count() : 0);
    // Shows the nibble as stored, KindSku included, so that it matches the bytes in the image.
    if (!IsValueKind(kind)) check.Add(Extra::StorageKindUnknown, at, local, "nibble " + LowerHex(stored));
    if (width != 0 && width != 1 && width != 2 && width != 4 && width != 8)
      check.Add(Extra::ValueWidthInvalid, at, local, "width " + std::to_string(width));
    if (HasBooleanMark(word) && width != 1) check.Add(Extra::BooleanMarkOnWideToken, at, local);
    if (kind == KindString && width != 0) check.Add(Extra::StringTokenNotPointer, at, local);
    if (perSku) CheckSkuList(check, check.view.SkuListOffset(RecordOffsetOf(word)), local);
    if (kind == KindVpd) {
      ++facts.vpdTokens;
      // One size serves all SKUs of the token: each value must have room for the width or the
      // maximum size, not just for its current size.
      const uint64_t size = ValueSize(check, word, firstSizeEntry);
      for (uint64_t field : ElementPlaces(check, word, sizeof(uint32_t))) {
        const uint64_t offset = check.view.OffsetFieldAt(static_cast<uint32_t>(field));
        // The sum is taken in 64 bits, so an offset close to 2^32 cannot wrap back into the
        // region. A value may end exactly at the region's end: in 64 bytes, 4 bytes at offset 60
        // fit and at 61 do not.
        if (offset + size > vpdRegionSize)
          check.Add(Extra::VpdValueOutsideRegion, field, local,
                    "value of " + std::to_string(size) + " bytes at VPD offset " + LowerHex(offset) + ", region of " +
                        std::to_string(vpdRegionSize) + " bytes");
      }
    }
    if (kind == KindHii || kind == KindHiiString) {
      // Each SKU's record is examined, not only the active one's, as the image must hold for
      // whichever SKU is active.
      for (uint64_t place : ElementPlaces(check, word, VariableRecordSize)) {
        const auto record = static_cast<uint32_t>(place);
        const uint32_t attributes = check.view.VariableAttributesAt(record);
        if (!IsConfigurationVariableAttributes(attributes))
          check.Add(Extra::VariableAttributesInvalid, record + VariableAttributes, local,
                    "attributes " + LowerHex(attributes));
        std::vector<uint8_t> variable = VariableKey(check, record);
        const uint64_t begin = check.view.VariableFieldOffsetAt(record);
        // Only gathered here, since a field of the other image may lie in the same variable;
        // CheckVariableFields compares them after both images are walked.
        facts.fields.push_back({std::move(variable), begin, begin + ValueSize(check, word, firstSizeEntry),
                                check.firstTokenNumber + local, &check, local, record});
      }
    }
  }
}

void CheckMapAndGuids(ImageCheck &check) {
  const ImageView &view = check.view;
  std::map<std::vector<uint8_t>, size_t> firstGuid;
  for (size_t i = 0; i < view.GuidCount(); ++i) {
    const std::vector<uint8_t> guid = GuidBytes(view.Guid(i));
    // emplace keeps the first index on a repeat, so a third copy is also reported against the
    // first entry, not the second.
    if (!firstGuid.emplace(guid, i).second)
      check.Add(Extra::GuidListedTwice, view.GuidPlace(i), std::nullopt,
                "entry " + std::to_string(i) + " repeats entry " + std::to_string(firstGuid[guid]));
  }
  // Pairs are compared by GuidIndex, not by GUID. The same number under two entries that hold the
  // same GUID appears as a repeated GUID, not as a repeated pair.
  std::set<std::pair<uint16_t, uint32_t>> pairs;
  std::vector<bool> mapped(check.TokenCount(), false);
  for (uint32_t entry = 0; entry < check.ExternalCount(); ++entry) {
    const uint64_t at = view.MapEntryPlace(entry);
    const uint32_t number = view.MapExternalNumberAt(entry);
    const uint16_t guidIndex = view.MapGuidIndexAt(entry);
    const std::optional<uint32_t> local = check.LocalOf(view.MapTokenAt(entry));
    if (number == 0) check.Add(Extra::ExternalNumberZero, at + MapExternalNumber, local);
    if (!pairs.emplace(guidIndex, number).second)
      check.Add(Extra::PairListedTwice, at, local,
                "external number " + LowerHex(number) + " of GUID entry " + std::to_string(guidIndex));
    if (!local) continue;  // reported by the structural check
    // The plain test comes first, so a plain token named by two entries is reported as not
    // external both times and never as mapped twice.
    if (*local < check.PlainCount()) {
      check.Add(Extra::MapTokenNotExternal, at + MapToken, local);
    } else if (mapped[*local]) {
      check.Add(Extra::ExternalTokenMappedTwice, at + MapToken, local);
    }
    mapped[*local] = true;
  }
  // Starts at the first external token, as plain ones need no map entry. The finding points at the
  // token's word, there being no entry to point at.
  for (uint32_t local = check.PlainCount(); local < check.TokenCount(); ++local) {
    if (!mapped[local]) check.Add(Extra::ExternalTokenUnmapped, view.TokenWordPlace({local}), local);
  }
}

// Names as a description writes them: what decompile writes must compile to the same bytes, and a
// name whose NUL was overwritten runs on into the next string of the pool.
void CheckNames(ImageCheck &check) {
  const ImageView &view = check.view;
  if (view.NameIndexOffset() == 0) return;  // an image without names
  for (uint32_t local = 0; local < check.TokenCount(); ++local) {
    // Checks both names of the entry, each with its own label for the message.
    for (auto [offset, what] :
         {std::pair{view.SpaceNameOffset({local}), "space name "}, {view.TokenNameOffset({local}), "token name "}}) {
      // The finding points at the string in the pool, not at the index entry, so a bad space name
      // shared by several tokens is reported for each of them at the same offset.
      const uint64_t at = view.PoolPlace(offset);
      std::optional<std::string> name = Ascii(view, at);  // the structural check saw it end inside
      if (!name || description::IsIdentifier(*name)) continue;
      check.Add(Extra::NameNotIdentifier, at, local, std::string(what) + "\"" + ShownAscii(*name) + "\"");
    }
  }
}

// Of an image that passed the structural check, so its header lies inside.
bool SignatureHolds(const ImageView &view) {
  return std::memcmp(view.Signature(), ImageSignatureBytes, sizeof ImageSignatureBytes) == 0;
}

// The (space GUID bytes, external number) pairs of an image's map, first entry of each.
std::map<std::pair<std::vector<uint8_t>, uint32_t>, uint32_t> MapPairs(const ImageCheck &check) {
  // Keyed by the GUID's bytes because each image has its own GuidArray, and one space can have a
  // different index in each. The value is the map entry, which gives the finding its place.
  std::map<std::pair<std::vector<uint8_t>, uint32_t>, uint32_t> pairs;
  const ImageView &view = check.view;
  for (uint32_t entry = 0; entry < check.ExternalCount(); ++entry)
    pairs.emplace(std::make_pair(GuidBytes(view.Guid(view.MapGuidIndexAt(entry))), view.MapExternalNumberAt(entry)),
                  entry);
  return pairs;
}

// The stored DXE section, which the checker only reads.
ImageView SectionView(std::span<const uint8_t> section) {
  return ImageView(const_cast<uint8_t *>(section.data()), section.size());
}

// The DXE section as start-up loads it: the rules of the load, then the expansion.
struct ExpandedDxe {
  // The memory comes from calloc, so it must be released with free, not delete. The DXE view
  // points into it, so the owner must live as long as the checks.
  std::unique_ptr<uint8_t, decltype(&std::free)> bytes{nullptr, &std::free};
  uint64_t span = 0;
};

// On false the single refusal has been added to findings and expanded stays empty, so there is
// nothing to check further.
bool LoadDxe(std::span<const uint8_t> section, std::vector<Finding> &findings, ExpandedDxe &expanded) {
  // This has to come first: it establishes that the header is present and that ImageLength lies
  // within the section, on which the field reads and the copy below depend.
  if (std::optional<Finding> refusal = DxeSectionRefusal(section)) {
    findings.push_back(std::move(*refusal));
    return false;
  }
  const ImageView view = SectionView(section);
  const uint32_t length = view.ImageLength();
  const uint64_t span = uint64_t{length} + view.ZeroFillSize();
  // calloc leaves the zero-filled tail to the system's zero pages until it is read.
  expanded.bytes.reset(static_cast<uint8_t *>(std::calloc(span, 1)));
  // The span is at least the 72-byte header here, so a null pointer means that memory ran out and
  // not that zero bytes were asked for. That is no property of the image, hence an exception and
  // not a finding.
  if (!expanded.bytes) throw std::bad_alloc();
  // Copies ImageLength bytes only; anything the section holds after them is left out, and the tail
  // stays zero.
  std::memcpy(expanded.bytes.get(), section.data(), length);
  expanded.span = span;
  return true;
}

}  // namespace

std::optional<Finding> DxeSectionRefusal(std::span<const uint8_t> section) {
  auto refusal = [](Extra rule, uint64_t offset, std::string detail) {
    return Finding{"dxe", RuleFor(rule), offset, std::nullopt, "", std::move(detail), RuleFor(rule)->severity};
  };
  const ImageView view = SectionView(section);
  uint32_t blamed = 0;
  // The details for the messages are read only when the whole header is there; for a shorter
  // section they stay 0.
  const bool header = view.Contains(0, ImageHeaderSize);
  const uint32_t length = header ? view.ImageLength() : 0;
  const uint64_t span = header ? uint64_t{length} + view.ZeroFillSize() : 0;
  switch (CheckDxeSection(section.data(), section.size(), &blamed)) {
    case DxeSectionHolds:
      return std::nullopt;
    case DxeSectionTruncated:
      // Truncation has two forms, told apart by the blamed offset: when it is the ImageLength
      // field, the section is shorter than its stated length and both numbers are shown; otherwise
      // only the section's size is given.
      return refusal(Extra::DxeSectionTruncated, blamed,
                     blamed == HeaderImageLength ? "ImageLength " + std::to_string(length) + ", section " +
                                                       std::to_string(view.Span()) + " bytes"
                                                 : std::to_string(view.Span()) + " bytes");
    case DxeSectionSignature:
      return refusal(Extra::DxeSignature, blamed, "");
    case DxeSectionLengthBelowHeader:
      return refusal(Extra::ImageLengthBelowHeader, blamed, std::to_string(length));
    case DxeSectionSpanPast32Bits:
      return refusal(Extra::SpanPast32Bits, blamed, std::to_string(span) + " bytes");
  }
  return std::nullopt;
}

const std::vector<CheckRule> &CheckRules() {
  // Built on the first call and unchanged afterwards. Findings hold pointers to its elements, so
  // it must never grow or be reordered later.
  static const std::vector<CheckRule> rules = BuildRules();
  return rules;
}

std::vector<Finding> CheckImages(std::span<const uint8_t> pei, std::span<const uint8_t> dxe,
                                 std::span<const uint8_t> vpd, const CheckOptions &options) {
  std::vector<Finding> findings;
  // An empty span alone does not tell an absent region from an empty one. With options.vpdKnown
  // set, the region is taken as known with 0 bytes, and every VPD value of nonzero size is outside
  // it; otherwise options.vpdRegionSize is the limit.
  const bool vpdKnown = options.vpdKnown || !vpd.empty();
  const uint64_t vpdRegionSize = vpdKnown ? vpd.size() : options.vpdRegionSize;
  TokenFacts facts;

  // Without a PEI image the driver numbers the DXE tokens from 1. With one, the driver sees the
  // data its HOB hands over, padding included, and so does the check.
  uint32_t peiTokens = 0;
  bool peiHolds = false;
  std::vector<uint8_t> peiSeen(pei.begin(), pei.end());
  // Must happen before the view below takes the data pointer, since resizing may move the bytes.
  if (!pei.empty()) peiSeen.resize(GuidHobDataSpan(pei.size()), 0);
  ImageCheck peiCheck{"pei", ImageView(peiSeen.data(), peiSeen.size()), 1, findings};
  if (!pei.empty()) {
    if (pei.size() > kLargestPeiImage)
      peiCheck.Add(Extra::PeiImageTooLarge, 0, std::nullopt, std::to_string(pei.size()) + " bytes");
    // For data shorter than a header no count can be read: peiTokens stays 0, and the DXE tokens
    // are numbered from 1.
    if (peiSeen.size() >= ImageHeaderSize) {
      // Taken even if the structural check fails later, so that DXE token numbers still follow the
      // count in the PEI header.
      peiTokens = peiCheck.view.TokenCount();
      // The PEI image arrives expanded: the data it came with holds all of its span, and at most
      // the padding that its HOB would add anyway.
      const uint32_t length = peiCheck.view.ImageLength();
      // With padding to a multiple of 8, a span of 90 bytes agrees with data of 90 to 96 bytes: 89
      // cannot hold it, and 97 would be padded to 104 and not to 96.
      const uint64_t span = uint64_t{length} + peiCheck.view.ZeroFillSize();
      if (length < ImageHeaderSize)
        peiCheck.Add(Extra::ImageLengthBelowHeader, HeaderImageLength, std::nullopt, std::to_string(length));
      else if (span > pei.size() || GuidHobDataSpan(span) != peiSeen.size())
        peiCheck.Add(Extra::PeiLengthMismatch, HeaderImageLength, std::nullopt,
                     "ImageLength " + std::to_string(length) + " + ZeroFillSize " + std::to_string(span - length) +
                         ", data " + std::to_string(pei.size()) + " bytes");
    }
    peiHolds = StructureHolds(peiCheck, false);
    if (peiHolds) {
      // Only a warning for the PEI image, and the other checks go on; for the DXE image a wrong
      // signature already stops LoadDxe.
      if (!SignatureHolds(peiCheck.view)) peiCheck.Add(Extra::PeiSignature, HeaderSignatureGuid);
      CheckMapAndGuids(peiCheck);
      CheckNames(peiCheck);
      CheckTokens(peiCheck, vpdRegionSize, facts);
      CheckWritableOverlaps(peiCheck, false);
    }
  }

  ExpandedDxe expanded;
  // A refused DXE section ends the check here. The PEI findings gathered so far are returned with
  // the refusal, and none of the rules across both images run.
  if (!LoadDxe(dxe, findings, expanded)) return findings;
  // Does not stop the check. The limit comes from the options, so a caller can set its own.
  if (expanded.span > options.largestDxeSpan)
    findings.push_back({"dxe", RuleFor(Extra::DxeSpanLarge), HeaderZeroFillSize, std::nullopt, "",
                        std::to_string(expanded.span) + " bytes", Severity::Warning});
  ImageCheck dxeCheck{"dxe", ImageView(expanded.bytes.get(), expanded.span), peiTokens + 1, findings};
  // Unlike the PEI call this passes true, so the DXE image's SkuIdList is followed too; the same
  // choice must be given to CheckWritableOverlaps.
  const bool dxeHolds = StructureHolds(dxeCheck, true);
  if (dxeHolds) {
    CheckMapAndGuids(dxeCheck);
    CheckNames(dxeCheck);
    CheckTokens(dxeCheck, vpdRegionSize, facts);
    CheckWritableOverlaps(dxeCheck, true);
    // The platform's list too: a description lists SKU 0, so decompile could not write one without.
    CheckSkuList(dxeCheck, dxeCheck.view.SkuIdListOffset(), std::nullopt);
  }

  // Waits until both images are walked, because a PEI and a DXE token may share a variable. The
  // gathered fields point to peiCheck and dxeCheck, which are still in scope here.
  CheckVariableFields(facts.fields);
  // A window size of 0 means that no window was given, and the rule is then left out.
  if (vpdKnown && options.vpdWindowSize != 0 && vpd.size() > options.vpdWindowSize)
    findings.push_back({"vpd", RuleFor(Extra::VpdRegionTooLarge), 0, std::nullopt, "",
                        std::to_string(vpd.size()) + " bytes, window of " + std::to_string(options.vpdWindowSize),
                        Severity::Error});
  // Zero VPD tokens prove something only if every given image was walked: one that failed its
  // structural check was not counted and might hold such tokens.
  if (vpdKnown && dxeHolds && (pei.empty() || peiHolds) && facts.vpdTokens == 0)
    findings.push_back({"vpd", RuleFor(Extra::VpdRegionUnused), 0, std::nullopt, "", "", Severity::Warning});

  // Both structures must hold, as MapPairs follows each entry's GuidIndex into the GuidArray.
  if (peiHolds && dxeHolds && peiTokens != 0) {
    const auto peiPairs = MapPairs(peiCheck);
    // Goes through the DXE pairs in key order, by GUID bytes and then number, so these findings do
    // not follow the order of the map entries.
    for (const auto &[pair, entry] : MapPairs(dxeCheck)) {
      if (peiPairs.count(pair))
        dxeCheck.Add(Extra::PairInBothImages, dxeCheck.view.MapEntryPlace(entry),
                     dxeCheck.LocalOf(dxeCheck.view.MapTokenAt(entry)), "external number " + LowerHex(pair.second));
    }
  }
  return findings;
}

std::vector<Finding> VpdValuesOutsideRegion(std::span<const uint8_t> pei, std::span<const uint8_t> dxe,
                                            std::span<const uint8_t> vpd, const CheckOptions &options) {
  std::vector<Finding> findings = CheckImages(pei, dxe, vpd, options);
  const CheckRule *rule = RuleFor(Extra::VpdValueOutsideRegion);
  // Each rule has exactly one entry in CheckRules(), so comparing addresses is enough to keep just
  // this rule's findings.
  std::erase_if(findings, [rule](const Finding &finding) { return finding.rule != rule; });
  return findings;
}

bool HasErrors(const std::vector<Finding> &findings) {
  // Reads the finding's own severity and not the rule's default, so after RuleSettings::Apply the
  // user's settings count.
  return std::any_of(findings.begin(), findings.end(), [](const Finding &f) { return f.severity == Severity::Error; });
}

// Returns an empty string on success, otherwise a message for the user; a refused setting is not
// recorded.
std::string RuleSettings::Set(const std::string &name, Level level) {
  const std::vector<CheckRule> &rules = CheckRules();
  auto rule = std::find_if(rules.begin(), rules.end(), [&](const CheckRule &r) { return name == r.name; });
  if (rule == rules.end()) {
    std::vector<std::string> names;
    for (const CheckRule &r : rules) names.emplace_back(r.name);
    return "no rule is named " + Quoted(name) + DidYouMean(name, names) + " ('pcdb check --list-rules' lists them)";
  }
  // Asking for an enforced rule to be an error is accepted, as it changes nothing.
  if (rule->enforced && level != Level::Error)
    return Quoted(name) + " is a rule the driver enforces at start-up: it stays an error";
  // Silencing is for warnings: an error stays visible unless it was first made a warning.
  if (level == Level::Off && LevelOf(*rule) == Level::Error)
    return Quoted(name) + " is an error, not a warning: only a warning can be silenced (-W " + name + " makes it one)";
  // Appended, not replaced, so the order of settings matters. Silencing guid-listed-twice, an
  // error by default, is refused at first; once a setting has made it a warning, LevelOf sees that
  // and the same request succeeds.
  levels_.emplace_back(name, level);
  return "";
}

std::string RuleSettings::Warn(const std::string &setting) {
  // The word error is taken as a switch for all warnings before any rule name is looked up.
  if (setting == "error") {
    warningsFail_ = true;
    return "";
  }
  // Strips the three characters of the prefix. A rule's own name must therefore not start with
  // no-, or it could not be set to a warning here.
  if (setting.rfind("no-", 0) == 0) return Set(setting.substr(3), Level::Off);
  return Set(setting, Level::Warning);
}

std::string RuleSettings::Fail(const std::string &rule) { return Set(rule, Level::Error); }

RuleSettings::Level RuleSettings::LevelOf(const CheckRule &rule) const {
  Level level = rule.severity == Severity::Error ? Level::Error : Level::Warning;
  for (const auto &[name, set] : levels_) {
    if (name == rule.name) level = set;  // the last setting of a rule counts
  }
  return level;
}

std::optional<Severity> RuleSettings::SeverityOf(const CheckRule &rule) const {
  const Level level = LevelOf(rule);
  // Off is tested before warningsFail_, so a silenced rule stays silent even when warnings count
  // as errors, in whichever order the two were set.
  if (level == Level::Off) return std::nullopt;
  if (level == Level::Error || warningsFail_) return Severity::Error;
  return Severity::Warning;
}

// Drops silenced findings and gives the rest their effective severity, keeping their order.
// HasErrors has to be asked about this result, not about the list that went in.
std::vector<Finding> RuleSettings::Apply(std::vector<Finding> findings) const {
  std::vector<Finding> kept;
  for (Finding &finding : findings) {
    std::optional<Severity> severity = SeverityOf(*finding.rule);
    if (!severity) continue;
    finding.severity = *severity;
    kept.push_back(std::move(finding));
  }
  return kept;
}

}  // namespace imagekit
