// pcdb check, run as a subprocess: good images pass, each corruption is reported (image, file,
// token, name, offset, rule) with exit status 1, warnings alone exit 0, and damaged or truncated
// bytes never crash it.
#include <imagekit/check.h>
#include <imagekit/patch.h>
#include <imagekit/producer.h>
#include <pcdb_format/image_format.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "json_schema.h"
#include "pcdb_cli.h"

#include <filesystem>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

using Result = pcdbtest::CliRun;
using pcdbtest::WriteBytes;

// Builds a gBoard token with one value entry, which callers adjust afterwards through values[0].
// The bytes are given lowest first and must fill the type's width: {4, 0} is a Uint16 of 4.
imagekit::Token Token(std::string name, imagekit::ValueType type, Bytes value, imagekit::Phase phase) {
  imagekit::Token token;
  token.name = std::move(name);
  token.space = "gBoard";
  token.phase = phase;
  token.type = type;
  token.values = {imagekit::SkuValue{0, std::move(value), 0, {}}};
  return token;
}

// Token 1 Cores (PEI); DXE: 2 Timeout, 3 Serial (VPD at offset 4), 4 Label (external 0x20).
imagekit::Images GoodImages() {
  imagekit::Database database;
  database.spaces = {{"gBoard", *imagekit::Guid::parse("d67805de-353e-4a92-ae17-61986897eca5")}};
  imagekit::Token label = Token("Label", imagekit::ValueType::Uint32, {7, 0, 0, 0}, imagekit::Phase::Dxe);
  label.externalNumber = 0x20;
  imagekit::Token serial = Token("Serial", imagekit::ValueType::Uint16, {1, 2}, imagekit::Phase::Dxe);
  serial.storage = imagekit::Storage::Vpd;
  serial.values[0].vpdOffset = 4;
  // Label is listed before Serial, yet Serial becomes token 3 and Label token 4: Produce numbers
  // the tokens, not this list. The corruptions below rely on the result, taking DXE index 0 as
  // Timeout and index 1 as Serial.
  database.tokens = {Token("Cores", imagekit::ValueType::Uint16, {4, 0}, imagekit::Phase::Pei),
                     Token("Timeout", imagekit::ValueType::Uint32, {5, 0, 0, 0}, imagekit::Phase::Dxe), label, serial};
  return imagekit::Produce(database, {.zeroFillTail = false});
}

// Fixture that gives each test its own directory, writes image files there and runs the tool on
// them.
class Check : public ::testing::Test {
 protected:
  void SetUp() override { dir_ = pcdbtest::TemporaryDirectory(); }

  // Runs the subcommand with dir_ as its directory, so tests pass bare names such as "dxe.bin" and
  // find the same bare names in the output.
  Result Run(const std::vector<std::string> &arguments) const {
    std::vector<std::string> check = {"check"};
    check.insert(check.end(), arguments.begin(), arguments.end());
    return pcdbtest::RunPcdb(check, "", dir_);
  }

  // Writes the images and checks them, as JSON when asked.
  Result CheckImages(const imagekit::Images &images, bool json = true) const {
    // All three files are written and passed on each call, even when a vector is empty, so an
    // empty VPD region still reaches the tool as a file of 0 bytes.
    WriteBytes(dir_ + "/pei.bin", images.pei);
    WriteBytes(dir_ + "/dxe.bin", images.dxe);
    WriteBytes(dir_ + "/vpd.bin", images.vpd);
    std::vector<std::string> arguments = {"--pei", "pei.bin", "--dxe", "dxe.bin", "--vpd", "vpd.bin"};
    if (json) arguments.push_back("--json");
    return Run(arguments);
  }

  std::string dir_;
};

TEST_F(Check, GoodImagesPassWithExitStatusZero) {
  const Result result = CheckImages(GoodImages(), false);
  EXPECT_EQ(result.exitStatus, 0) << result.err;
  // The whole output is compared, so a good run prints the summary and nothing else. The summary
  // names the two images but not vpd.bin.
  EXPECT_EQ(result.out, "pei.bin, dxe.bin: 0 errors, 0 warnings\n");
}

