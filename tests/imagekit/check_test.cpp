// The image checker: producer output has no findings; each corruption of a good pair is reported
// with its rule, image, token number and name and the offset it blames; damaged bytes are never
// read outside their buffer.
#include <imagekit/check.h>
#include <imagekit/generator.h>
#include <imagekit/patch.h>
#include <imagekit/producer.h>
#include <pcdb_format/image_format.h>

#include <model_builders.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace {

using namespace imagekit;
using namespace imagekit::testing;

// Builds one small PEI and DXE image pair with the producer, damages its bytes in a chosen way and
// compares the checker's findings, flattened to lines of text, with the expected lines. A Pair
// keeps the model, the produced bytes and the producer's layout. Damage changes only the bytes, so
// offsets from the layout stay valid afterwards, while helpers that read the bytes see the damage.
// One test walks the table of corruptions and another picks entries from it by index. The rest
// cover option bounds, a missing PEI image, generated databases and random damage.
const char *const kVendor = "a1a2a3a4-b1b2-4c1c-8d1d-e1e2e3e4e5e6";

// PEI: PeiU8, PeiExt (Sp 1). DXE: Word, Str, SkuTok (SKUs 0 and 1), Vpd, Hii, ExtA (Sp 2),
// ExtB (Sp2 3).
Database CheckedDatabase() {
  Token vpd = Typed("Vpd", ValueType::Uint32, {1, 2, 3, 4});
  vpd.storage = Storage::Vpd;
  // The value is 4 bytes at offset 8, so it ends at 12; the region size test depends on both
  // numbers.
  vpd.values[0].vpdOffset = 8;
  Token hii = Hii(Typed("Hii", ValueType::Uint32, {0, 0, 0, 0}), {u"Setup", MakeGuid(kVendor), 0, 0x7});
  // ExtB goes into a second space, so the two DXE pairs differ in GUID as well as in number.
  Token extB = External(Typed("ExtB", ValueType::Uint16, {5, 0}), 3);
  extB.space = "Sp2";
  Database database =
      OneSpace({Typed("PeiU8", ValueType::Uint8, {1}, Phase::Pei),
                External(Typed("PeiExt", ValueType::Uint32, {1, 0, 0, 0}, Phase::Pei), 1),
                Typed("Word", ValueType::Uint32, {1, 0, 0, 0}), Pointer("Str", 4, {'a', 0}, Storage::String),
                PerSku(Typed("SkuTok", ValueType::Uint16, {}), {Value(0, {1, 0}), Value(1, {2, 0})}), vpd, hii,
                External(Typed("ExtA", ValueType::Uint8, {3}), 2), extB});
  database.spaces.push_back({"Sp2", MakeGuid("99887766-5544-4332-8110-ffeeddccbbaa")});
  database.skuIds = {0, 1};
  return database;
}

// Holds a fresh good pair whose bytes callers may change through pei(), dxe() and vpd(). The other
// helpers turn a token's name into the places a finding blames; those that go through dxeLocal()
// accept DXE tokens only.
class Pair {
 public:
  // images_ is produced from database_, so database_ must stay declared first: members are
  // initialised in declaration order.
  Pair() : database_(CheckedDatabase()), images_(Produce(database_, {.zeroFillTail = false})) {}
  std::vector<uint8_t> &pei() { return images_.pei; }
  std::vector<uint8_t> &dxe() { return images_.dxe; }
  std::vector<uint8_t> &vpd() { return images_.vpd; }
  const ImageLayout &peiLayout() const { return images_.peiLayout; }
  const ImageLayout &dxeLayout() const { return images_.dxeLayout; }
  // Searches by bare name, without the space, so names must differ across both spaces. The
  // position in the model also indexes tokenNumber.
  uint32_t number(const std::string &name) const {
    for (size_t i = 0; i < database_.tokens.size(); ++i)
      if (database_.tokens[i].name == name) return images_.tokenNumber[i];
    throw std::invalid_argument(name);
  }
  // Numbers start at 1 and count the PEI tokens first. With two PEI tokens, DXE token number 3
  // gives 3 - 1 - 2 = 0. The number of a PEI token would wrap round to a huge unsigned index.
  uint32_t dxeLocal(const std::string &name) const { return number(name) - 1 - images_.peiLayout.tokenCount; }
  uint32_t wordAt(const std::string &name) const { return dxeLayout().tokenWordArray + 4 * dxeLocal(name); }
  uint32_t record(const std::string &name) const { return dxeLayout().recordOffset.at(dxeLocal(name)); }
  // The map entry of a DXE external token.
  uint32_t mapEntry(const std::string &name) const {
    // Entries are 8 bytes and are matched by the token number they hold now, so look an entry up
    // before a write changes that field.
    for (uint32_t e = 0; e < dxeLayout().externalTokenCount; ++e) {
      const uint32_t at = dxeLayout().externalMap + 8 * e;
      if (GetU16(images_.dxe, at + MapToken) == number(name)) return at;
    }
    throw std::invalid_argument(name);
  }
  // Where a DXE token's name starts in the string pool.
  uint32_t nameAt(const std::string &name) const {
    // The index entry holds an offset relative to the string pool; adding the pool's start makes
    // it an offset into the image.
    const uint32_t entry = dxeLayout().nameIndex + NameIndexEntrySize * dxeLocal(name);
    return dxeLayout().stringPool + GetU32(images_.dxe, entry + NameTokenNameOffset);
  }
  // The NUL-terminated bytes at `offset` of the DXE image.
  std::string dxeString(uint32_t offset) const { return reinterpret_cast<const char *>(images_.dxe.data() + offset); }
  std::vector<Finding> check() { return CheckImages(images_.pei, images_.dxe, images_.vpd); }

