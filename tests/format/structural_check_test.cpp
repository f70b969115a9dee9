// The structural image check: each one-field corruption of a good pair of images breaks exactly
// one rule, at the offset the rule blames, and start-up refuses it; producer output always passes.
#include <pcdb_format/image_format.h>
#include <pcdb_format/structural_check.h>

#include <driver_test.h>
#include <imagekit/generator.h>
#include <imagekit/patch.h>
#include <model_builders.h>
#include <pcdb/guids.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>
#include <vector>

namespace {

using imagekit::Phase;
using imagekit::Storage;
using imagekit::ValueType;
using pcdbtest::External;
using pcdbtest::Hii;
using pcdbtest::PerSku;
using pcdbtest::PointerToken;
using pcdbtest::SkuBytes;
using pcdbtest::TypedToken;

// Shared by the three HII tokens below, which differ in variable name or in offset within the
// variable.
const imagekit::Guid kVendor = pcdbtest::MakeGuid("5e5e5e5e-1111-4222-8333-444455556666");

// Every storage kind, per-SKU variants of three of them, names and both images' maps.
imagekit::Database KindsDatabase() {
  // Storage is set on the finished token, while the HII, per-SKU and external tokens get theirs
  // from wrapper functions.
  imagekit::Token vpd = TypedToken("Vpd", ValueType::Uint32, {1, 2, 3, 4});
  vpd.storage = Storage::Vpd;
  // Two tokens are PEI and eleven are DXE, so DXE token numbers start at 3. SKUs 0 and 1 give each
  // per-SKU token two elements, enough for a corruption to hit the second while the first still
  // fits.
  return pcdbtest::OneSpaceDatabase(
      {TypedToken("PeiByte", ValueType::Uint8, {7}, Phase::Pei),
       External(TypedToken("PeiExt", ValueType::Uint32, {1, 0, 0, 0}, Phase::Pei), 1),
       TypedToken("Data16", ValueType::Uint16, {1, 2}), PointerToken("Ptr", 8, {1, 2, 3}),
       PointerToken("Str", 6, {'a', 0}, Storage::String),
       Hii(TypedToken("Hii32", ValueType::Uint32, {9, 9, 9, 9}), {u"Setup", kVendor, 0}),
       Hii(PointerToken("HiiStr", 4, {'b', 0}, Storage::String), {u"Setup", kVendor, 4}),
       PerSku(TypedToken("SkuData", ValueType::Uint32, {}), {SkuBytes(0, {1, 0, 0, 0}), SkuBytes(1, {2, 0, 0, 0})}),
       PerSku(PointerToken("SkuPtr", 4, {}), {SkuBytes(0, {1}), SkuBytes(1, {2, 2})}),
       Hii(PerSku(TypedToken("SkuHii", ValueType::Uint16, {}), {SkuBytes(0, {1, 0}), SkuBytes(1, {2, 0})}),
           {u"Sku", kVendor, 0}),
       vpd, External(TypedToken("DxeExt", ValueType::Uint64, {1, 0, 0, 0, 0, 0, 0, 0}), 2),
       TypedToken("Data32", ValueType::Uint32, {5, 0, 0, 0})},
      {0, 1});
}

// The good pair, with names for its tokens' places. The PEI image is padded to whole 8-byte units
// so that its HOB's data is exactly the image; the DXE image has no zero-filled tail, so the
// section holds its whole span.
class Images {
 public:
  // database_ is declared before images_, so it is already built when Produce reads it here.
  // Swapping the two members would hand Produce an unconstructed database.
  Images() : database_(KindsDatabase()), images_(imagekit::Produce(database_, {.zeroFillTail = false})) {
    // Rounds up to a multiple of 8: 61 bytes become 64, while 64 stay 64. The padding goes at the
    // end, so the offsets in peiLayout still hold.
    images_.pei.resize((images_.pei.size() + 7) / 8 * 8, 0);
  }

  // Gives mutable access so that a test can move the whole pair into Boot. The accessors below
  // must not be relied on after such a move.
  imagekit::Images &all() { return images_; }
  std::vector<uint8_t> &pei() { return images_.pei; }
  std::vector<uint8_t> &dxe() { return images_.dxe; }
  // The layouts describe the images as produced. Damaging the bytes leaves them unchanged, so
  // corruptions can still compute offsets and expected faults after overwriting a header field.
  const imagekit::ImageLayout &peiLayout() const { return images_.peiLayout; }
  const imagekit::ImageLayout &dxeLayout() const { return images_.dxeLayout; }
  uint32_t peiCount() const { return images_.peiLayout.tokenCount; }