// One corruption: what it damages and the one finding (as "file rule offset token name") it gives.
struct Corruption {
  // Also the key by which the rule settings test finds an entry, so it must stay unique and match
  // the text used there.
  const char *name;
  // Changes the images in place and returns the finding expected, in the form Summary gives.
  // Offsets are worked out here because they depend on the layout produced.
  std::function<std::string(imagekit::Images &)> damage;
  // Expected exit status, which also tells the severity: 1 stands for one error, 0 for a warning
  // with no errors.
  int status;
};

// Byte offset of a DXE token's 4-byte word. The index counts from 0 within the DXE image, so in
// GoodImages index 0 is token 2, because the PEI token takes number 1.
uint32_t DxeWord(const imagekit::Images &images, uint32_t local) { return images.dxeLayout.tokenWordArray + 4 * local; }

const Corruption kCorruptions[] = {
    {"a DXE value moved past the end",
     [](imagekit::Images &i) {
       // Timeout is 4 bytes long, so starting it on the last byte of the image leaves 3 of them
       // outside.
       const uint32_t word = DxeWord(i, 0), at = i.dxe.size() - 1;
       // Only the offset bits are replaced; the other bits of the word must survive, or the token
       // would be damaged in a second way and could give a different finding.
       imagekit::PutU32(i.dxe, word, (imagekit::GetU32(i.dxe, word) & ~RecordOffsetMask) | at);
       // The finding gives the offset where the value would lie, not that of the word pointing to
       // it.
       return "dxe.bin value-outside " + std::to_string(at) + " 2 gBoard.Timeout";
     },
     1},
    {"a DXE value over the header's TokenWordArrayOffset, which a write would change",
     [](imagekit::Images &i) {
       // This offset is inside the image, so value-outside stays quiet and only the overlap with
       // the header is reported.
       const uint32_t word = DxeWord(i, 0), at = HeaderTokenWordArrayOffset;
       imagekit::PutU32(i.dxe, word, (imagekit::GetU32(i.dxe, word) & ~RecordOffsetMask) | at);
       return "dxe.bin writable-overlap " + std::to_string(at) + " 2 gBoard.Timeout";
     },
     1},
    {"a PEI map entry naming no PEI token",
     [](imagekit::Images &i) {
       // The PEI image has no map: give it one entry, at the GUID array, naming token 9.
       imagekit::PutU16(i.pei, HeaderTokenCount + 2, 1);
       imagekit::PutU16(i.pei, HeaderTokenCount + 4, 1);
       // The map is laid over bytes the image already has, so its length does not change and no
       // length rule fires.
       const uint32_t map = i.peiLayout.tokenWordArray;
       imagekit::PutU32(i.pei, HeaderExternalMapOffset, map);
       // Token 9 exists in neither image, as the numbers end at 4. The finding points at this
       // field of the entry and belongs to no token, hence the two dashes.
       imagekit::PutU16(i.pei, map + MapToken, 9);
       return "pei.bin map-token-outside-image " + std::to_string(map + MapToken) + " - -";
     },
     1},
    {"a wrong DXE signature",
     [](imagekit::Images &i) {
       // Flipping a bit guarantees a different byte whatever the signature is.
       i.dxe[0] ^= 0x80;
       return std::string("dxe.bin dxe-signature 0 - -");
     },
     1},
    {"a VPD value past the region",
     [](imagekit::Images &i) {
       // Index 1 is Serial. The first word of its record is the value's offset in the VPD region;
       // Serial is 2 bytes long, so starting at the region's last byte puts one byte outside. The
       // finding gives the record's place in dxe.bin, not a place in vpd.bin.
       const uint32_t record = i.dxeLayout.recordOffset.at(1);
       imagekit::PutU32(i.dxe, record, i.vpd.size() - 1);
       return "dxe.bin vpd-value-outside-region " + std::to_string(record) + " 3 gBoard.Serial";
     },
     1},
    {"a PEI ImageLength of 0",
     [](imagekit::Images &i) {
       imagekit::PutU32(i.pei, HeaderImageLength, 0);
       return "pei.bin image-length-below-header " + std::to_string(HeaderImageLength) + " - -";
     },
     1},
    {"a PEI ImageLength of 71, one byte short of the header",
     [](imagekit::Images &i) {
       // The boundary case: the header takes 72 bytes, so 71 is the largest length that must still
       // be refused as too short.
       imagekit::PutU32(i.pei, HeaderImageLength, 71);
       return "pei.bin image-length-below-header " + std::to_string(HeaderImageLength) + " - -";
     },
     1},
    {"a PEI ImageLength of 0xFFFFFFFF",
     [](imagekit::Images &i) {
       // The largest 32-bit length clears the header minimum, so the finding is the mismatch with
       // the file's size instead.
       imagekit::PutU32(i.pei, HeaderImageLength, 0xFFFFFFFF);
       return "pei.bin pei-length-mismatch " + std::to_string(HeaderImageLength) + " - -";
     },
     1},
    {"a PEI ZeroFillSize the data does not have",
     [](imagekit::Images &i) {
       // Only the header field changes and the file does not grow to match. The finding points at
       // ImageLength, although ZeroFillSize is the field altered.
       imagekit::PutU32(i.pei, HeaderZeroFillSize, 8);
       return "pei.bin pei-length-mismatch " + std::to_string(HeaderImageLength) + " - -";
     },
     1},
    {"a PEI image larger than a GUID HOB holds",
     [](imagekit::Images &i) {
       const uint32_t length = imagekit::GetU32(i.pei, HeaderImageLength);
       i.pei.resize(imagekit::kLargestPeiImage + 1, 0);
       // The added zeros are declared as zero fill, so ImageLength plus ZeroFillSize still equals
       // the file size. Without this, pei-length-mismatch would be a second finding.
       imagekit::PutU32(i.pei, HeaderZeroFillSize, uint32_t(i.pei.size()) - length);
       return std::string("pei.bin pei-image-too-large 0 - -");
     },
     1},
    {"an empty VPD file",
     [](imagekit::Images &i) {
       // Serial's record is left alone: its offset of 4 is now outside a region of 0 bytes, so the
       // finding is on the record in dxe.bin.
       i.vpd.clear();
       return "dxe.bin vpd-value-outside-region " + std::to_string(i.dxeLayout.recordOffset.at(1)) + " 3 gBoard.Serial";
     },
     1},
    {"a VPD file larger than the window boot maps",
     [](imagekit::Images &i) {
       // One byte over 1 MiB, 1048577 bytes in all. Growing the region leaves Serial's value where
       // it was, so only the size rule fires.
       i.vpd.resize((1u << 20) + 1, 0);
       return std::string("vpd.bin vpd-region-too-large 0 - -");
     },
     1},
    {"a VPD file for images without VPD tokens (a warning)",
     [](imagekit::Images &i) {
       imagekit::Database database;
       database.spaces = {{"gBoard", *imagekit::Guid::parse("d67805de-353e-4a92-ae17-61986897eca5")}};
       database.tokens = {Token("Cores", imagekit::ValueType::Uint16, {4, 0}, imagekit::Phase::Pei)};
       // The good images are replaced as a whole, because this case needs a build in which no
       // token uses VPD.
       i = imagekit::Produce(database);
       i.vpd = {1, 2, 3};
       return std::string("vpd.bin vpd-region-unused 0 - -");
     },
     0},
    {"two tokens' fields overlapping in one variable",
     [](imagekit::Images &i) {
       imagekit::Database database;
       database.spaces = {{"gBoard", *imagekit::Guid::parse("d67805de-353e-4a92-ae17-61986897eca5")}};
       // Each field is 4 bytes long: F0 covers bytes 0 to 3 and F2 bytes 2 to 5, so they share
       // bytes 2 and 3.
       for (uint16_t offset : {0, 2}) {
         imagekit::Token token =
             Token("F" + std::to_string(offset), imagekit::ValueType::Uint32, {0, 0, 0, 0}, imagekit::Phase::Dxe);
         token.storage = imagekit::Storage::Hii;
         // Both tokens give the same variable name and GUID; otherwise their fields would lie in
         // separate variables and could not overlap.
         token.values[0].variable = {u"Setup", database.spaces[0].guid, offset, 7, false};
         database.tokens.push_back(token);
       }
       // CheckImages passes a VPD file in each run, so a VPD token is added to give the file a use
       // and keep vpd-region-unused out of the findings.
       imagekit::Token serial = Token("Serial", imagekit::ValueType::Uint16, {1, 2}, imagekit::Phase::Dxe);
       serial.storage = imagekit::Storage::Vpd;
       database.tokens.push_back(serial);
       i = imagekit::Produce(database);
       // With no PEI token here, index 1 is token 2, F2. The overlap is charged to the second of
       // the two fields, at the place in its record that holds the field's offset.
       return "dxe.bin variable-fields-overlap " +
              std::to_string(i.dxeLayout.recordOffset.at(1) + VariableFieldOffset) + " 2 gBoard.F2";
     },
     1},
    {"a wrong PEI signature (a warning)",
     [](imagekit::Images &i) {
       // The damaged byte is number 5, but the finding gives offset 0, where the signature starts.
       i.pei[5] ^= 1;
       return std::string("pei.bin pei-signature 0 - -");
     },
     0},
};