 private:
  Database database_;
  Images images_;
};

// What a finding must say, as one line.
std::string Line(const std::string &image, const std::string &rule, uint64_t offset,
                 std::optional<uint32_t> token = std::nullopt, const std::string &name = "") {
  // The token part is left out when a finding belongs to no token, so "pei pei-signature @0" also
  // asserts that no token was named.
  return image + " " + rule + " @" + std::to_string(offset) +
         (token ? " token " + std::to_string(*token) + " " + name : "");
}
std::vector<std::string> Lines(const std::vector<Finding> &findings) {
  std::vector<std::string> lines;
  for (const Finding &f : findings) lines.push_back(Line(f.image, f.rule->name, f.offset, f.tokenNumber, f.tokenName));
  return lines;
}

// damage both alters the pair and returns the expected lines, because offsets and token numbers
// are known only once the pair is produced. The lines must stand in the order CheckImages reports
// them.
struct Corruption {
  const char *name;
  std::function<std::vector<std::string>(Pair &)> damage;  // the findings it must give
};

// OnlyErrorsCount picks entries 7 and 8 by position, so add new entries after those two or adjust
// the indices there.
const Corruption kCorruptions[] = {
    // The driver's load rules for the DXE section.
    {"a section shorter than its ImageLength",
     [](Pair &p) {
       // The header keeps its old ImageLength, which now promises one byte more than the section
       // has.
       p.dxe().pop_back();
       return std::vector{Line("dxe", "dxe-section-truncated", HeaderImageLength)};
     }},
    {"a wrong DXE signature",
     [](Pair &p) {
       // The changed byte is at 3, but the finding blames the start of the signature.
       p.dxe()[3] ^= 1;
       return std::vector{Line("dxe", "dxe-signature", 0)};
     }},
    {"a section shorter than the signature",
     [](Pair &p) {
       // With too few bytes for the signature, the section counts as truncated rather than wrongly
       // signed, and offset 0 is blamed.
       p.dxe().resize(15);
       return std::vector{Line("dxe", "dxe-section-truncated", 0)};
     }},
    {"a section shorter than the header",
     [](Pair &p) {
       p.dxe().resize(71);
       return std::vector{Line("dxe", "dxe-section-truncated", 0)};
     }},
    {"an ImageLength below the header",
     [](Pair &p) {
       // The buffer keeps its full size here; only the header field is too small, which is a rule
       // of its own.
       PutU32(p.dxe(), HeaderImageLength, 71);
       return std::vector{Line("dxe", "image-length-below-header", HeaderImageLength)};
     }},
    {"a span past 32 bits",
     [](Pair &p) {
       // The span is ImageLength plus the zero fill. For a length of 200 the sum is 0x1000000C7,
       // which no longer fits 32 bits.
       PutU32(p.dxe(), HeaderZeroFillSize, 0xFFFFFFFFu);
       return std::vector{Line("dxe", "span-past-32-bits", HeaderZeroFillSize)};
     }},
    // Structural rules come through with the token's number and name.
    {"a DXE value past the end, and a PEI map entry naming no PEI token",
     [](Pair &p) {
       // Word needs 4 bytes and only 2 are left from here, so the value runs 2 bytes past the end.
       // The mask keeps the other bits of the token word.
       const uint32_t at = p.dxe().size() - 2;
       PutU32(p.dxe(), p.wordAt("Word"), (GetU32(p.dxe(), p.wordAt("Word")) & ~RecordOffsetMask) | at);
       const uint32_t token = p.peiLayout().externalMap + MapToken;
       // The PEI image has two tokens, numbered 1 and 2, so 3 is the first number outside it.
       PutU16(p.pei(), token, 3);
       return std::vector{Line("pei", "map-token-outside-image", token),
                          Line("dxe", "value-outside", at, p.number("Word"), "Sp.Word")};
     }},
    // Semantic rules.
    {"a PEI signature that is not the image signature",
     [](Pair &p) {
       p.pei()[0] ^= 1;
       return std::vector{Line("pei", "pei-signature", 0)};
     }},
    {"a storage kind outside the five",
     [](Pair &p) {
       // Clears the top four bits, which hold the storage kind, and sets them to 5.
       PutU32(p.dxe(), p.wordAt("Word"), (GetU32(p.dxe(), p.wordAt("Word")) & 0x0FFFFFFFu) | 0x50000000u);
       return std::vector{Line("dxe", "storage-kind-unknown", p.wordAt("Word"), p.number("Word"), "Sp.Word")};
     }},
    // The check reads the PEI image as its HOB hands it over, padded with zeros to 8 bytes: a file
    // one byte short of its span breaks no structural rule there, only the length rule.
    {"PEI data one byte short of its span",
     [](Pair &p) {
       // The same loss of one byte is dxe-section-truncated in the DXE section; the PEI image has
       // a different rule for it.
       p.pei().pop_back();
       return std::vector{Line("pei", "pei-length-mismatch", HeaderImageLength)};
     }},
    {"a value width of 3, with a BooleanMark",
     [](Pair &p) {
       // One write breaks two rules: 3 is no width of a value type, and Word is not a BOOLEAN.
       // Both findings blame the same token word.
       PutU32(p.dxe(), p.wordAt("Word"), (GetU32(p.dxe(), p.wordAt("Word")) & ~ValueWidthMask) | 0x03100000u);
       return std::vector{Line("dxe", "value-width-invalid", p.wordAt("Word"), p.number("Word"), "Sp.Word"),
                          Line("dxe", "boolean-mark-on-wide-token", p.wordAt("Word"), p.number("Word"), "Sp.Word")};
     }},
    {"a UINT32 stored as a string",
     [](Pair &p) {
       // Its "buffer" is then the pool's first bytes, which are Str's: a write to one changes both.
       PutU32(p.dxe(), p.record("Word"), 0);
       PutU32(p.dxe(), p.wordAt("Word"), GetU32(p.dxe(), p.wordAt("Word")) | 0x10000000u);
       // The overlap is blamed on Str's buffer and names Str, not Word, so the offset is read
       // through Str's record.
       const uint32_t buffer = p.dxeLayout().stringPool + GetU32(p.dxe(), p.record("Str"));
       return std::vector{Line("dxe", "string-token-not-pointer", p.wordAt("Word"), p.number("Word"), "Sp.Word"),
                          Line("dxe", "writable-ranges-overlap", buffer, p.number("Str"), "Sp.Str")};
     }},
    {"a UINT8 value inside a UINT32 value",
     [](Pair &p) {
       const uint32_t word = GetU32(p.dxe(), p.wordAt("ExtA"));
       // ExtA's single byte now lies on the first of Word's four bytes. Only the offset changes,
       // so its width and kind stay valid.
       PutU32(p.dxe(), p.wordAt("ExtA"), (word & ~RecordOffsetMask) | p.record("Word"));
       return std::vector{Line("dxe", "writable-ranges-overlap", p.record("Word"), p.number("ExtA"), "Sp.ExtA")};
     }},
    {"a map entry naming a plain token",
     [](Pair &p) {
       const uint32_t entry = p.mapEntry("ExtA");
       // Redirecting the entry has two effects: Word is mapped without being external, and ExtA is
       // external without an entry. The first is blamed on the map field, the second on ExtA's
       // token word.
       PutU16(p.dxe(), entry + MapToken, p.number("Word"));
       return std::vector{Line("dxe", "map-token-not-external", entry + MapToken, p.number("Word"), "Sp.Word"),
                          Line("dxe", "external-token-unmapped", p.wordAt("ExtA"), p.number("ExtA"), "Sp.ExtA")};
     }},
    {"two map entries naming one token",
     [](Pair &p) {
       const uint32_t entry = p.mapEntry("ExtB");
       // ExtA is now named by two entries and ExtB by none, so this single write also gives two
       // findings.
       PutU16(p.dxe(), entry + MapToken, p.number("ExtA"));
       const uint32_t later = std::max(entry, p.mapEntry("ExtA"));
       return std::vector{Line("dxe", "external-token-mapped-twice", later + MapToken, p.number("ExtA"), "Sp.ExtA"),
                          Line("dxe", "external-token-unmapped", p.wordAt("ExtB"), p.number("ExtB"), "Sp2.ExtB")};
     }},
    {"a GUID listed twice",
     [](Pair &p) {
       // The vendor GUID (the last entry) becomes a copy of the first.
       const uint32_t guids = p.dxeLayout().guidArray, last = guids + 16 * (p.dxeLayout().guidCount - 1u);
       // Only the variable uses the vendor GUID, so replacing it leaves the external pairs
       // distinct and adds no pair-listed-twice.
       std::copy(p.dxe().begin() + guids, p.dxe().begin() + guids + 16, p.dxe().begin() + last);
       return std::vector{Line("dxe", "guid-listed-twice", last)};
     }},
    {"a pair listed twice",
     [](Pair &p) {
       const uint32_t a = p.mapEntry("ExtA"), b = p.mapEntry("ExtB");
       // A pair is the external number together with the GUID index, so both are copied. The token
       // fields stay, which keeps both tokens mapped; the later entry is blamed, whichever token
       // it belongs to.
       PutU32(p.dxe(), b + MapExternalNumber, GetU32(p.dxe(), a + MapExternalNumber));
       PutU16(p.dxe(), b + MapGuidIndex, GetU16(p.dxe(), a + MapGuidIndex));
       return std::vector{Line("dxe", "pair-listed-twice", std::max(a, b), p.number(a > b ? "ExtA" : "ExtB"),
                               a > b ? "Sp.ExtA" : "Sp2.ExtB")};
     }},
    {"a pair in both images",
     [](Pair &p) {
       const uint32_t entry = p.mapEntry("ExtA");
       // PeiExt already has number 1 in space Sp, which is ExtA's space too.
       PutU32(p.dxe(), entry + MapExternalNumber, 1);
       return std::vector{Line("dxe", "pair-in-both-images", entry, p.number("ExtA"), "Sp.ExtA")};
     }},
    {"an external number 0",
     [](Pair &p) {
       PutU32(p.dxe(), p.mapEntry("ExtA") + MapExternalNumber, 0);
       return std::vector{Line("dxe", "external-number-zero", p.mapEntry("ExtA"), p.number("ExtA"), "Sp.ExtA")};
     }},
    {"a per-SKU token without SKU 0",
     [](Pair &p) {
       const uint32_t list = GetU32(p.dxe(), p.record("SkuTok") + SkuRecordSkuIdListOffset);
       // The ids start 8 bytes into the list, 8 bytes apart, so this replaces SKU 0 with 5. The
       // finding blames the start of the list.
       PutU64(p.dxe(), list + 8, 5);
       return std::vector{Line("dxe", "sku-list-lacks-default", list, p.number("SkuTok"), "Sp.SkuTok")};
     }},
    {"a platform SKU list without SKU 0",
     [](Pair &p) {
       const uint32_t list = p.dxeLayout().skuIdList;
       // The same damage to the platform's own list, which belongs to no token, so the finding
       // names none.
       PutU64(p.dxe(), list + 8, 5);
       return std::vector{Line("dxe", "sku-list-lacks-default", list)};
     }},
    {"a SKU id listed twice",
     [](Pair &p) {
       const uint32_t list = GetU32(p.dxe(), p.record("SkuTok") + SkuRecordSkuIdListOffset);
       // Offset 16 is the second id: SKU 1 becomes a second SKU 0, and the repeat is blamed rather
       // than the first.
       PutU64(p.dxe(), list + 16, 0);
       return std::vector{Line("dxe", "sku-id-listed-twice", list + 16, p.number("SkuTok"), "Sp.SkuTok")};
     }},
    {"a VPD value past the region",
     [](Pair &p) {
       // Three bytes remain for a 4-byte value. In a region of 12 bytes it would start at 9 and
       // end at 13.
       PutU32(p.dxe(), p.record("Vpd"), p.vpd().size() - 3);
       return std::vector{Line("dxe", "vpd-value-outside-region", p.record("Vpd"), p.number("Vpd"), "Sp.Vpd")};
     }},
    {"a name byte that is not UTF-8",
     [](Pair &p) {
       // The finding shows the byte as the four characters \xb3 and blames the start of the name,
       // not the byte itself.
       p.dxe()[p.nameAt("Word") + 1] = 0xB3;
       return std::vector{Line("dxe", "name-not-identifier", p.nameAt("Word"), p.number("Word"), "Sp.W\\xb3rd")};
     }},
    {"a name whose NUL is overwritten, which joins it to the next string",
     [](Pair &p) {
       const uint32_t name = p.nameAt("ExtA");
       // "ExtA" fills bytes 0 to 3, so byte 4 is its terminating NUL.
       p.dxe()[name + 4] = '%';
       const std::string joined = p.dxeString(name);
       // "ExtA%" alone is 5 characters; a longer result proves that the name really ran on into
       // another string.
       EXPECT_GT(joined.size(), 5u);
       return std::vector{Line("dxe", "name-not-identifier", name, p.number("ExtA"), "Sp." + joined)};
     }},
    {"runtime access without boot-service access",
     [](Pair &p) {
       // In UEFI, 0x4 is runtime access, which is valid only together with boot-service access,
       // 0x2.
       PutU32(p.dxe(), p.record("Hii") + VariableAttributes, 0x4);
       return std::vector{
           Line("dxe", "variable-attributes-invalid", p.record("Hii") + VariableAttributes, p.number("Hii"), "Sp.Hii")};
     }},
    {"attributes that append instead of replacing",
     [](Pair &p) {
       // 0x47 is the valid 0x7 plus 0x40, the append-write bit.
       PutU32(p.dxe(), p.record("Hii") + VariableAttributes, 0x47);
       return std::vector{
           Line("dxe", "variable-attributes-invalid", p.record("Hii") + VariableAttributes, p.number("Hii"), "Sp.Hii")};
     }},
    {"attributes with bits no configuration variable has",
     [](Pair &p) {
       PutU32(p.dxe(), p.record("Hii") + VariableAttributes, 0x80000007);
       return std::vector{
           Line("dxe", "variable-attributes-invalid", p.record("Hii") + VariableAttributes, p.number("Hii"), "Sp.Hii")};
     }},
};