  // Token numbers start at 1 and run through the PEI tokens first, so a number up to peiCount
  // belongs to the PEI image.
  bool inPei(const std::string &name) const { return number(name) <= peiCount(); }
  // Turns the global number into a zero-based index within the token's own image. With two PEI
  // tokens, number 3 gives 3 - 1 - 2 = 0, the first DXE token.
  uint32_t local(const std::string &name) const { return number(name) - 1 - (inPei(name) ? 0 : peiCount()); }
  std::vector<uint8_t> &image(const std::string &name) { return inPei(name) ? pei() : dxe(); }
  const imagekit::ImageLayout &layout(const std::string &name) const { return inPei(name) ? peiLayout() : dxeLayout(); }
  uint32_t record(const std::string &name) const { return layout(name).recordOffset.at(local(name)); }
  // The base for string offsets stored in the image. A test that wants a string at an absolute
  // position stores that position minus this value.
  uint32_t pool(const std::string &name) const { return layout(name).stringPool; }
  // The offset of the token's first SizeArray entry (its maximum size), and of entry n of its group.
  uint32_t sizeEntry(const std::string &name, uint32_t n = 0) const {
    // Entries are 2 bytes wide. Entry 0 of a group is the maximum and the current sizes follow, so
    // SkuPtr with its two SKUs uses entries 0, 1 and 2.
    return layout(name).sizeArray + 2 * (layout(name).firstSizeEntry.at(local(name)) + n);
  }
  size_t size(const std::string &name) { return image(name).size(); }
  // Points the token's stored word at another record (an offset a RecordOffset can hold).
  void moveRecord(const std::string &name, uint32_t offset) {
    // A token word is 4 bytes and is found by local index in the layout's original TokenWordArray,
    // whatever the header field now says.
    const size_t at = layout(name).tokenWordArray + 4 * local(name);
    const uint32_t word = imagekit::GetU32(image(name), at);
    // Keeps the bits outside RecordOffsetMask, so the token stays the same kind and just its place
    // changes. The new offset is not masked: a value too large for the mask would spill into those
    // bits and damage a second thing.
    imagekit::PutU32(image(name), at, (word & ~RecordOffsetMask) | offset);
  }
  uint32_t u32(const std::string &name, size_t offset) { return imagekit::GetU32(image(name), offset); }
  // The token name serves just to pick the image; the offset is absolute within it. That is why
  // header fields are also written through here, with a token of the wanted image.
  void putU32(const std::string &name, size_t offset, uint32_t value) { imagekit::PutU32(image(name), offset, value); }

 private:
  // Searches by name and uses the position to index tokenNumber, which runs parallel to the
  // database's tokens.
  uint32_t number(const std::string &name) const {
    for (size_t i = 0; i < database_.tokens.size(); ++i) {
      if (database_.tokens[i].name == name) return images_.tokenNumber[i];
    }
    // A misspelt name ends the test with an exception, where a default number would quietly damage
    // some other token.
    throw std::invalid_argument(name);
  }
  imagekit::Database database_;
  imagekit::Images images_;
};

enum class Which { Pei, Dxe };

// An image and the scratch its check needs, sized for its span as the image is now.
class Checked {
 public:
  // The image is borrowed by pointer, so the vector must stay alive and must not be resized while
  // this object is used. Any damage that changes the size has to come before construction, because
  // the scratch is sized here.
  Checked(const std::vector<uint8_t> &bytes, uint32_t firstTokenNumber, BOOLEAN followsSkuIdList)
      : scratch_(StructuralScratchWords(bytes.size())),
        image_{bytes.data(), bytes.size(), firstTokenNumber, followsSkuIdList, scratch_.data()} {}
  // Lets a temporary be passed straight to the check. The reference is good for as long as the
  // object lives, which for a temporary argument is the end of the full expression.
  operator const StructuralImage &() const { return image_; }