std::string Summary(const nlohmann::json &finding) {
  auto text = [](const nlohmann::json &value) {
    // Strings are taken with get because dump would keep their quotes; numbers go through dump, so
    // 2 becomes "2".
    return value.is_null() ? std::string("-") : value.is_string() ? value.get<std::string>() : value.dump();
  };
  return text(finding["file"]) + " " + text(finding["rule"]) + " " + text(finding["offset"]) + " " +
         text(finding["token"]) + " " + text(finding["name"]);
}

TEST_F(Check, EachCorruptionIsReportedWithItsFileRuleOffsetAndToken) {
  std::string reports;  // every report, one a line, for the schema
  for (const Corruption &corruption : kCorruptions) {
    SCOPED_TRACE(corruption.name);
    // Fresh images for each entry, so one corruption never carries over into the next.
    imagekit::Images images = GoodImages();
    const std::string expected = corruption.damage(images);
    const Result result = CheckImages(images);
    EXPECT_EQ(result.exitStatus, corruption.status) << result.err;
    const nlohmann::json json = nlohmann::json::parse(result.out);
    // Parsing and dumping again puts the report on a single line, which the line-by-line schema
    // check at the end needs.
    reports += json.dump() + "\n";
    // Exactly one finding is required, so a new entry must avoid side effects that trip a second
    // rule. A failure here ends the test, and later entries are not run.
    ASSERT_EQ(json["findings"].size(), 1u) << result.out;
    EXPECT_EQ(Summary(json["findings"][0]), expected);
    EXPECT_EQ(json["errors"], corruption.status == 1 ? 1 : 0);
  }
  EXPECT_EQ(pcdbtest::SchemaViolations("check", reports, true), "");
}