TEST(CheckImages, TheGoodPairHasNoFindings) {
  Pair pair;
  // The corruption cases rely on this: a finding in the undamaged pair would turn up in their
  // results as well.
  EXPECT_THAT(Lines(pair.check()), ::testing::IsEmpty());
}

TEST(CheckImages, EachCorruptionIsReportedWithItsRuleImageTokenAndOffset) {
  for (const Corruption &corruption : kCorruptions) {
    SCOPED_TRACE(corruption.name);
    // Each corruption gets its own pair, so damage does not add up across the table.
    Pair pair;
    const std::vector<std::string> expected = corruption.damage(pair);
    // Order and count are compared too, so an extra finding fails as well as a missing one.
    EXPECT_THAT(Lines(pair.check()), ::testing::ElementsAreArray(expected));
  }
}

TEST(CheckImages, OnlyErrorsCount) {
  struct Case {
    size_t corruption;
    bool errors;
  };
  for (const Case &c : {Case{7, false}, Case{8, true}}) {  // pei-signature, storage-kind-unknown
    SCOPED_TRACE(kCorruptions[c.corruption].name);
    Pair pair;
    // Only the damage matters here; the expected lines it returns are dropped.
    kCorruptions[c.corruption].damage(pair);
    EXPECT_EQ(HasErrors(pair.check()), c.errors);
  }
}

