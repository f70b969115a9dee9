// The reader: the inverse of the producer, and a bounds-safe reader of damaged images.
#include <model_builders.h>

#include <imagekit/generator.h>
#include <imagekit/patch.h>
#include <imagekit/producer.h>
#include <imagekit/reader.h>
#include <pcdb_format/image_format.h>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace imagekit {
namespace {

using namespace imagekit::testing;

// The models compare equal as a whole, token order included, because the small database already
// lists its tokens in token-number order.
TEST(ReadImages, SmallDatabaseReadsBackAsItsModel) {
  Images images = Produce(SmallDatabase());
  EXPECT_EQ(ReadImages(images.pei, images.dxe), SmallDatabase());
}

// The produce options serve both productions of a round trip; with different ones the bytes could
// differ although the reader is right.
struct RoundTripCase {
  const char *what;
  GeneratorOptions generator;
  ProduceOptions produce;
};

std::vector<RoundTripCase> RoundTripCases() {
  std::vector<RoundTripCase> cases;
  cases.push_back({"defaults", {}, {}});
  GeneratorOptions unnamed;
  unnamed.names = false;
  cases.push_back({"without names", unnamed, {}});
  cases.push_back({"without the zero-filled tail", {}, ProduceOptions{.zeroFillTail = false}});
  GeneratorOptions skus;
  skus.perSkuFraction = 0.9;
  skus.pointerFraction = 0.5;
  skus.hiiTokenCount = 20;
  // The last id is 2^32, so an id cut to 32 bits would turn into 0 and collide with the default
  // SKU.
  skus.skuIds = {0, 5, 7, 0x100000000};
  cases.push_back({"mostly per-SKU", skus, {}});
  GeneratorOptions dxeOnly;
  // With no PEI tokens at all, the DXE image has to carry the whole model.
  dxeOnly.peiFraction = 0;
  dxeOnly.spaceCount = 1;
  cases.push_back({"DXE only", dxeOnly, {}});
  GeneratorOptions peiOnly;
  peiOnly.peiFraction = 1;
  peiOnly.externalFraction = 1;
  peiOnly.vpd = false;
  cases.push_back({"PEI only, all external", peiOnly, {}});
  return cases;
}

// Produce(ReadImages(Produce(db))) gives the same bytes, and with names the read model holds each
// token as the model had it, in token-number order.
TEST(ReadImages, GeneratedDatabasesRoundTripToTheSameBytes) {
  for (const RoundTripCase &c : RoundTripCases()) {
    for (uint64_t seed = 0; seed < 40; ++seed) {
      SCOPED_TRACE(std::string(c.what) + ", seed " + std::to_string(seed));
      // The bytes are compared before the model, so a failure there shows that reading lost or
      // changed something that production depends on, whatever the names say.
      Database database = GenerateDatabase(seed, c.generator);
      Images images = Produce(database, c.produce);
      Database read = ReadImages(images.pei, images.dxe, images.vpd);
      Images again = Produce(read, c.produce);
      ASSERT_EQ(again.pei, images.pei);
      ASSERT_EQ(again.dxe, images.dxe);
      ASSERT_EQ(again.vpd, images.vpd);
      EXPECT_EQ(read.skuIds, database.skuIds);
      EXPECT_EQ(read.activeSku, database.activeSku);
      ASSERT_EQ(read.tokens.size(), database.tokens.size());
      // Without names the reader makes up names for tokens and spaces, so the tokens cannot equal
      // the generated ones; the byte comparison above still covers them.
      if (!database.names) continue;
      // Token numbers count from 1 and the read model is in number order: the token with number 5
      // is read.tokens[4], wherever it stood in the generated database.
      for (size_t i = 0; i < database.tokens.size(); ++i)
        ASSERT_EQ(read.tokens[images.tokenNumber[i] - 1], database.tokens[i]) << "token " << i;
    }
  }
}

// Here the models are compared, which also works without names: the names and GUIDs made up by the
// first read must survive another production and come out the same.
TEST(ReadImages, ReadingTheProducedImagesOfAReadModelGivesTheSameModel) {
  GeneratorOptions unnamed;
  unnamed.names = false;
  for (const GeneratorOptions &options : {GeneratorOptions{}, unnamed}) {
    Images images = Produce(GenerateDatabase(7, options));
    Database read = ReadImages(images.pei, images.dxe, images.vpd);
    Images again = Produce(read);
    EXPECT_EQ(ReadImages(again.pei, again.dxe, again.vpd), read);
  }
}

TEST(ReadImages, WithoutNamesTokensAndSpacesAreNamedFromNumbersAndGuids) {
  // One space in the model reads back as two. Only the external token leads to a space GUID in the
  // image, so Plain goes into a made-up space, while the space of Ext is named from its GUID with
  // underscores for the hyphens.
  Database database =
      OneSpace({Typed("Plain", ValueType::Uint8, {1}), External(Typed("Ext", ValueType::Uint8, {2}), 4)});
  database.names = false;
  Images images = Produce(database);
  Database read = ReadImages(images.pei, images.dxe);
  ASSERT_EQ(read.tokens.size(), 2u);
  EXPECT_EQ(read.tokens[0].name, "Token1");
  EXPECT_EQ(read.tokens[1].name, "Token2");
  EXPECT_EQ(read.tokens[0].space, "PlainTokens");
  EXPECT_EQ(read.tokens[1].space, "Space_11223344_5566_7788_99aa_bbccddeeff00");
  ASSERT_EQ(read.spaces.size(), 2u);
  EXPECT_EQ(read.spaces[1].guid, database.spaces[0].guid);
  // The placeholder must differ from the real GUID, since the producer refuses a model in which
  // two spaces share one.
  EXPECT_NE(read.spaces[0].guid, read.spaces[1].guid);
}

TEST(ReadImages, SpaceOfPlainTokensOnlyGetsAStablePlaceholderGuid) {
  Database database = OneSpace({Typed("A", ValueType::Uint8, {1})});
  database.spaces[0].name = "OnlyPlain";
  database.tokens[0].space = "OnlyPlain";
  Images images = Produce(database);
  Database first = ReadImages(images.pei, images.dxe);
  // Only the GUID changes between the two models. A space without external tokens leaves no GUID
  // in the image, so both must read back with the same placeholder.
  database.spaces[0].guid = MakeGuid("99999999-9999-9999-9999-999999999999");
  Images other = Produce(database);
  Database second = ReadImages(other.pei, other.dxe);
  ASSERT_EQ(first.spaces.size(), 1u);
  EXPECT_EQ(first.spaces[0].name, "OnlyPlain");
  EXPECT_EQ(first.spaces[0].guid, second.spaces[0].guid);
  EXPECT_NE(first.spaces[0].guid, Guid{});
}

TEST(ReadImages, WithoutAPeiImageEveryTokenIsDxeAndTheDxeActiveSkuCounts) {
  Database database = SmallDatabase();
  Images images = Produce(database);
  // The two headers are set apart to show which one counts: 0 in the DXE header is used when there
  // is no PEI image.
  PutU64(images.dxe, HeaderActiveSkuId, 0);
  Database read = ReadImages({}, images.dxe);
  EXPECT_EQ(read.activeSku, 0u);
  // The DXE header still says 0, so reading 3 proves that the PEI header wins when both images are
  // given.
  PutU64(images.pei, HeaderActiveSkuId, 3);
  EXPECT_EQ(ReadImages(images.pei, images.dxe).activeSku, 3u);
}

TEST(ReadImages, VpdValuesComeFromTheRegionOrReadAsZeroOrEmptyWithoutIt) {
  Token vpd = Typed("V", ValueType::Uint32, {1, 2, 3, 4});
  vpd.storage = Storage::Vpd;
  vpd.values[0].vpdOffset = 6;
  Images images = Produce(OneSpace({vpd}));
  // The region ends with its last value: offset 6 plus 4 bytes gives 10.
  ASSERT_EQ(images.vpd.size(), 10u);
  EXPECT_EQ(ReadImages(images.pei, images.dxe, images.vpd).tokens[0].values[0].bytes,
            (std::vector<uint8_t>{1, 2, 3, 4}));
  // A missing region is no error. A typed value keeps its width and reads as 4 zero bytes; the
  // pointer value below has no fixed width and reads as empty.
  EXPECT_EQ(ReadImages(images.pei, images.dxe).tokens[0].values[0].bytes, (std::vector<uint8_t>(4, 0)));
  Token pointer = Pointer("P", 3, {7, 7, 7}, Storage::Vpd);
  Images pointerImages = Produce(OneSpace({pointer}));
  EXPECT_TRUE(ReadImages(pointerImages.pei, pointerImages.dxe).tokens[0].values[0].bytes.empty());
  // A region that is given but too short is an error, unlike a missing one. It has 9 bytes and the
  // value needs 6 to 9, so the blame falls on the value's start, 6, and not on the end of the
  // region.
  std::vector<uint8_t> shortRegion(images.vpd.begin(), images.vpd.end() - 1);
  try {
    ReadImages(images.pei, images.dxe, shortRegion);
    ADD_FAILURE() << "read";
  } catch (const ImageError &error) {
    EXPECT_EQ(error.image, "vpd");
    EXPECT_EQ(error.offset, 6u);
  }
}

// The span under test lives in a buffer of exactly its size, so that a read past it is a
// heap overflow that the address sanitizer reports.
struct ExactBuffer {
  // A span into the full image would not do: the bytes behind the cut would still be readable and
  // an overrun would go unseen. Length 0 is valid too, as new of an empty array is allowed.
  explicit ExactBuffer(std::span<const uint8_t> bytes) : size(bytes.size()), data(new uint8_t[bytes.size()]) {
    std::copy(bytes.begin(), bytes.end(), data.get());
  }
  // The span borrows the buffer, so the ExactBuffer must outlive it.
  std::span<const uint8_t> span() const { return {data.get(), size}; }
  size_t size;
  std::unique_ptr<uint8_t[]> data;
};

Database EveryKindDatabase() {
  GeneratorOptions options;
  // The truncation tests read the images once for each byte of their length, so the token count
  // decides how long they run.
  options.tokenCount = 40;
  options.peiFraction = 0.5;
  options.pointerFraction = 0.5;
  options.perSkuFraction = 0.4;
  options.hiiTokenCount = 10;
  return GenerateDatabase(3, options);
}

TEST(ReadImages, EveryTruncationOfThePeiImageIsRefused) {
  Images images = Produce(EveryKindDatabase());
  ExactBuffer dxe(images.dxe);
  // Length 0 means no PEI image; every other length short of the whole span is damage.
  for (size_t length = 1; length < images.pei.size(); ++length) {
    SCOPED_TRACE(length);
    // The header keeps its old ImageLength, so a cut image either lacks header bytes or claims
    // more bytes than it has. The DXE image stays whole, which leaves the PEI image as the only
    // cause of the error.
    ExactBuffer pei(std::span(images.pei).first(length));
    EXPECT_THROW(ReadImages(pei.span(), dxe.span(), images.vpd), ImageError);
  }
}

TEST(ReadImages, EveryTruncationOfTheDxeImageIsRefused) {
  Images images = Produce(EveryKindDatabase());
  // Without a zero-filled tail the loop would not reach the lengths that cut only the tail.
  ASSERT_GT(images.dxeLayout.zeroFillSize, 0u);
  ExactBuffer pei(images.pei);
  // The length counts the whole span, stored bytes and zero-filled tail. It starts at 0 because,
  // unlike the PEI image, the DXE image may not be absent.
  for (size_t length = 0; length < images.dxe.size() + images.dxeLayout.zeroFillSize; ++length) {
    SCOPED_TRACE(length);
    // The stored bytes cut short, with ImageLength and ZeroFillSize telling the truth about them.
    std::vector<uint8_t> bytes(images.dxe.begin(), images.dxe.begin() + std::min(length, images.dxe.size()));
    // A shorter cut has no room for these fields and is refused as it stands. Otherwise, with 1000
    // stored bytes and a tail of 50, length 600 gives ImageLength 600 and ZeroFillSize 0, and
    // length 1020 gives 1000 and 20. The header then agrees with the bytes, so the refusal must
    // come from a structure that runs past the end.
    if (bytes.size() >= ImageHeaderSize) {
      PutU32(bytes, HeaderImageLength, static_cast<uint32_t>(bytes.size()));
      PutU32(bytes, HeaderZeroFillSize, static_cast<uint32_t>(length - bytes.size()));
    }
    ExactBuffer dxe(bytes);
    EXPECT_THROW(ReadImages(pei.span(), dxe.span(), images.vpd), ImageError);
  }
}

// One field of a good image damaged; the reader blames that image and offset.
struct Damage {
  const char *what;
  std::function<uint64_t(Images &)> damage;  // damages the images, returns the offset blamed
  const char *image = "dxe";
};

Database DamageDatabase() {
  Token hii =
      Hii(Typed("H", ValueType::Uint16, {1, 0}), {u"Setup", MakeGuid("aabbccdd-0011-2233-4455-66778899aabb"), 2});
  Database database = SmallDatabase();
  // S and H are appended after Text, yet they come before it in the DXE image, because plain
  // tokens precede external ones. Hence the local indices in the cases: S is 2, H is 3 and Text is
  // 4.
  database.tokens.push_back(PerSku(Typed("S", ValueType::Uint16, {}), {Value(0, {1, 0}), Value(3, {2, 0})}));
  database.tokens.push_back(hii);
  database.tokens.push_back(Typed("PeiToken", ValueType::Uint8, {5}, Phase::Pei));
  return database;
}

TEST(ReadImages, DamagedFieldIsBlamedAtItsOffset) {
  // DXE local order: Flag, Zero, S, H (plain), then Text (external).
  const Damage cases[] = {
      {"signature",
       [](Images &i) {
         i.dxe[3] ^= 1;
         return uint64_t{0};
       }},
      {"ImageLength below the header",
       [](Images &i) {
         PutU32(i.dxe, HeaderImageLength, 71);
         return uint64_t{HeaderImageLength};
       }},
      {"ImageLength past the bytes",
       [](Images &i) {
         PutU32(i.dxe, HeaderImageLength, uint32_t(i.dxe.size() + 1));
         return uint64_t{HeaderImageLength};
       }},
      {"span past 32 bits",
       [](Images &i) {
         // Added in 32 bits, the sum would wrap to one less than ImageLength and look like a
         // plausible span.
         PutU32(i.dxe, HeaderZeroFillSize, 0xFFFFFFFF);
         return uint64_t{HeaderZeroFillSize};
       }},
      {"more external than tokens",
       [](Images &i) {
         // The DXE image has five tokens, so 6 is the first count that cannot be true.
         PutU16(i.dxe, HeaderExternalTokenCount, 6);
         return uint64_t{HeaderExternalTokenCount};
       }},
      {"GuidArray past the end",
       [](Images &i) {
         // One 16-byte GUID at this offset ends at 2^32, which wraps to 0 in 32 bits. The blame is
         // on the place the array would start, not on the header field.
         PutU32(i.dxe, HeaderGuidArrayOffset, 0xFFFFFFF0);
         return uint64_t{0xFFFFFFF0};
       }},
      {"TokenWordArray past the end",
       [](Images &i) {
         // The array starts inside the span, but the last 8 bytes hold only two of the five token
         // words.
         uint32_t at = i.dxeLayout.imageLength + i.dxeLayout.zeroFillSize - 8;
         PutU32(i.dxe, HeaderTokenWordArrayOffset, at);
         return uint64_t{at};
       }},
      {"unknown StorageKind",
       [](Images &i) {
         PutU32(i.dxe, i.dxeLayout.tokenWordArray, 0x51000000 | i.dxeLayout.recordOffset[0]);
         return uint64_t{i.dxeLayout.tokenWordArray};
       }},
      {"ValueWidth 3",
       [](Images &i) {
         // Zero's four bytes read as three: the value still overlaps nothing that start-up follows.
         PutU32(i.dxe, i.dxeLayout.tokenWordArray + TokenWordSize, 0x03000000 | i.dxeLayout.recordOffset[1]);
         return uint64_t{i.dxeLayout.tokenWordArray + TokenWordSize};
       }},
      {"record past the end",
       [](Images &i) {
         // The offset leaves bit 20 clear, so a TokenWord can express it and only the range check
         // can refuse it. The blame is on the record's place, not on the word.
         PutU32(i.dxe, i.dxeLayout.tokenWordArray, 0x04000000 | 0x00E00000);
         return uint64_t{0x00E00000};
       }},
      {"map entry naming a plain token",
       [](Images &i) {
         PutU16(i.dxe, i.dxeLayout.externalMap + MapToken, 2);
         return uint64_t{i.dxeLayout.externalMap + MapToken};
       }},
      {"map entry with GuidIndex past GuidCount",
       [](Images &i) {
         PutU16(i.dxe, i.dxeLayout.externalMap + MapGuidIndex, 9);
         return uint64_t{i.dxeLayout.externalMap + MapGuidIndex};
       }},
      {"SKU id count that cannot fit",
       [](Images &i) {
         // The list starts with its 64-bit count. Times the 8 bytes of an id, 2^61 gives 2^64,
         // which wraps to 0, so a check that multiplies would find that the list fits.
         uint32_t list = GetU32(i.dxe, i.dxeLayout.recordOffset[2] + SkuRecordSkuIdListOffset);
         PutU64(i.dxe, list, uint64_t{1} << 61);
         return uint64_t{list};
       }},
      {"current size above the maximum",
       [](Images &i) {
         // A token's size entries are 2 bytes each, the maximum first and then the current size;
         // the + 1 skips Text's maximum.
         uint32_t entry = i.dxeLayout.sizeArray + 2 * (i.dxeLayout.firstSizeEntry[4] + 1);
         PutU16(i.dxe, entry, 5);
         return uint64_t{entry};
       }},
      {"variable name without NUL",
       [](Images &i) {
         // The last byte of the span: no room for a CHAR16, let alone its NUL.
         uint32_t last = i.dxeLayout.imageLength + i.dxeLayout.zeroFillSize - 1;
         // The name offset counts from the string pool, while the blame counts from the start of
         // the image.
         PutU32(i.dxe, i.dxeLayout.recordOffset[3] + VariableNameOffset, last - i.dxeLayout.stringPool);
         return uint64_t{last};
       }},
      {"vendor GuidIndex past GuidCount",
       [](Images &i) {
         // Indices count from 0 and the image has two GUIDs, the space's and the vendor's, so 2 is
         // the first invalid one.
         PutU16(i.dxe, i.dxeLayout.recordOffset[3] + VariableGuidIndex, 2);
         return uint64_t{i.dxeLayout.recordOffset[3] + VariableGuidIndex};
       }},
      {"HII default past the end",
       [](Images &i) {
         // This offset counts from the start of the image, unlike the name's, so the stored value
         // is also the offset blamed. The end of the 2-byte default would wrap to 1 in 32 bits.
         PutU32(i.dxe, i.dxeLayout.recordOffset[3] + VariableDefaultOffset, 0xFFFFFFFF);
         return uint64_t{0xFFFFFFFF};
       }},
      {"token name outside the image",
       [](Images &i) {
         PutU32(i.dxe, i.dxeLayout.nameIndex + NameTokenNameOffset, 0x10000000);
         return uint64_t{i.dxeLayout.stringPool} + 0x10000000;
       }},
      {"PEI image shorter than its header",
       [](Images &i) {
         // The image is not empty, so it does not pass for a missing PEI image.
         i.pei.resize(71);
         return uint64_t{0};
       },
       "pei"},
      {"PEI TokenCount past the image",
       [](Images &i) {
         // The count itself is a legal value; what fails is the array of 65535 words, so the array
         // is blamed.
         PutU16(i.pei, HeaderTokenCount, 0xFFFF);
         return uint64_t{i.peiLayout.tokenWordArray};
       },
       "pei"},
  };
  for (const Damage &c : cases) {
    SCOPED_TRACE(c.what);
    Images images = Produce(DamageDatabase());
    // The undamaged images must read well first, or the error below could have another cause than
    // the damage.
    ASSERT_NO_THROW(ReadImages(images.pei, images.dxe));
    uint64_t offset = c.damage(images);
    try {
      ReadImages(images.pei, images.dxe);
      ADD_FAILURE() << "read";
    } catch (const ImageError &error) {
      EXPECT_EQ(error.image, c.image) << error.what();
      EXPECT_EQ(error.offset, offset) << error.what();
    }
  }
}

// The reader admits only what start-up admits: a value over the DXE header's ActiveSkuId, which
// SetSku rewrites, reads well byte for byte but is refused with start-up's rule.
TEST(ReadImages, RefusesAnImageThatStartUpRefuses) {
  Images images = Produce(SmallDatabase());
  ASSERT_NO_THROW(ReadImages(images.pei, images.dxe));
  // The second token word now locates a 4-byte value inside the header. That is within the image,
  // so bounds checks alone would let it pass; the rule's tag in the message shows which check
  // refused it.
  PutU32(images.dxe, images.dxeLayout.tokenWordArray + TokenWordSize, 0x04000000 | HeaderActiveSkuId);
  try {
    ReadImages(images.pei, images.dxe);
    ADD_FAILURE() << "read";
  } catch (const ImageError &error) {
    EXPECT_EQ(error.image, "dxe");
    EXPECT_NE(std::string(error.what()).find("[active-sku-overlap]"), std::string::npos) << error.what();
  }
}

// Small tokens patched to claim the big token's buffer as their own maximum-size buffer: the model
// would hold many times the image's bytes, and the images could not be produced again.
TEST(ReadImages, TokensSharingOneBufferAreRefused) {
  Database database = OneSpace({Pointer("Big", 20000, {1}, Storage::String)});
  for (int i = 0; i < 4; ++i) database.tokens.push_back(Pointer("Small" + std::to_string(i), 1, {2}, Storage::String));
  Images images = Produce(database);
  const ImageLayout &layout = images.dxeLayout;
  for (size_t local = 1; local < 5; ++local) {
    // The first size entry is the maximum, and the record of a string token holds its buffer's
    // offset in the string pool. Each patched token is within bounds by itself, but the five
    // together claim 100000 bytes from one buffer of 20000.
    PutU16(images.dxe, layout.sizeArray + 2 * layout.firstSizeEntry[local], 20000);
    PutU32(images.dxe, layout.recordOffset[local], GetU32(images.dxe, layout.recordOffset[0]));
  }
  try {
    ReadImages(images.pei, images.dxe);
    ADD_FAILURE() << "read";
  } catch (const ImageError &error) {
    EXPECT_EQ(error.image, "dxe");
    // The blame is on the shared buffer, given as an offset in the image, and not on a patched
    // record or size entry.
    EXPECT_EQ(error.offset, layout.stringPool + GetU32(images.dxe, layout.recordOffset[0])) << error.what();
  }
}

}  // namespace
}  // namespace imagekit