// Named rules: -W RULE warns, -W no-RULE silences, -E RULE and -W error fail; the driver's own
// structural rules cannot be eased.
TEST_F(Check, RuleSettingsChooseWhichRulesWarnFailOrStaySilent) {
  struct Case {
    const char *corruption;  // a name in kCorruptions
    std::vector<std::string> settings;
    int status;
    size_t findings;
    // Null when no finding is expected; the loop then skips reading findings[0], which would not
    // exist.
    const char *severity;  // of the one finding
  };
  // Settings take effect from left to right: silencing pei-signature and then naming it again
  // leaves it a warning.
  const Case cases[] = {
      {"a wrong PEI signature (a warning)", {}, 0, 1, "warning"},
      {"a wrong PEI signature (a warning)", {"-W", "no-pei-signature"}, 0, 0, nullptr},
      {"a wrong PEI signature (a warning)", {"-E", "pei-signature"}, 1, 1, "error"},
      {"a wrong PEI signature (a warning)", {"-W", "error"}, 1, 1, "error"},
      {"a wrong PEI signature (a warning)", {"-W", "no-pei-signature", "-W", "pei-signature"}, 0, 1, "warning"},
      {"a VPD value past the region", {"-W", "vpd-value-outside-region"}, 0, 1, "warning"},
      // An error is silenced only once it is made a warning.
      {"a VPD value past the region",
       {"-W", "vpd-value-outside-region", "-W", "no-vpd-value-outside-region"},
       0,
       0,
       nullptr},
  };
  for (const Case &c : cases) {
    std::string trace = c.corruption;
    for (const std::string &setting : c.settings) trace += " " + setting;
    SCOPED_TRACE(trace);
    // The entry is looked up by name, and the assertion below catches a name that no longer
    // matches the table.
    const Corruption *corruption = nullptr;
    for (const Corruption &candidate : kCorruptions) {
      if (std::string(candidate.name) == c.corruption) corruption = &candidate;
    }
    ASSERT_NE(corruption, nullptr);
    imagekit::Images images = GoodImages();
    corruption->damage(images);
    // The files are written here because CheckImages has no way to pass extra settings. They stay
    // in the directory, and the refusals below reuse dxe.bin.
    WriteBytes(dir_ + "/pei.bin", images.pei);
    WriteBytes(dir_ + "/dxe.bin", images.dxe);
    WriteBytes(dir_ + "/vpd.bin", images.vpd);
    std::vector<std::string> arguments = {"--pei", "pei.bin", "--dxe", "dxe.bin", "--vpd", "vpd.bin", "--json"};
    arguments.insert(arguments.end(), c.settings.begin(), c.settings.end());
    const Result result = Run(arguments);
    EXPECT_EQ(result.exitStatus, c.status) << result.err;
    const nlohmann::json json = nlohmann::json::parse(result.out);
    ASSERT_EQ(json["findings"].size(), c.findings);
    if (c.severity) {
      EXPECT_EQ(json["findings"][0]["severity"], c.severity);
    }
  }
  struct Refusal {
    std::vector<std::string> settings;
    std::string error;
  };
  // Three kinds of refusal: a rule the driver enforces, an error not yet made a warning, and an
  // unknown name. A near miss such as "pei-signatur" gets a suggestion, while "nothing" gets none.
  const Refusal refusals[] = {
      {{"-W", "no-value-outside"},
       "pcdb check: error: -W no-value-outside: \"value-outside\" is a rule the driver enforces "
       "at start-up: it stays an error\n"},
      {{"-W", "no-dxe-signature"},
       "pcdb check: error: -W no-dxe-signature: \"dxe-signature\" is a rule the driver enforces at start-up: it "
       "stays an error\n"},
      {{"-W", "no-vpd-value-outside-region"},
       "pcdb check: error: -W no-vpd-value-outside-region: \"vpd-value-outside-region\" is an error, not a warning: "
       "only a warning can be silenced (-W vpd-value-outside-region makes it one)\n"},
      {{"-W", "pei-signatur"},
       "pcdb check: error: -W pei-signatur: no rule is named \"pei-signatur\" (did you mean "
       "\"pei-signature\"?) ('pcdb check --list-rules' lists them)\n"},
      {{"-E", "nothing"},
       "pcdb check: error: -E nothing: no rule is named \"nothing\" ('pcdb check --list-rules' lists them)\n"},
  };
  for (const Refusal &refusal : refusals) {
    // Element 1 is the rule argument after the flag, so each refusal needs at least two settings.
    SCOPED_TRACE(refusal.settings[1]);
    std::vector<std::string> arguments = {"--dxe", "dxe.bin"};
    arguments.insert(arguments.end(), refusal.settings.begin(), refusal.settings.end());
    const Result result = Run(arguments);
    EXPECT_EQ(result.exitStatus, 2);
    EXPECT_EQ(result.err, refusal.error);
  }
}