// A span above the bound (64 MiB by default) is only a warning: start-up may still get the memory.
TEST(CheckImages, ADxeSpanAboveTheBoundStartUpCanAllocateIsAWarning) {
  Pair pair;
  // Raises the span by 100 without adding bytes to the section, since zero fill is not stored.
  PutU32(pair.dxe(), HeaderZeroFillSize, 100);
  const uint64_t span = GetU32(pair.dxe(), HeaderImageLength) + 100;
  EXPECT_THAT(Lines(CheckImages(pair.pei(), pair.dxe(), {}, {.largestDxeSpan = span})), ::testing::IsEmpty());
  // The bound is inclusive: a span equal to it gave no finding above, and one byte less gives the
  // warning. The Vpd token adds none, as neither a region nor its size is given.
  const std::vector<Finding> findings = CheckImages(pair.pei(), pair.dxe(), {}, {.largestDxeSpan = span - 1});
  EXPECT_THAT(Lines(findings), ::testing::ElementsAre(Line("dxe", "dxe-span-large", HeaderZeroFillSize)));
  EXPECT_FALSE(HasErrors(findings));
  EXPECT_EQ(CheckOptions{}.largestDxeSpan, 64u << 20);
}

TEST(CheckImages, WithoutTheRegionAVpdValueMustFitTheGivenRegionSize) {
  Pair pair;
  // The value lies at VPD offset 8 and takes 4 bytes.
  EXPECT_THAT(Lines(CheckImages(pair.pei(), pair.dxe(), {}, {.vpdRegionSize = 12})), ::testing::IsEmpty());
  // 8 + 4 = 12 fits a region of 12 bytes exactly and is one too many for 11.
  EXPECT_THAT(Lines(CheckImages(pair.pei(), pair.dxe(), {}, {.vpdRegionSize = 11})),
              ::testing::ElementsAre(
                  Line("dxe", "vpd-value-outside-region", pair.record("Vpd"), pair.number("Vpd"), "Sp.Vpd")));
}

