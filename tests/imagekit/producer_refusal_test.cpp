// Models that would break a rule of the format are refused with the pointer of the member at fault.
#include <model_builders.h>

#include <imagekit/producer.h>

#include <gtest/gtest.h>

#include <functional>

namespace imagekit {
namespace {

using namespace imagekit::testing;

// A valid database that each case breaks in one place.
Database ValidDatabase() {
  // The cases reach tokens by position, so the order built here matters: A is 0, E 1, P 2, H 3, V
  // 4 and S 5, and a token that a case appends becomes 6. Moving one shifts the expected pointers.
  Token hii = Hii(Typed("H", ValueType::Uint8, {1}), {u"Setup", MakeGuid("aabbccdd-0011-2233-4455-66778899aabb"), 0});
  Token vpd = Pointer("V", 4, {1, 2, 3, 4}, Storage::Vpd);
  // V may hold 4 bytes, so it occupies 0x10 to 0x13 of the VPD region; the overlap case relies on
  // that last byte.
  vpd.values[0].vpdOffset = 0x10;
  Database database = OneSpace({
      Typed("A", ValueType::Uint32, {1, 0, 0, 0}),
      External(Typed("E", ValueType::Uint16, {1, 0}), 7),
      Pointer("P", 4, {1}),
      hii,
      vpd,
      PerSku(Typed("S", ValueType::Uint8, {}), {Value(0, {1}), Value(1, {2})}),
  });
  // The cases that use a name or GUID twice need a second space; the later one, index 1, gets the
  // blame.
  database.spaces.push_back({"Other", MakeGuid("00000000-0000-0000-0000-000000000001")});
  database.skuIds = {0, 1};
  return database;
}

// One way to damage the valid database. where must equal ModelError::where exactly, so a refusal
// at a parent or sibling member fails the case.
struct Refusal {
  const char *what;
  std::function<void(Database &)> damage;
  std::string where;
};

TEST(ProduceRefusal, ValidDatabaseIsProduced) { EXPECT_NO_THROW(Produce(ValidDatabase())); }

// The last two cases probe the end of the VPD region with V's 4 bytes: at (16 << 20) - 3 the value
// ends one byte past 16 MiB, and at 0xFFFFFFFE its end is 0x100000002, which 32-bit arithmetic
// would wrap to 2 and take as in range.
TEST(ProduceRefusal, EachBrokenRuleIsRefusedAtItsMember) {
  const Refusal cases[] = {
      {"unknown space", [](Database &d) { d.tokens[2].space = "Nowhere"; }, "/tokens/2/space"},
      {"space named twice", [](Database &d) { d.spaces[1].name = "Sp"; }, "/spaces/1/name"},
      {"space GUID twice", [](Database &d) { d.spaces[1].guid = d.spaces[0].guid; }, "/spaces/1/guid"},
      {"non-ASCII space name", [](Database &d) { d.spaces[1].name = "Caf\xc3\xa9"; }, "/spaces/1/name"},
      {"non-ASCII token name", [](Database &d) { d.tokens[0].name = "A\xff"; }, "/tokens/0/name"},
      {"typed value of the wrong width",
       [](Database &d) {
         d.tokens[0].values[0].bytes = {1, 2};
       },
       "/tokens/0/values/0/bytes"},
      {"pointer value above the maximum", [](Database &d) { d.tokens[2].values[0].bytes.assign(5, 1); },
       "/tokens/2/values/0/bytes"},
      {"pointer without a maximum",
       [](Database &d) {
         // The value goes too: its one byte would exceed a maximum of 0, and the blame could then
         // fall on the bytes instead of maxSize.
         d.tokens[2].maxSize = 0;
         d.tokens[2].values[0].bytes.clear();
       },
       "/tokens/2/maxSize"},
      {"typed token with a maximum", [](Database &d) { d.tokens[0].maxSize = 4; }, "/tokens/0/maxSize"},
      {"typed string token", [](Database &d) { d.tokens[0].storage = Storage::String; }, "/tokens/0/storage"},
      {"two values without per-SKU", [](Database &d) { d.tokens[0].values.push_back(d.tokens[0].values[0]); },
       "/tokens/0/values"},
      {"no value", [](Database &d) { d.tokens[0].values.clear(); }, "/tokens/0/values"},
      {"single value of a non-default SKU", [](Database &d) { d.tokens[0].values[0].skuId = 1; },
       "/tokens/0/values/0/skuId"},
      {"per-SKU token without SKU 0", [](Database &d) { d.tokens[5].values[0].skuId = 2; }, "/tokens/5/values"},
      {"per-SKU token without values", [](Database &d) { d.tokens[5].values.clear(); }, "/tokens/5/values"},
      {"empty variable name", [](Database &d) { d.tokens[3].values[0].variable.name.clear(); },
       "/tokens/3/values/0/variable/name"},
      {"variable name with NUL", [](Database &d) { d.tokens[3].values[0].variable.name = std::u16string(u"Se\0t", 4); },
       "/tokens/3/values/0/variable/name"},
      {"external number 0", [](Database &d) { d.tokens.push_back(External(Typed("F", ValueType::Uint8, {0}), 0)); },
       "/tokens/6/externalNumber"},
      {"external pair twice in one image",
       [](Database &d) { d.tokens.push_back(External(Typed("F", ValueType::Uint8, {0}), 7)); },
       "/tokens/6/externalNumber"},
      {"overlapping VPD values",
       [](Database &d) {
         // W covers 0x13 to 0x16 and so shares just the byte 0x13 with V. The later token is the
         // one blamed.
         Token other = Typed("W", ValueType::Uint32, {0, 0, 0, 0});
         other.storage = Storage::Vpd;
         other.values[0].vpdOffset = 0x13;
         d.tokens.push_back(other);
       },
       "/tokens/6/values/0/vpdOffset"},
      {"VPD value past the region", [](Database &d) { d.tokens[4].values[0].vpdOffset = (16u << 20) - 3; },
       "/tokens/4/values/0/vpdOffset"},
      {"VPD value past 32 bits", [](Database &d) { d.tokens[4].values[0].vpdOffset = 0xFFFFFFFE; },
       "/tokens/4/values/0/vpdOffset"},
  };
  for (const Refusal &refusal : cases) {
    SCOPED_TRACE(refusal.what);
    // A fresh database for each case keeps one damage from causing or hiding the next refusal.
    Database database = ValidDatabase();
    refusal.damage(database);
    try {
      Produce(database);
      ADD_FAILURE() << "produced";
    } catch (const ModelError &error) {
      EXPECT_EQ(error.where, refusal.where) << error.what();
    }
  }
}

TEST(ProduceRefusal, SamePairInBothImagesIsAccepted) {
  Database database = ValidDatabase();
  // E already holds this space and number 7 in the DXE image. The pair has to be unique only
  // within one image, so a PEI token may repeat it.
  database.tokens.push_back(External(Typed("F", ValueType::Uint8, {0}, Phase::Pei), 7));
  EXPECT_NO_THROW(Produce(database));
}

TEST(ProduceRefusal, NamesAreNotCheckedWhenTheImagesCarryNone) {
  Database database = ValidDatabase();
  database.names = false;
  database.tokens[0].name = "\xff";
  EXPECT_NO_THROW(Produce(database));
}

TEST(ProduceRefusal, MoreThan65535TokensInOneImageAreRefused) {
  Database database = OneSpace({});
  // Indices count from 0: tokens 0 to 65534 fill the image, and index 65535 is the first one too
  // many.
  database.tokens.assign(65536, Typed("T", ValueType::Uint8, {1}));
  database.names = false;
  try {
    Produce(database, ProduceOptions{.zeroFillTail = false});
    ADD_FAILURE() << "produced";
  } catch (const ModelError &error) {
    EXPECT_EQ(error.where, "/tokens/65535");
  }
}

TEST(ProduceRefusal, ExternalTokenNumberAbove65535IsRefused) {
  Database database = OneSpace({});
  database.names = false;
  // Neither image is over its own limit: 40000 tokens are PEI, and 25536 plain ones plus X are
  // DXE. Token numbers run on across both images, so X would get 65537. The plain token before it
  // has number 65536 and is accepted, since the limit binds external tokens.
  database.tokens.assign(40000, Typed("P", ValueType::Uint8, {1}, Phase::Pei));
  database.tokens.resize(65535 + 1, Typed("D", ValueType::Uint8, {1}));
  database.tokens.push_back(External(Typed("X", ValueType::Uint8, {1}), 1));
  try {
    Produce(database);
    ADD_FAILURE() << "produced";
  } catch (const ModelError &error) {
    EXPECT_EQ(error.where, "/tokens/65536") << error.what();
  }
}

// Records follow the TokenWordArray; once they reach 1 MiB, bit 20 of the offset would be
// set, which a TokenWord cannot express.
TEST(ProduceRefusal, RecordsBeyondWhatATokenWordLocatesAreRefused) {
  Database database = OneSpace({});
  // Sixteen buffers of 65535 bytes take 1048560 bytes, 16 short of 1 MiB, and the TokenWordArray
  // in front of them takes more than 16. Big16, index 16, is therefore the first record to start
  // too far out, ahead of Late.
  for (int i = 0; i < 17; ++i) database.tokens.push_back(Pointer("Big" + std::to_string(i), 65535, {1}));
  database.tokens.push_back(Typed("Late", ValueType::Uint8, {1}));
  try {
    Produce(database);
    ADD_FAILURE() << "produced";
  } catch (const ModelError &error) {
    EXPECT_EQ(error.where, "/tokens/16") << error.what();
  }
}

}  // namespace
}  // namespace imagekit