TEST_F(Check, ListRulesGivesEveryRuleOnceWithItsSeverity) {
  // No image is given, so listing works without one. The -W setting shows that the list reflects
  // the settings in force, not just the defaults.
  const Result result = Run({"--list-rules", "-W", "no-pei-signature"});
  EXPECT_EQ(result.exitStatus, 0) << result.err;
  std::istringstream lines(result.out);
  std::string line;
  std::set<std::string> names;
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    std::string name, severity;
    fields >> name >> severity;
    EXPECT_TRUE(names.insert(name).second) << name;
    // Only two rules have their severity pinned. For the rest the value is compared with itself,
    // and the next check just limits it to the three known words.
    EXPECT_EQ(severity, name == "pei-signature" ? "off" : name == "pair-in-both-images" ? "warning" : severity);
    EXPECT_TRUE(severity == "error" || severity == "warning" || severity == "off") << line;
  }
  // The names are distinct by now, so equal counts mean that no rule of the library is left out or
  // listed twice.
  EXPECT_EQ(names.size(), imagekit::CheckRules().size());
  EXPECT_TRUE(names.count("value-outside") && names.count("variable-fields-overlap"));
}

TEST_F(Check, ListRulesWithJsonWritesTheSameRulesAsADocument) {
  const Result text = Run({"--list-rules", "-W", "no-pei-signature"});
  const Result json = Run({"--list-rules", "-W", "no-pei-signature", "--json"});
  EXPECT_EQ(json.exitStatus, 0) << json.err;
  EXPECT_EQ(pcdbtest::SchemaViolations("rules", json.out), "");
  // With exceptions turned off, bad JSON gives a discarded value; the next assertion then fails
  // and shows the output.
  const nlohmann::json document = nlohmann::json::parse(json.out, nullptr, false);
  ASSERT_TRUE(document.is_object()) << json.out;
  std::istringstream lines(text.out);
  size_t i = 0;
  for (std::string line; std::getline(lines, line); ++i) {
    // Guards the lookup below: indexing a const array past its end is undefined.
    ASSERT_LT(i, document["rules"].size());
    const nlohmann::json &rule = document["rules"][i];
    std::istringstream fields(line);
    std::string name, severity;
    fields >> name >> severity;
    EXPECT_EQ(rule["name"], name);
    EXPECT_EQ(rule["severity"], severity);
    // The message closes the text line, so the columns before it can change width without breaking
    // this.
    EXPECT_THAT(line, ::testing::EndsWith(rule["message"].get<std::string>()));
  }
  EXPECT_EQ(i, imagekit::CheckRules().size());
  // The loop would not notice extra rules in the document, so its size is compared with the number
  // of text lines as well.
  EXPECT_EQ(document["rules"].size(), i);
}