TEST(CheckImages, WithoutAPeiImageTheDxeTokensCountFromOne) {
  // A DXE image of a build with PEI tokens names its tokens past the PEI count.
  Pair pair;
  // The seven DXE tokens were numbered 3 to 9. Counted from 1 they are 1 to 7, so a map entry
  // naming 8 or 9 falls outside.
  const std::vector<std::string> lines = Lines(CheckImages({}, pair.dxe(), pair.vpd()));
  // front() on an empty vector is undefined, so the test has to stop here.
  ASSERT_FALSE(lines.empty());
  EXPECT_THAT(lines.front(), ::testing::StartsWith("dxe map-token-outside-image"));
  Database dxeOnly = CheckedDatabase();
  // Without PEI tokens in the model, the producer itself numbers the DXE tokens from 1.
  std::erase_if(dxeOnly.tokens, [](const Token &token) { return token.phase == Phase::Pei; });
  const Images images = Produce(dxeOnly);
  EXPECT_THAT(Lines(CheckImages({}, images.dxe, images.vpd)), ::testing::IsEmpty());
}

TEST(CheckImages, GeneratedDatabasesHaveNoFindings) {
  GeneratorOptions crowded;
  // Many tokens, half of them per SKU, over SKU ids with gaps between them.
  crowded.tokenCount = 1500;
  crowded.perSkuFraction = 0.5;
  crowded.skuIds = {0, 2, 4, 8};
  for (const GeneratorOptions &options : {GeneratorOptions{}, crowded}) {
    for (uint64_t seed = 0; seed < 40; ++seed) {
      SCOPED_TRACE(seed);
      const Images images = Produce(GenerateDatabase(seed, options));
      std::vector<Finding> findings = CheckImages(images.pei, images.dxe, images.vpd);
      // The generator gives some pairs to both images, and some tokens the number 0, on purpose:
      // warnings, not broken rules.
      std::erase_if(findings, [](const Finding &f) {
        return f.rule->name == std::string("pair-in-both-images") ||
               f.rule->name == std::string("external-number-zero");
      });
      EXPECT_THAT(Lines(findings), ::testing::IsEmpty());
    }
  }
}