 private:
  // Must stay declared before image_, whose initializer takes this vector's data pointer.
  std::vector<UINT64> scratch_;
  StructuralImage image_;
};

// PEI tokens are numbered from 1 and its header's SkuIdList is not followed. DXE numbering goes on
// after the PEI tokens and its list is followed. Callers ask for a new one after each change,
// since the scratch depends on the current size.
Checked Structure(Images &images, Which which) {
  if (which == Which::Pei) return Checked(images.pei(), 1, FALSE);
  return Checked(images.dxe(), images.peiCount() + 1u, TRUE);
}

// Faults are compared as this text, which covers rule, offset and token at once and makes a
// mismatch readable in the test output.
std::string Describe(const StructuralFault &fault) {
  return std::string(StructuralRuleName(fault.Rule)) + " at " + std::to_string(fault.Offset) + " (token " +
         (fault.LocalIndex == NoTokenIndex ? std::string("-") : std::to_string(fault.LocalIndex)) + ")";
}

// One corruption: the image it damages and the one fault the check must report.
struct Corruption {
  const char *name;
  Which which;
  // Changes the images and returns the fault that the change must cause. The expectation is
  // computed from the same images, so it follows the layout when the database above changes.
  std::function<StructuralFault(Images &)> damage;
};

// A fault of a header field or table, which belongs to no token.
StructuralFault Table(StructuralRule rule, uint64_t offset) {
  return {rule, static_cast<UINT32>(offset), NoTokenIndex};
}
// A fault blamed on a token, identified by its local index in its own image.
StructuralFault At(Images &images, const std::string &token, StructuralRule rule, uint64_t offset) {
  return {rule, static_cast<UINT32>(offset), images.local(token)};
}

// Most cases sit right at a limit, so that an error of one in a bound shows. Each must leave the
// other rules intact, or the test that demands a single fault fails.
const Corruption kCorruptions[] = {
    {"a PEI image shorter than its header", Which::Pei,
     [](Images &i) {
       // The vector itself is shortened, so the check sees the smaller size.
       i.pei().resize(64);
       return Table(RuleHeaderTruncated, 0);
     }},
    {"more external tokens than tokens", Which::Pei,
     [](Images &i) {
       imagekit::PutU16(i.pei(), HeaderExternalTokenCount, i.peiLayout().tokenCount + 1);
       return Table(RuleExternalCountAboveTokens, HeaderExternalTokenCount);
     }},
    {"a TokenWordArray one byte past the end", Which::Dxe,
     [](Images &i) {
       // Eleven words take 44 bytes. In an image of 1000 bytes this gives 957, and the array would
       // end at 1001.
       const uint32_t at = i.dxe().size() - 4 * i.dxeLayout().tokenCount + 1;
       i.putU32("Data16", HeaderTokenWordArrayOffset, at);
       return Table(RuleTokenWordArrayOutside, at);
     }},
    {"an ExternalMap one byte past the end", Which::Dxe,
     [](Images &i) {
       // The DXE image has one external token, and its 8-byte entry would end one byte past the
       // image.
       const uint32_t at = i.dxe().size() - 7;
       i.putU32("Data16", HeaderExternalMapOffset, at);
       return Table(RuleExternalMapOutside, at);
     }},
    {"a GuidArray one byte past the end", Which::Pei,
     [](Images &i) {
       const uint32_t at = i.pei().size() - 15;
       i.putU32("PeiByte", HeaderGuidArrayOffset, at);
       return Table(RuleGuidArrayOutside, at);
     }},
    {"a StringPool past the end", Which::Dxe,
     [](Images &i) {
       const uint32_t at = i.dxe().size() + 1;
       i.putU32("Data16", HeaderStringPoolOffset, at);
       return Table(RuleStringPoolOutside, at);
     }},
    {"a DXE SkuIdList whose count would overflow its byte length", Which::Dxe,
     [](Images &i) {
       // The ids are 8 bytes each, and 2^61 * 8 is 2^64, which wraps to 0 in 64 bits. A check that
       // multiplied before comparing would take this list for an empty one.
       imagekit::PutU64(i.dxe(), i.dxeLayout().skuIdList, uint64_t{1} << 61);
       return Table(RuleSkuIdListOutside, i.dxeLayout().skuIdList);
     }},
    {"a DXE map entry that names a PEI token", Which::Dxe,
     [](Images &i) {
       // The number is the last PEI token's, just below the range that the DXE image owns. The PEI
       // case that follows uses the number just above its own range.
       const uint32_t at = i.dxeLayout().externalMap + MapToken;
       imagekit::PutU16(i.dxe(), at, static_cast<uint16_t>(i.peiCount()));
       return Table(RuleMapTokenOutsideImage, at);
     }},
    {"a PEI map entry past the PEI tokens", Which::Pei,
     [](Images &i) {
       const uint32_t at = i.peiLayout().externalMap + MapToken;
       imagekit::PutU16(i.pei(), at, static_cast<uint16_t>(i.peiCount() + 1));
       return Table(RuleMapTokenOutsideImage, at);
     }},
    {"a map GuidIndex at GuidCount", Which::Pei,
     [](Images &i) {
       const uint32_t at = i.peiLayout().externalMap + MapGuidIndex;
       // Indexes start at 0, so an index equal to the count is the first bad one.
       imagekit::PutU16(i.pei(), at, i.peiLayout().guidCount);
       return Table(RuleMapGuidIndex, at);
     }},
    {"a NameIndex one byte past the end", Which::Dxe,
     [](Images &i) {
       // A NameIndex entry is 8 bytes, two 4-byte string offsets, hence the factor 8 here and in
       // the name cases below.
       const uint32_t at = i.dxe().size() - 8 * i.dxeLayout().tokenCount + 1;
       i.putU32("Data16", HeaderNameIndexOffset, at);
       return Table(RuleNameIndexOutside, at);
     }},
    {"a token name that starts at the end", Which::Pei,
     [](Images &i) {
       const uint32_t entry = i.peiLayout().nameIndex + 8 * i.local("PeiExt") + NameTokenNameOffset;
       // The stored offset counts from the StringPool, while the fault reports the absolute
       // position, which here is the image size.
       i.putU32("PeiExt", entry, i.pei().size() - i.pool("PeiExt"));
       return At(i, "PeiExt", RuleNameStringOutside, i.pei().size());
     }},
    {"a space name in the last byte without its NUL", Which::Pei,
     [](Images &i) {
       // The last byte must be non-zero, or the name would be a valid empty string ending exactly
       // at the end.
       i.pei().back() = 'x';
       const uint32_t entry = i.peiLayout().nameIndex + 8 * i.local("PeiByte") + NameSpaceNameOffset;
       i.putU32("PeiByte", entry, i.pei().size() - 1 - i.pool("PeiByte"));
       return At(i, "PeiByte", RuleNameStringOutside, i.pei().size() - 1);
     }},
    {"a SkuRecord across the end", Which::Dxe,
     [](Images &i) {
       const uint32_t at = i.dxe().size() - 7;
       i.moveRecord("SkuData", at);
       return At(i, "SkuData", RuleSkuRecordOutside, at);
     }},
    {"a pointer token's SkuIdList at the end", Which::Dxe,
     [](Images &i) {
       i.putU32("SkuPtr", i.record("SkuPtr") + SkuRecordSkuIdListOffset, i.dxe().size());
       return At(i, "SkuPtr", RuleTokenSkuIdListOutside, i.dxe().size());
     }},
    // SetSku rewrites the DXE header's ActiveSkuId: nothing the driver follows may lie over it.
    {"a per-SKU token's SkuIdList over the DXE header's ActiveSkuId", Which::Dxe,
     [](Images &i) {
       // The list starts one byte before the field, so its 8-byte count already covers most of it.
       // The fault names the start of the list, not the first byte shared with the field.
       i.putU32("SkuData", i.record("SkuData") + SkuRecordSkuIdListOffset, HeaderActiveSkuId - 1);
       return At(i, "SkuData", RuleActiveSkuOverlap, HeaderActiveSkuId - 1);
     }},
    {"per-SKU values over the DXE header's ActiveSkuId", Which::Dxe,
     [](Images &i) {
       // SKU 0's four bytes end just before the field and SKU 1's cover its first four. The fault
       // still names the start of the values, unlike the outside rule, which names the element
       // that does not fit.
       i.putU32("SkuData", i.record("SkuData") + SkuRecordValuesOffset, HeaderActiveSkuId - 4);
       return At(i, "SkuData", RuleActiveSkuOverlap, HeaderActiveSkuId - 4);
     }},
    {"a value over the DXE header's ActiveSkuId", Which::Dxe,
     [](Images &i) {
       // The value takes the last two bytes of the 8-byte field, so the far edge is covered as
       // well as the near one.
       i.moveRecord("Data16", HeaderActiveSkuId + 6);
       return At(i, "Data16", RuleActiveSkuOverlap, HeaderActiveSkuId + 6);
     }},
    {"a SizeArray one byte before the end", Which::Dxe,
     [](Images &i) {
       const uint32_t at = i.dxe().size() - 1;
       i.putU32("Ptr", HeaderSizeArrayOffset, at);
       return Table(RuleSizeArrayOutside, at);
     }},
    {"a current size above the maximum", Which::Dxe,
     [](Images &i) {
       // Entry 1 of the group is the current size. Ptr was built with a maximum of 8, so 9 is the
       // smallest size that breaks the rule.
       const uint32_t at = i.dxeLayout().sizeArray + 2 * (i.dxeLayout().firstSizeEntry.at(i.local("Ptr")) + 1);
       imagekit::PutU16(i.dxe(), at, 9);
       return At(i, "Ptr", RuleCurrentSizeAboveMaximum, at);
     }},
    {"per-SKU elements at an offset with bit 20 set", Which::Dxe,
     [](Images &i) {
       // This offset is also far beyond the end of so small an image, yet the check must report
       // the element-offset rule alone and no outside fault with it.
       i.putU32("SkuHii", i.record("SkuHii") + SkuRecordValuesOffset, 0x100000);
       return At(i, "SkuHii", RuleSkuElementOffset, 0x100000);
     }},
    {"a UINT16 value in the last byte", Which::Dxe,
     [](Images &i) {
       const uint32_t at = i.dxe().size() - 1;
       i.moveRecord("Data16", at);
       return At(i, "Data16", RuleValueOutside, at);
     }},
    {"a second per-SKU UINT32 across the end", Which::Dxe,
     [](Images &i) {
       // The first UINT32 ends at size - 3 and fits. The second starts there and ends at size + 1,
       // so the fault names values + 4.
       const uint32_t values = i.dxe().size() - 7;
       i.putU32("SkuData", i.record("SkuData") + SkuRecordValuesOffset, values);
       return At(i, "SkuData", RuleValueOutside, values + 4);
     }},
    {"a string token's offset field across the end", Which::Dxe,
     [](Images &i) {
       const uint32_t at = i.dxe().size() - 3;
       i.moveRecord("Str", at);
       return At(i, "Str", RuleOffsetFieldOutside, at);
     }},
    {"a VPD token's offset field across the end", Which::Dxe,
     [](Images &i) {
       const uint32_t at = i.dxe().size() - 2;
       i.moveRecord("Vpd", at);
       return At(i, "Vpd", RuleOffsetFieldOutside, at);
     }},
    {"a string buffer one byte too long for the image", Which::Dxe,
     [](Images &i) {
       // Str has a maximum of 6 bytes, and 6 bytes from size - 5 end one past the image. The limit
       // is the maximum size and not the shorter default string, since a write may fill the whole
       // buffer.
       const uint32_t buffer = i.dxe().size() - 5;
       i.putU32("Str", i.record("Str"), buffer - i.pool("Str"));
       return At(i, "Str", RuleStringBufferOutside, buffer);
     }},
    {"a VariableRecord across the end", Which::Dxe,
     [](Images &i) {
       const uint32_t at = i.dxe().size() - 19;
       i.moveRecord("Hii32", at);
       return At(i, "Hii32", RuleVariableRecordOutside, at);
     }},
    {"a variable name that starts at the end", Which::Dxe,
     [](Images &i) {
       // Starting at the end leaves no room even for the NUL code unit.
       i.putU32("Hii32", i.record("Hii32") + VariableNameOffset, i.dxe().size() - i.pool("Hii32"));
       return At(i, "Hii32", RuleVariableNameOutside, i.dxe().size());
     }},
    {"a variable GuidIndex at GuidCount", Which::Dxe,
     [](Images &i) {
       imagekit::PutU16(i.dxe(), i.record("Hii32") + VariableGuidIndex, i.dxeLayout().guidCount);
       return At(i, "Hii32", RuleVariableGuidIndex, i.record("Hii32") + VariableGuidIndex);
     }},
    {"an HII default across the end", Which::Dxe,
     [](Images &i) {
       // For a numeric HII token this field is the image offset of the value itself, so no
       // StringPool offset is subtracted. For an HII string it leads to another offset field, as
       // the HiiStr cases show.
       const uint32_t at = i.dxe().size() - 3;
       i.putU32("Hii32", i.record("Hii32") + VariableDefaultOffset, at);
       return At(i, "Hii32", RuleHiiDefaultOutside, at);
     }},
    // Writes must not change what the driver follows: each of these was a crash after one write
    // (or one read of an HII token) that the check had let through.
    {"a UINT16 value over a pointer token's maximum size", Which::Dxe,
     [](Images &i) {
       // If this were allowed, setting Data16 would change the limit against which Ptr's sizes are
       // judged.
       i.moveRecord("Data16", i.sizeEntry("Ptr"));
       return At(i, "Data16", RuleWritableOverlap, i.sizeEntry("Ptr"));
     }},
    {"a UINT16 value over a per-SKU pointer token's last current size", Which::Dxe,
     [](Images &i) {
       i.moveRecord("Data16", i.sizeEntry("SkuPtr", 2));
       return At(i, "Data16", RuleWritableOverlap, i.sizeEntry("SkuPtr", 2));
     }},
    {"a UINT32 value over an ExternalMap entry", Which::Dxe,
     [](Images &i) {
       i.moveRecord("Data32", i.dxeLayout().externalMap);
       return At(i, "Data32", RuleWritableOverlap, i.dxeLayout().externalMap);
     }},
    {"a UINT32 value over the DXE header's TokenWordArrayOffset", Which::Dxe,
     [](Images &i) {
       // The value starts two bytes before the field, and the fault names the field, because
       // overlaps are reported at the first followed byte and not at the start of the value.
       i.moveRecord("Data32", HeaderTokenWordArrayOffset - 2);
       return At(i, "Data32", RuleWritableOverlap, HeaderTokenWordArrayOffset);
     }},
    {"an HII token's value storage over the TokenWordArray", Which::Dxe,
     [](Images &i) {
       // The place of the default also serves as the token's value storage, so it counts as
       // writable and may not cover anything followed.
       i.putU32("Hii32", i.record("Hii32") + VariableDefaultOffset, i.dxeLayout().tokenWordArray);
       return At(i, "Hii32", RuleWritableOverlap, i.dxeLayout().tokenWordArray);
     }},
    {"a PEI value over the PEI TokenWordArray", Which::Pei,
     [](Images &i) {
       // The word covered belongs to PeiByte, while moveRecord rewrites PeiExt's own word, so the
       // two changes do not disturb each other.
       const uint32_t at = i.peiLayout().tokenWordArray + 4 * i.local("PeiByte");
       i.moveRecord("PeiExt", at);
       return At(i, "PeiExt", RuleWritableOverlap, at);
     }},
    {"a string buffer over a token name", Which::Dxe,
     [](Images &i) {
       // Name offsets and string buffer offsets both count from the StringPool, so the stored
       // number can be copied as it is; just the expected fault needs the pool added.
       const uint32_t name = i.u32("Data16", i.dxeLayout().nameIndex + 8 * i.local("Data16") + NameTokenNameOffset);
       i.putU32("Str", i.record("Str"), name);
       return At(i, "Str", RuleWritableOverlap, i.pool("Str") + name);
     }},
    {"an HII string token's value storage over its variable name", Which::Dxe,
     [](Images &i) {
       const uint32_t field = i.u32("HiiStr", i.record("HiiStr") + VariableDefaultOffset);
       const uint32_t name = i.u32("HiiStr", i.record("HiiStr") + VariableNameOffset);
       // There are two steps here: the record gives the place of an offset field, and that field
       // gives the buffer. Adding 2 puts the buffer on the second code unit of the variable name,
       // which shows that the whole name is protected and not just its start.
       i.putU32("HiiStr", field, name + 2);
       return At(i, "HiiStr", RuleWritableOverlap, i.pool("HiiStr") + name + 2);
     }},
    {"per-SKU values over their own SkuIdList", Which::Dxe,
     [](Images &i) {
       const uint32_t list = i.u32("SkuData", i.record("SkuData") + SkuRecordSkuIdListOffset);
       // Adding 8 skips the count and lands on the first id. The two UINT32 values then cover
       // exactly that id.
       i.putU32("SkuData", i.record("SkuData") + SkuRecordValuesOffset, list + 8);
       return At(i, "SkuData", RuleWritableOverlap, list + 8);
     }},
    {"a GUID array over a pointer token's current sizes", Which::Dxe,
     [](Images &i) {
       // Here the followed table moves and the writable bytes stay put. The fault is still charged
       // to the token whose current size is writable, although the changed field is in the header.
       i.putU32("SkuPtr", HeaderGuidArrayOffset, i.sizeEntry("SkuPtr", 1));
       return At(i, "SkuPtr", RuleWritableOverlap, i.sizeEntry("SkuPtr", 1));
     }},
    {"an HII string default buffer across the end", Which::Dxe,
     [](Images &i) {
       const uint32_t field = i.u32("HiiStr", i.record("HiiStr") + VariableDefaultOffset);
       // The buffer holds 4 bytes and would end one past the image. The offset field itself stays
       // inside, so the fault names the buffer.
       const uint32_t buffer = i.dxe().size() - 3;
       i.putU32("HiiStr", field, buffer - i.pool("HiiStr"));
       return At(i, "HiiStr", RuleHiiDefaultOutside, buffer);
     }},
};

// Returning TRUE asks the check to go on, which is how AllFaults gets the full list. The context
// pointer must be a vector of faults.
BOOLEAN Collect(void *context, const StructuralFault *fault) {
  static_cast<std::vector<StructuralFault> *>(context)->push_back(*fault);
  return TRUE;
}

// The sink collects everything, so neither the check's result nor its first-fault output is
// needed.
std::vector<StructuralFault> AllFaults(const StructuralImage &image) {
  std::vector<StructuralFault> faults;
  (void)CheckImageStructure(image, nullptr, Collect, &faults);
  return faults;
}

std::vector<std::string> Described(const std::vector<StructuralFault> &faults) {
  std::vector<std::string> texts;
  for (const StructuralFault &fault : faults) texts.push_back(Describe(fault));
  return texts;
}

TEST(StructuralCheck, TheGoodImagesPass) {
  Images images;
  for (Which which : {Which::Pei, Which::Dxe}) {
    StructuralFault fault;
    EXPECT_TRUE(CheckImageStructure(Structure(images, which), &fault)) << Describe(fault);
    EXPECT_EQ(fault.Rule, RuleNone);
  }
}

// The check runs twice on each damaged image: once without a sink, for the first fault, and once
// with a collecting sink, to show that no second fault hides behind it.
TEST(StructuralCheck, EachOneFieldCorruptionBreaksExactlyItsRuleAtTheOffsetItBlames) {
  for (const Corruption &corruption : kCorruptions) {
    SCOPED_TRACE(corruption.name);
    // Fresh images for each case, so damage cannot add up.
    Images images;
    // This has to run before Structure, which captures the size and data pointer of the damaged
    // image.
    const StructuralFault expected = corruption.damage(images);
    StructuralFault first;
    EXPECT_FALSE(CheckImageStructure(Structure(images, corruption.which), &first));
    EXPECT_EQ(Describe(first), Describe(expected));
    EXPECT_THAT(Described(AllFaults(Structure(images, corruption.which))), ::testing::ElementsAre(Describe(expected)))
        << "the corruption should break one rule only";
    // The undamaged partner must still pass, so a fault in one image is not charged to the other.
    const Which other = corruption.which == Which::Pei ? Which::Dxe : Which::Pei;
    EXPECT_TRUE(CheckImageStructure(Structure(images, other), nullptr));
  }
}

class StructuralRefusal : public pcdbtest::DriverTest {};

// Runs the same table through the real start-up path, to show that the driver acts on what the
// check reports. All cases share one fixture, so anything a refused start left installed or
// allocated would show in the counts.
TEST_F(StructuralRefusal, StartUpRefusesEachCorruptionWithVolumeCorruptedAndLeavesNothingBehind) {
  const EFI_GUID published[] = {PCD_TOKEN_SERVICE_PROTOCOL_GUID, EFI_PCD_PROTOCOL_GUID, PCD_TOKEN_INFO_PROTOCOL_GUID,
                                EFI_GET_PCD_INFO_PROTOCOL_GUID};
  for (const Corruption &corruption : kCorruptions) {
    SCOPED_TRACE(corruption.name);
    Images images;
    // The expected fault is dropped, since start-up answers with the same status whichever rule is
    // broken.
    corruption.damage(images);
    Boot(std::move(images.all()));
    EXPECT_EQ(driver->status, EFI_VOLUME_CORRUPTED);
    for (const EFI_GUID &guid : published) EXPECT_THAT(platform().handlesWith(guid), ::testing::IsEmpty());
    EXPECT_EQ(platform().eventCount(), 0u);
    EXPECT_EQ(platform().pool().outstandingCount, 0u);
  }
}

// The counterpart to the refusals: it rules out that start-up rejects these images for some reason
// other than the damage, such as the padding that Images adds.
TEST_F(StructuralRefusal, TheUndamagedImagesBoot) {
  Images images;
  Boot(std::move(images.all()));
  ASSERT_EQ(driver->status, EFI_SUCCESS);
  // The default bytes {1, 2} are little-endian, hence 0x0201.
  EXPECT_EQ(driver->service->DirectGet16(3), 0x0201u);  // Data16, the first DXE token
}

// The list is placed at the very end, where not even its count fits. The check passes because
// Structure sets the PEI image's follow flag to FALSE.
TEST(StructuralCheck, ThePeiHeadersSkuIdListIsNotFollowed) {
  Images images;
  imagekit::PutU32(images.pei(), HeaderSkuIdListOffset, images.pei().size());
  EXPECT_TRUE(CheckImageStructure(Structure(images, Which::Pei), nullptr));
}

// The DXE image refuses the same kind of move with RuleActiveSkuOverlap. That rule depends on
// SetSku writing the field, which it does in the DXE header.
TEST(StructuralCheck, ThePeiHeadersActiveSkuIdMayBeReadAsAValueSinceNothingRewritesIt) {
  Images images;
  images.moveRecord("PeiByte", HeaderActiveSkuId);
  EXPECT_TRUE(CheckImageStructure(Structure(images, Which::Pei), nullptr));
}

TEST(StructuralCheck, ASinkHearsAFaultOfEveryDamagedTokenAndWithoutOneTheCheckStopsAtTheFirst) {
  Images images;
  // Data16 comes before Hii32 in token order, and the two faults are expected in that order. The
  // damages break different rules, so the results cannot be mixed up.
  images.moveRecord("Data16", images.dxe().size() - 1);
  imagekit::PutU16(images.dxe(), images.record("Hii32") + VariableGuidIndex, 0xFFFF);
  const std::vector<StructuralFault> faults = AllFaults(Structure(images, Which::Dxe));
  ASSERT_EQ(faults.size(), 2u);
  EXPECT_EQ(faults[0].Rule, RuleValueOutside);
  EXPECT_EQ(faults[1].Rule, RuleVariableGuidIndex);
  StructuralFault first;
  EXPECT_FALSE(CheckImageStructure(Structure(images, Which::Dxe), &first));
  EXPECT_EQ(Describe(first), Describe(faults[0]));
  // A sink that asks to stop hears the first fault only.
  std::vector<StructuralFault> heard;
  // It captures nothing and gets its vector through the context pointer, like Collect, but its
  // FALSE ends the check after one call.
  const StructuralFaultSink stopAtOnce = [](void *context, const StructuralFault *fault) -> BOOLEAN {
    static_cast<std::vector<StructuralFault> *>(context)->push_back(*fault);
    return FALSE;
  };
  EXPECT_FALSE(CheckImageStructure(Structure(images, Which::Dxe), nullptr, stopAtOnce, &heard));
  ASSERT_EQ(heard.size(), 1u);
  EXPECT_EQ(Describe(heard[0]), Describe(faults[0]));
}

// Overlaps are heard in one order, whichever tokens they belong to: every current size over a
// followed byte first, then every value over one (a current size counting as followed).
TEST(StructuralCheck, CurrentSizeOverlapsAreHeardBeforeValueOverlapsOfEarlierTokens) {
  Images images;
  // Data16 and the GuidArray are both placed on SkuPtr's first current size. That entry is thus
  // writable over a followed table, and is itself covered by another token's value.
  images.moveRecord("Data16", images.sizeEntry("SkuPtr", 1));
  images.moveRecord("Data32", images.dxeLayout().externalMap);
  images.putU32("SkuPtr", HeaderGuidArrayOffset, images.sizeEntry("SkuPtr", 1));
  // The first two expected faults share an offset and differ in the token. SkuPtr's comes first
  // although Data16 is the earlier token, because all current sizes are judged before any value.
  const StructuralFault sizes = At(images, "SkuPtr", RuleWritableOverlap, images.sizeEntry("SkuPtr", 1));
  const StructuralFault data16 = At(images, "Data16", RuleWritableOverlap, images.sizeEntry("SkuPtr", 1));
  const StructuralFault data32 = At(images, "Data32", RuleWritableOverlap, images.dxeLayout().externalMap);
  EXPECT_THAT(Described(AllFaults(Structure(images, Which::Dxe))),
              ::testing::ElementsAre(Describe(sizes), Describe(data16), Describe(data32)));
  StructuralFault first;
  EXPECT_FALSE(CheckImageStructure(Structure(images, Which::Dxe), &first));
  EXPECT_EQ(Describe(first), Describe(sizes));
  // Without the current-size fault, the first value fault is the first heard, alone or not.
  Images values;
  // The GuidArray stays in place this time. Data16 still breaks the rule, because a current size
  // counts as followed where values are concerned.
  values.moveRecord("Data16", values.sizeEntry("SkuPtr", 1));
  EXPECT_FALSE(CheckImageStructure(Structure(values, Which::Dxe), &first));
  EXPECT_EQ(Describe(first), Describe(At(values, "Data16", RuleWritableOverlap, values.sizeEntry("SkuPtr", 1))));
  EXPECT_THAT(Described(AllFaults(Structure(values, Which::Dxe))), ::testing::ElementsAre(Describe(first)));
  values.moveRecord("Data32", values.dxeLayout().externalMap);
  EXPECT_FALSE(CheckImageStructure(Structure(values, Which::Dxe), &first));
  // Both pairs are produced from the same database, so the fault computed from the first pair
  // describes the second as well.
  EXPECT_EQ(Describe(first), Describe(data16));
}

// The writable-range walk stops when its sink asks, wherever that is (per-SKU lists included), and
// hands over the same ranges up to there.
TEST(StructuralCheck, AWritableRangeSinkThatStopsAfterKRangesHearsExactlyK) {
  Images images;
  struct Heard {
    std::vector<WritableRange> ranges;
    // The number of ranges after which the sink asks to stop. SIZE_MAX is never reached, so that
    // run records the full walk as the reference.
    size_t stopAfter;
  };
  const WritableRangeSink sink = [](void *context, const WritableRange *range) -> BOOLEAN {
    Heard &heard = *static_cast<Heard *>(context);
    heard.ranges.push_back(*range);
    // Becomes FALSE on the call that brings the count to stopAfter. A walk that ignored the answer
    // at any point would deliver more than k ranges.
    return heard.ranges.size() < heard.stopAfter;
  };
  Heard all{{}, SIZE_MAX};
  ForEachWritableRange(Structure(images, Which::Dxe), sink, &all);
  ASSERT_GE(all.ranges.size(), 4u);
  // Trying each k puts the stop at every position in turn, the last range included. Comparing just
  // the final range of each run is enough, since the shorter runs have already covered the
  // positions before it.
  for (size_t k = 1; k <= all.ranges.size(); ++k) {
    SCOPED_TRACE(k);
    Heard some{{}, k};
    ForEachWritableRange(Structure(images, Which::Dxe), sink, &some);
    ASSERT_EQ(some.ranges.size(), k);
    EXPECT_EQ(some.ranges.back().Offset, all.ranges[k - 1].Offset);
    EXPECT_EQ(some.ranges.back().LocalIndex, all.ranges[k - 1].LocalIndex);
  }
}

// The rule table: every rule, RuleNone included, has its own kebab-case name, its own description
// and the severity error (the driver refuses what breaks one); past the table, placeholders.
TEST(StructuralCheck, EveryRuleHasADistinctNameAndADescription) {
  std::set<std::string> names, messages;
  // Walks the enum by number, which relies on the rules being consecutive from RuleNone up to
  // RuleCount.
  for (uint32_t rule = RuleNone; rule < RuleCount; ++rule) {
    const auto structural = static_cast<StructuralRule>(rule);
    SCOPED_TRACE(rule);
    ASSERT_NE(StructuralRuleName(structural), nullptr);
    ASSERT_NE(StructuralRuleMessage(structural), nullptr);
    const std::string name = StructuralRuleName(structural);
    // insert reports false in second when the name is already there, so a duplicate is caught at
    // the rule that repeats it.
    EXPECT_TRUE(names.insert(name).second) << name << " names two rules";
    EXPECT_TRUE(!name.empty() && name.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789-") == std::string::npos)
        << name;
    // This name is kept for values past the table, as the checks after the loop show.
    EXPECT_NE(name, "unknown");
    EXPECT_TRUE(messages.insert(StructuralRuleMessage(structural)).second)
        << "a second rule reads: " << StructuralRuleMessage(structural);
    EXPECT_EQ(StructuralRuleSeverity(structural), SeverityError);
  }
  EXPECT_EQ(names.size(), static_cast<size_t>(RuleCount));
  EXPECT_STREQ(StructuralRuleName(RuleCount), "unknown");
  EXPECT_STREQ(StructuralRuleMessage(RuleCount), "unknown rule");
  EXPECT_EQ(StructuralRuleSeverity(RuleCount), SeverityError);
}

TEST(StructuralCheck, AVariableNameEndsOnlyAtANulCodeUnitOfItsOwnAlignment) {
  // The image ends 'A', 0, 0, 'B': from 'A' the code units are 0x0041 and 0x4200 and then the
  // span ends; from the first zero byte the first code unit is NUL.
  struct Case {
    uint32_t start;  // bytes before the end
    bool passes;
  };
  // Starting at 'A', the two zero bytes fall into different code units and neither unit is NUL. A
  // search for two adjacent zero bytes would wrongly accept that name.
  for (const Case &c : {Case{4, false}, Case{3, true}}) {
    SCOPED_TRACE(c.start);
    Images images;
    // Appending moves the end of the image without shifting any existing offset. Structure sizes
    // the scratch anew for the four extra bytes.
    for (uint8_t byte : std::vector<uint8_t>{'A', 0, 0, 'B'}) images.dxe().push_back(byte);
    const uint32_t name = images.dxe().size() - c.start;
    images.putU32("Hii32", images.record("Hii32") + VariableNameOffset, name - images.pool("Hii32"));
    StructuralFault fault;
    EXPECT_EQ(CheckImageStructure(Structure(images, Which::Dxe), &fault), c.passes) << Describe(fault);
    if (!c.passes) {
      EXPECT_EQ(Describe(fault), Describe(At(images, "Hii32", RuleVariableNameOutside, name)));
    }
  }
}

// Guards against a check that is too strict: 305 generated databases across four shapes must all
// pass. The seeds run from 0, and the trace names shape and seed, so a failing database can be
// generated again.
TEST(StructuralCheck, NeverRejectsWhatTheProducerWritesForGeneratedDatabases) {
  struct Shape {
    const char *name;
    imagekit::GeneratorOptions options;
    int seeds;
  };
  imagekit::GeneratorOptions plain;
  plain.vpd = false;
  plain.names = false;
  plain.hiiTokenCount = 0;
  imagekit::GeneratorOptions crowded;
  crowded.tokenCount = 3000;
  // The SKU ids have gaps, so an id cannot be mistaken for its position in the list.
  crowded.skuIds = {0, 1, 2, 3, 7, 9};
  crowded.perSkuFraction = 0.5;
  crowded.hiiTokenCount = 40;
  imagekit::GeneratorOptions dxeOnly;
  // No token goes to the PEI image, which is still checked, and DXE numbering then starts right
  // after an empty PEI range.
  dxeOnly.peiFraction = 0;
  const Shape shapes[] = {
      {"default", {}, 200}, {"no names, VPD or HII", plain, 50}, {"crowded", crowded, 5}, {"DXE only", dxeOnly, 50}};
  for (const Shape &shape : shapes) {
    for (int seed = 0; seed < shape.seeds; ++seed) {
      SCOPED_TRACE(std::string(shape.name) + " seed " + std::to_string(seed));
      const imagekit::Images images = imagekit::Produce(imagekit::GenerateDatabase(seed, shape.options));
      // The DXE image as start-up expands it: the stored bytes and the zero-filled tail.
      std::vector<uint8_t> dxe = images.dxe;
      // Widening first keeps the sum from wrapping in 32 bits. Without the tail, offsets that
      // point into it would look as if they lay outside the image.
      dxe.resize(uint64_t{images.dxeLayout.imageLength} + images.dxeLayout.zeroFillSize, 0);
      StructuralFault fault;
      EXPECT_TRUE(CheckImageStructure(Checked(images.pei, 1, FALSE), &fault)) << Describe(fault);
      EXPECT_TRUE(CheckImageStructure(Checked(dxe, images.peiLayout.tokenCount + 1u, TRUE), &fault)) << Describe(fault);
    }
  }
}

}  // namespace