TEST_F(Check, AFindingLineNamesTheFileOffsetTokenAndRule) {
  imagekit::Images images = GoodImages();
  // Taken by position: the value moved past the end must stay the first entry of the table, as the
  // message below is about it.
  kCorruptions[0].damage(images);
  const Result result = CheckImages(images, false);
  EXPECT_EQ(result.exitStatus, 1);
  // The digits of the offset depend on the layout, so only the text before and after them is
  // compared.
  EXPECT_THAT(result.out, ::testing::StartsWith("dxe.bin: error: offset 0x"));
  EXPECT_THAT(result.out,
              ::testing::HasSubstr(": token 2 (gBoard.Timeout): value lies outside the image [value-outside]\n"));
}

TEST_F(Check, TruncatedAndDamagedImagesNeverCrashIt) {
  const imagekit::Images good = GoodImages();
  std::vector<imagekit::Images> variants;
  // Cuts at 0, 9, 18 and so on. As 9 is not a multiple of 4, the cuts fall at different places
  // within the 4-byte words. The full length is left out, and the PEI image and VPD region stay
  // good.
  for (size_t length = 0; length < good.dxe.size(); length += 9) {
    imagekit::Images images = good;
    images.dxe.resize(length);
    variants.push_back(images);
  }
  // Overwrites each second byte of the header, one position per variant and in both images at
  // once, which gives counts, offsets and lengths large wrong values.
  for (size_t at = 0; at < ImageHeaderSize; at += 2) {
    imagekit::Images images = good;
    images.pei[at] = 0xFF;
    images.dxe[at] = 0xFF;
    variants.push_back(images);
  }
  std::string reports;
  for (const imagekit::Images &images : variants) {
    const Result result = CheckImages(images);
    // Damage may or may not amount to an error, so both 0 and 1 are accepted. Any other status, a
    // usage error included, fails.
    ASSERT_TRUE(result.exitStatus == 0 || result.exitStatus == 1) << "pcdb check died: " << result.err;
    ASSERT_TRUE(nlohmann::json::accept(result.out)) << result.out;
    reports += nlohmann::json::parse(result.out).dump() + "\n";
  }
  EXPECT_EQ(pcdbtest::SchemaViolations("check", reports, true), "");
}