TEST(CheckImages, RandomDamageIsReadWithinTheBuffers) {
  // Exact-size copies, so that the address sanitizer sees any read past them.
  const Images good = Produce(GenerateDatabase(7));
  // The fixed seed makes a failing round repeatable.
  std::mt19937_64 random(1234);
  size_t withFindings = 0;
  for (int round = 0; round < 3000; ++round) {
    std::vector<uint8_t> pei = good.pei, dxe = good.dxe;
    std::vector<uint8_t> &image = random() % 2 ? pei : dxe;
    // One to four bytes are overwritten. Two in three land in the first 512 bytes, or in the whole
    // image when it is smaller.
    for (int flips = 1 + random() % 4; flips > 0; --flips) {
      // Damage the header and the tables most of the time: that is where offsets live.
      const size_t at = random() % 3 ? random() % std::min<size_t>(image.size(), 512) : random() % image.size();
      image[at] = static_cast<uint8_t>(random());
    }
    // One round in eight also cuts the image, possibly down to nothing.
    if (random() % 8 == 0) image.resize(random() % image.size());
    withFindings += !CheckImages(pei, dxe, good.vpd).empty();
  }
  // The reads are the real subject; this count only guards against damage so mild that the checker
  // has nothing to follow.
  EXPECT_GT(withFindings, 1000u) << "the damage should break rules most of the time";
}

}  // namespace