TEST_F(Check, UsageAndUnreadableFilesHaveTheirExitStatus) {
  // The DXE image is required. Status 2 marks wrong usage, whereas a file that cannot be read, as
  // below, gives 1.
  EXPECT_EQ(Run({"--pei", "pei.bin"}).exitStatus, 2);
  const Result missing = Run({"--dxe", "absent.bin"});
  EXPECT_EQ(missing.exitStatus, 1);
  EXPECT_THAT(missing.err, ::testing::StartsWith("absent.bin: error: cannot read"));
}

TEST_F(Check, WithoutAPeiImageTheDxeImageMustBeOfABuildWithoutPeiTokens) {
  const imagekit::Images images = GoodImages();
  WriteBytes(dir_ + "/dxe.bin", images.dxe);
  const Result result = Run({"--dxe", "dxe.bin", "--json"});
  EXPECT_EQ(result.exitStatus, 1);
  // Label is token 4, but the DXE image alone has three tokens, so its map entry points outside.
  // The search is on raw text and depends on the space after the colon.
  EXPECT_THAT(result.out, ::testing::HasSubstr("\"rule\": \"map-token-outside-image\""));
}

}  // namespace

TEST_F(Check, WithoutAPeiImageTheMapEntriesOfPeiTokensSayOnceThatItLooksMissing) {
  // Two PEI tokens, so that the DXE tokens are numbers 3 and 4, past the DXE image's own two.
  imagekit::Database database;
  database.spaces = {{"gBoard", *imagekit::Guid::parse("d67805de-353e-4a92-ae17-61986897eca5")}};
  // One PEI token would not do: A and B would be 2 and 3, and only 3 would exceed the DXE image's
  // two tokens.
  database.tokens = {Token("Cores", imagekit::ValueType::Uint16, {4, 0}, imagekit::Phase::Pei),
                     Token("Threads", imagekit::ValueType::Uint16, {8, 0}, imagekit::Phase::Pei),
                     Token("A", imagekit::ValueType::Uint8, {1}, imagekit::Phase::Dxe),
                     Token("B", imagekit::ValueType::Uint8, {2}, imagekit::Phase::Dxe)};
  // The external numbers give A and B their entries in the map, which are what the rule looks at.
  database.tokens[2].externalNumber = 1;
  database.tokens[3].externalNumber = 2;
  const imagekit::Images images = imagekit::Produce(database);
  WriteBytes(dir_ + "/dxe.bin", images.dxe);
  const Result json = Run({"--dxe", "dxe.bin", "--json"});
  const size_t entries = nlohmann::json::parse(json.out)["errors"].get<size_t>();
  // With a single entry, a line for each entry and one line for all would look the same, so the
  // test needs at least two.
  ASSERT_GT(entries, 1u) << json.out;
  const Result result = Run({"--dxe", "dxe.bin"});
  EXPECT_EQ(result.exitStatus, 1);
  std::istringstream lines(result.out);
  std::string first, summary, rest;
  std::getline(lines, first);
  std::getline(lines, summary);
  // The pattern must match the whole line, so the square brackets around the rule name are
  // escaped.
  EXPECT_THAT(first, ::testing::MatchesRegex(
                         "dxe.bin: error: offset 0x[0-9A-F]+: the PEI image looks missing: " + std::to_string(entries) +
                         " ExternalMap entries name tokens outside the DXE image, as the PEI "
                         "image's tokens are; give --pei FILE \\[map-token-outside-image\\]"));
  // The summary still counts each entry, although they share one line of output.
  EXPECT_EQ(summary, "dxe.bin: " + std::to_string(entries) + " errors, 0 warnings");
  // A third line would mean the entries were also listed one by one.
  EXPECT_FALSE(std::getline(lines, rest)) << rest;
}
