// The JSON description: parsing with located errors, the value syntax, and writing back.
#include <imagekit/description.h>
#include <imagekit/generator.h>
#include <imagekit/text.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <regex>
#include <string>
#include <vector>

namespace imagekit {
namespace {

using Bytes = std::vector<uint8_t>;

// Checks the JSON description in both directions: text to model, model to text, and the value
// syntax between written forms and bytes. One description using the various forms is paired with a
// model built by hand, which serves the parsing, writing and refusal tests. Tables of wrong input
// pin the JSON pointer, message, token, line and column of the errors. Round trips over generated
// databases tie the writer to the parser, and the last test follows a producer error back to the
// member of the text that caused it.
const char *const kBoardGuid = "d67805de-353e-4a92-ae17-61986897eca5";
const char *const kConsoleGuid = "8c1759a2-19c5-483a-be52-2ae34dd7cac2";
const char *const kSetupGuid = "30adc417-89da-44f3-8d5f-b3a8f3ea2035";

// SKUs 0, 1 and 2, spaces gBoard and gConsole, and the given tokens.
std::string WithTokens(const std::string &tokens) {
  return std::string(R"({"skus": [0, 1, 2], "spaces": {"gBoard": ")") + kBoardGuid + R"(", "gConsole": ")" +
         kConsoleGuid + R"("}, "tokens": [)" + tokens + "]}";
}

// Dereferences the parse result without a test, so pass only well-formed GUID constants; a
// malformed one has no value to dereference.
Guid G(const char *text) { return *Guid::parse(text); }

// One description that uses every form of the format.
const std::string kEveryForm = std::string(R"({
  "skus": [0, "0x1", 2],
  "activeSku": 2,
  "spaces": {"gBoard": ")") + kBoardGuid +
                               R"(", "gConsole": ")" + kConsoleGuid + R"("},
  "tokens": [
    // comments are allowed
    {"name": "Revision", "space": "gBoard", "phase": "PEI", "type": "UINT8", "value": "0x2A"},
    {"name": "Cores", "space": "gBoard", "phase": "PEI", "externalNumber": "0x10001", "type": "UINT16",
     "skuValues": {"0": 4, "0x2": 16}},
    {"name": "Secure", "space": "gBoard", "phase": "DXE", "type": "BOOLEAN", "value": true},
    {"name": "Label", "space": "gBoard", "phase": "DXE", "type": "VOID*", "maxSize": 16, "storage": "string",
     "value": "L\"Board\""},
    {"name": "Mac", "space": "gConsole", "phase": "DXE", "externalNumber": 7, "type": "VOID*", "storage": "vpd",
     "vpdOffset": "0x10", "value": [2, "0x0A", 255]},
    {"name": "Base", "space": "gConsole", "phase": "DXE", "type": "UINT64", "storage": "vpd",
     "skuValues": {"0": {"value": "0x9000000", "vpdOffset": "0x20"}, "1": {"value": 1, "vpdOffset": "0x28"}}},
    {"name": "Timeout", "space": "gConsole", "phase": "DXE", "type": "UINT32", "storage": "hii",
     "variable": {"name": "Setup", "guid": ")" +
                               kSetupGuid + R"(", "offset": "0x10", "attributes": 7, "readOnly": true},
     "value": 5},
    {"name": "Lang", "space": "gConsole", "phase": "DXE", "type": "VOID*", "maxSize": 8, "storage": "hii-string",
     "variable": {"name": "Lang", "guid": "gConsole", "offset": 0}, "value": "\"en\""}
  ]
})";

// Sets only what a token of any kind needs. External number, maxSize and the per-SKU flag keep
// their defaults, so a test sets them just where the description gives them or the parser derives
// them.
Token MakeToken(std::string name, std::string space, Phase phase, ValueType type, Storage storage) {
  Token token;
  token.name = std::move(name);
  token.space = std::move(space);
  token.phase = phase;
  token.type = type;
  token.storage = storage;
  return token;
}

// Offset and variable keep their defaults; tokens in VPD or HII storage have them filled in
// afterwards through values[i].
SkuValue Value(uint64_t sku, Bytes bytes) {
  SkuValue value;
  value.skuId = sku;
  value.bytes = std::move(bytes);
  return value;
}

// The hand-written counterpart of kEveryForm. The tests compare tokens by position, so a change to
// either one has to be made in the other, in the same order. It also shows which defaults the
// parser fills in for members the text leaves out.
Database EveryFormModel() {
  Database db;
  db.skuIds = {0, 1, 2};
  db.activeSku = 2;
  db.spaces = {{"gBoard", G(kBoardGuid)}, {"gConsole", G(kConsoleGuid)}};

  Token revision = MakeToken("Revision", "gBoard", Phase::Pei, ValueType::Uint8, Storage::Data);
  revision.values = {Value(0, {0x2A})};
  Token cores = MakeToken("Cores", "gBoard", Phase::Pei, ValueType::Uint16, Storage::Data);
  // In the text this is the string "0x10001": a hex number has to be a string, because JSON has no
  // hex literals.
  cores.externalNumber = 0x10001;
  // The flag comes from the use of skuValues instead of value, not from the number of values.
  cores.perSku = true;
  // SKU 1 is listed for the platform but has no value here, and the parser adds none. The key
  // "0x2" is read as SKU 2, and 16 becomes two little-endian bytes.
  cores.values = {Value(0, {4, 0}), Value(2, {16, 0})};
  Token secure = MakeToken("Secure", "gBoard", Phase::Dxe, ValueType::Boolean, Storage::Data);
  secure.values = {Value(0, {1})};
  Token label = MakeToken("Label", "gBoard", Phase::Dxe, ValueType::Pointer, Storage::String);
  label.maxSize = 16;
  // Five UTF-16 units and their terminator make 12 bytes. The model keeps these 12 and does not
  // pad them to the maxSize of 16.
  label.values = {Value(0, {'B', 0, 'o', 0, 'a', 0, 'r', 0, 'd', 0, 0, 0})};
  Token mac = MakeToken("Mac", "gConsole", Phase::Dxe, ValueType::Pointer, Storage::Vpd);
  mac.externalNumber = 7;
  // The text gives no maxSize for this token, so the parser takes the length of the value, 3
  // bytes.
  mac.maxSize = 3;
  mac.values = {Value(0, {2, 0x0A, 0xFF})};
  mac.values[0].vpdOffset = 0x10;
  Token base = MakeToken("Base", "gConsole", Phase::Dxe, ValueType::Uint64, Storage::Vpd);
  base.perSku = true;
  // 0x9000000 is 0x09000000 in full, so in little-endian order the 9 is the fourth of the eight
  // bytes.
  base.values = {Value(0, {0, 0, 0, 9, 0, 0, 0, 0}), Value(1, {1, 0, 0, 0, 0, 0, 0, 0})};
  // The two SKU values are 8 bytes each: 0x20 to 0x27 and 0x28 to 0x2F. They touch without
  // overlapping, which the parser would refuse.
  base.values[0].vpdOffset = 0x20;
  base.values[1].vpdOffset = 0x28;
  Token timeout = MakeToken("Timeout", "gConsole", Phase::Dxe, ValueType::Uint32, Storage::Hii);
  timeout.values = {Value(0, {5, 0, 0, 0})};
  // The GUID is written out in the text here, while the next variable names a space instead. Both
  // forms end up as a plain GUID in the model.
  timeout.values[0].variable = VariableField{u"Setup", G(kSetupGuid), 0x10, 7, true};
  Token lang = MakeToken("Lang", "gConsole", Phase::Dxe, ValueType::Pointer, Storage::HiiString);
  lang.maxSize = 8;
  lang.values = {Value(0, {'e', 'n', 0})};
  // The text names the space gConsole, which resolves to its GUID. Attributes and readOnly are
  // left out there and become 0 and false.
  lang.values[0].variable = VariableField{u"Lang", G(kConsoleGuid), 0, 0, false};
  db.tokens = {revision, cores, secure, label, mac, base, timeout, lang};
  return db;
}

TEST(ParseDescription, ReadsEveryFormIntoTheModel) {
  Database parsed = ParseDescription(kEveryForm, "t.json");
  Database expected = EveryFormModel();
  // Stops before the loop, which would otherwise index past the end of a shorter list.
  ASSERT_EQ(parsed.tokens.size(), expected.tokens.size());
  for (size_t i = 0; i < expected.tokens.size(); ++i) {
    SCOPED_TRACE(expected.tokens[i].name);
    // Comparing token by token makes a failure name the token that differs; the comparison after
    // the loop adds the SKUs, the active SKU and the spaces.
    EXPECT_EQ(parsed.tokens[i], expected.tokens[i]);
  }
  EXPECT_EQ(parsed, expected);
}

// The text breaks one rule, and the error is compared whole, so a reworded message has to be
// changed here as well. The pointer is left out for an error at the root and the token for an
// error outside the tokens.
struct BadDescription {
  const char *what;
  std::string text;
  std::string error;  // "POINTER: MESSAGE (token NAME)" of the one error
};

TEST(ParseDescription, ReportsEachBrokenRuleAtItsMember) {
  // Wraps the given members in a token A of space gBoard in the DXE phase, which is why so many
  // expected errors end in "(token gBoard.A)" and start at /tokens/0.
  auto token = [](const std::string &members) {
    return WithTokens(R"({"name": "A", "space": "gBoard", "phase": "DXE", )" + members + "}");
  };
  // Ends in a comma so that further members can follow directly; it cannot be the last thing in a
  // token.
  const std::string uint8 = R"("type": "UINT8", )";
  // Several cases sit right at a limit. A 4-byte field at 65533 gives 65537, past 65535. VPD
  // values of 4 bytes at 16 and 2 bytes at 18 cover 0x10-0x13 and 0x12-0x13, so they overlap.
  // Others check that one cause gives one error: a malformed space GUID is not reported again for
  // the tokens and variables that use the space, and a missing SKU 0 is not repeated for per-SKU
  // values. In overlap cases the later token is blamed and the message points back to the earlier
  // place.
  const BadDescription cases[] = {
      {"root not an object", "[1]", "the description must be a JSON object"},
      {"unknown top-level member", R"({"sku": [0]})", "/sku: unknown member \"sku\" (did you mean \"skus\"?)"},
      {"member given twice", WithTokens(R"({"name": "A", "name": "B"})"), "/tokens/0/name: member given twice"},
      {"member given twice after nested members",
       WithTokens(R"({"skuValues": {"0": [1, {"a": 2}]}}, [], {"value": 1, "value": 2})"),
       "/tokens/2/value: member given twice"},
      {"SKU listed twice", R"({"skus": [0, 1, "0x1"]})", "/skus/2: SKU id 1 is listed twice"},
      // One error: the tokens' SKU 0 values are not each refused again.
      {"SKU 0 not listed",
       std::regex_replace(
           WithTokens(
               R"({"name": "A", "space": "gBoard", "phase": "DXE", "type": "UINT8", "skuValues": {"0": 1, "1": 2}})"),
           std::regex(R"("skus": \[0, 1, 2\])"), R"("skus": [1, 2], "activeSku": 1)"),
       "/skus: skus must list SKU 0, the default SKU that per-SKU tokens fall back to"},
      {"active SKU not listed", R"({"skus": [0, 1], "activeSku": 2})",
       "/activeSku: active SKU 2 is not listed in /skus"},
      {"malformed space GUID", R"({"spaces": {"gA": "1234"}})",
       "/spaces/gA: malformed GUID \"1234\" (expected xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx)"},
      {"two spaces with one GUID",
       std::string(R"({"spaces": {"gA": ")") + kBoardGuid + R"(", "gB": ")" + kBoardGuid + R"("}})",
       std::string("/spaces/gB: GUID ") + kBoardGuid + " is already the GUID of space gA"},
      {"unknown space", WithTokens(R"({"name": "A", "space": "gNone", "phase": "DXE", "type": "UINT8", "value": 1})"),
       "/tokens/0/space: unknown space \"gNone\" (token gNone.A)"},
      {"token name not an identifier",
       WithTokens(R"({"name": "A.B", "space": "gBoard", "phase": "DXE", "type": "UINT8", "value": 1})"),
       "/tokens/0/name: a token name \"A.B\" is not an identifier ([A-Za-z_][A-Za-z0-9_-]*)"},
      {"unknown token member", token(uint8 + R"("valu": 1)"),
       "/tokens/0/valu: unknown member \"valu\" (did you mean \"value\"?) (token gBoard.A)"},
      {"phase", WithTokens(R"({"name": "A", "space": "gBoard", "phase": "SEC", "type": "UINT8", "value": 1})"),
       "/tokens/0/phase: phase must be \"PEI\" or \"DXE\" (token gBoard.A)"},
      {"type", token(R"("type": "UINT128", "value": 1)"),
       "/tokens/0/type: unknown type \"UINT128\" (did you mean \"UINT16\"?) (token gBoard.A)"},
      {"no value", token(R"("type": "UINT8")"),
       "/tokens/0: missing member \"value\" (or \"skuValues\") (token gBoard.A)"},
      {"value and skuValues", token(uint8 + R"("value": 1, "skuValues": {"0": 1})"),
       "/tokens/0/skuValues: a token has either value or skuValues, not both (token gBoard.A)"},
      {"value too large for the type", token(uint8 + R"("value": 300)"),
       "/tokens/0/value: value 300 does not fit UINT8 (token gBoard.A)"},
      {"hex value too large", token(R"("type": "UINT16", "value": "0x10000")"),
       "/tokens/0/value: value 0x10000 does not fit UINT16 (token gBoard.A)"},
      {"negative value", token(uint8 + R"("value": -1)"),
       "/tokens/0/value: a value must not be negative (token gBoard.A)"},
      {"string for a number", token(uint8 + R"("value": "\"x\"")"),
       "/tokens/0/value: a UINT8 value is a number (token gBoard.A)"},
      {"number for VOID*", token(R"("type": "VOID*", "maxSize": 4, "value": 1)"),
       "/tokens/0/value: a VOID* value is \"ascii\", L\"utf16\", a byte list {0x01, 0x02}, a GUID or an array UINT16 "
       "{1, 2} "
       "(UINT32, UINT64) (token gBoard.A)"},
      {"string longer than maxSize", token(R"("type": "VOID*", "maxSize": 4, "value": "\"hello\"")"),
       "/tokens/0/value: value of 6 bytes is longer than maxSize 4 (token gBoard.A)"},
      {"per-SKU string longer than maxSize",
       token(R"("type": "VOID*", "maxSize": 2, "skuValues": {"0": "{1}", "2": "L\"ab\""})"),
       "/tokens/0/skuValues/2: value of 6 bytes is longer than maxSize 2 (token gBoard.A)"},
      {"non-ASCII in an ASCII string", token(R"("type": "VOID*", "value": "\"caf\u00e9\"")"),
       "/tokens/0/value: non-ASCII character in an ASCII string (write L\"...\" or a byte list) (token gBoard.A)"},
      {"byte above 0xFF", token(R"("type": "VOID*", "value": "{1, 0x100}")"),
       "/tokens/0/value: byte 0x100 in a byte list is above 0xFF (token gBoard.A)"},
      {"maxSize of a typed token", token(uint8 + R"("maxSize": 1, "value": 1)"),
       "/tokens/0/maxSize: maxSize is only for VOID* tokens (token gBoard.A)"},
      {"maxSize above 65535", token(R"("type": "VOID*", "maxSize": 65536, "value": "{}")"),
       "/tokens/0/maxSize: maxSize 65536 is above 0xFFFF (token gBoard.A)"},
      {"empty value without maxSize", token(R"("type": "VOID*", "value": "{}")"),
       "/tokens/0/value: an empty value needs a maxSize of at least 1 (token gBoard.A)"},
      {"external number above 32 bits", token(uint8 + R"("externalNumber": "0x100000000", "value": 1)"),
       "/tokens/0/externalNumber: externalNumber 0x100000000 is above 0xFFFFFFFF (token gBoard.A)"},
      {"string storage of a number", token(R"("type": "UINT32", "storage": "string", "value": 1)"),
       "/tokens/0/storage: string storage holds VOID* tokens only (token gBoard.A)"},
      {"vpdOffset of data storage", token(uint8 + R"("vpdOffset": 0, "value": 1)"),
       "/tokens/0/vpdOffset: vpdOffset is only for vpd storage (token gBoard.A)"},
      {"vpd without offset", token(uint8 + R"("storage": "vpd", "value": 1)"),
       "/tokens/0: vpd storage needs a vpdOffset (token gBoard.A)"},
      {"hii without variable", token(uint8 + R"("storage": "hii", "value": 1)"),
       "/tokens/0: hii storage needs a variable (token gBoard.A)"},
      {"variable GUID neither space nor GUID",
       token(uint8 + R"("storage": "hii", "variable": {"name": "V", "guid": "gNone", "offset": 0}, "value": 1)"),
       "/tokens/0/variable/guid: \"gNone\" is neither a space name nor a GUID (token gBoard.A)"},
      // Attributes beyond non-volatile, boot-service and runtime access: writes fail or are appended.
      {"HII attributes with APPEND_WRITE",
       token(uint8 + R"("storage": "hii", "variable": {"name": "V", "guid": "gBoard", "offset": 0, "attributes": 71},
                        "value": 1)"),
       "/tokens/0/variable/attributes: attributes 0x47 are not a configuration variable's: give 0x3 (non-volatile, "
       "boot-service access), 0x7 (and runtime access), or none to keep the variable's own (token gBoard.A)"},
      {"HII attributes with a hardware error record and an undefined bit",
       token(uint8 + R"("storage": "hii", "variable": {"name": "V", "guid": "gBoard", "offset": 0,
                        "attributes": "0x8000000f"}, "value": 1)"),
       "/tokens/0/variable/attributes: attributes 0x8000000f are not a configuration variable's: give 0x3 "
       "(non-volatile, boot-service access), 0x7 (and runtime access), or none to keep the variable's own (token "
       "gBoard.A)"},
      {"HII attributes runtime without boot-service access",
       token(uint8 + R"("storage": "hii", "variable": {"name": "V", "guid": "gBoard", "offset": 0, "attributes": 4},
                        "value": 1)"),
       "/tokens/0/variable/attributes: attributes 0x4 are not a configuration variable's: give 0x3 (non-volatile, "
       "boot-service access), 0x7 (and runtime access), or none to keep the variable's own (token gBoard.A)"},
      {"variable GUID a mistyped space name",
       token(uint8 + R"("storage": "hii", "variable": {"name": "V", "guid": "gConsle", "offset": 0}, "value": 1)"),
       "/tokens/0/variable/guid: \"gConsle\" is neither a space name nor a GUID (did you mean \"gConsole\"?) (token "
       "gBoard.A)"},
      // The space's own error stands for its tokens and the variables that name it.
      {"a space's malformed GUID, once",
       R"({"spaces": {"gBoard": "d67805de-353e", "gConsole": ")" + std::string(kConsoleGuid) + R"("}, "tokens": [
           {"name": "A", "space": "gBoard", "phase": "DXE", "type": "UINT8", "value": 1},
           {"name": "B", "space": "gConsole", "phase": "DXE", "type": "UINT8", "storage": "hii",
            "variable": {"name": "V", "guid": "gBoard", "offset": 0}, "value": 1}]})",
       "/spaces/gBoard: malformed GUID \"d67805de-353e\" (expected xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx)"},
      {"HII field past 65535",
       token(
           R"("type": "UINT32", "storage": "hii", "variable": {"name": "V", "guid": "gBoard", "offset": 65533}, "value": 1)"),
       "/tokens/0/variable/offset: field offset 65533 + size 4 is past 65535 (token gBoard.A)"},
      {"per-SKU value for an unlisted SKU", token(uint8 + R"("skuValues": {"0": 1, "5": 2})"),
       "/tokens/0/skuValues/5: SKU 5 is not listed in /skus (token gBoard.A)"},
      {"one SKU written two ways", token(uint8 + R"("skuValues": {"0": 1, "1": 2, "0x1": 3})"),
       "/tokens/0/skuValues/0x1: SKU 1 has a value already (token gBoard.A)"},
      {"per-SKU values without SKU 0", token(uint8 + R"("skuValues": {"1": 1, "2": 2})"),
       "/tokens/0/skuValues: skuValues must give a value for SKU 0, the one every SKU falls back to (token gBoard.A)"},
      {"duplicate token name",
       WithTokens(R"({"name": "A", "space": "gBoard", "phase": "PEI", "type": "UINT8", "value": 1},
                     {"name": "A", "space": "gBoard", "phase": "DXE", "type": "UINT8", "value": 1})"),
       "/tokens/1/name: token gBoard.A is already /tokens/0 (token gBoard.A)"},
      {"duplicate external pair in one phase",
       WithTokens(
           R"({"name": "A", "space": "gBoard", "phase": "DXE", "externalNumber": "0x10", "type": "UINT8", "value": 1},
                     {"name": "B", "space": "gBoard", "phase": "DXE", "externalNumber": 16, "type": "UINT8", "value": 1})"),
       "/tokens/1/externalNumber: external number 0x10 of space gBoard is already /tokens/0 in the DXE image (token "
       "gBoard.B)"},
      // Lookups reach the PEI token first: the DXE token's pair could never be reached.
      {"one external pair in both phases",
       WithTokens(R"({"name": "A", "space": "gBoard", "phase": "PEI", "externalNumber": 1, "type": "UINT8", "value": 1},
                     {"name": "B", "space": "gBoard", "phase": "DXE", "externalNumber": 1, "type": "UINT8", "value": 2})"),
       "/tokens/1/externalNumber: external number 0x1 of space gBoard is already /tokens/0 in the PEI image, which "
       "lookups reach first (token gBoard.B)"},
      {"HII fields of two tokens overlap in one variable",
       WithTokens(R"({"name": "A", "space": "gBoard", "phase": "DXE", "type": "UINT32", "storage": "hii",
                      "variable": {"name": "Setup", "guid": "gBoard", "offset": 0}, "value": 1},
                     {"name": "B", "space": "gBoard", "phase": "PEI", "type": "UINT32", "storage": "hii",
                      "variable": {"name": "Setup", "guid": "gBoard", "offset": 2}, "value": 1})"),
       "/tokens/1/variable/offset: bytes 2-5 of variable \"Setup\" overlap /tokens/0/variable/offset (bytes 0-3) "
       "(token gBoard.B)"},
      // The values of one token may share its field: only one SKU is active.
      {"HII field of a third token over a field that two SKUs share",
       WithTokens(R"({"name": "A", "space": "gBoard", "phase": "DXE", "type": "UINT32", "storage": "hii",
                      "skuValues": {"0": {"value": 1, "variable": {"name": "Setup", "guid": "gBoard", "offset": 0}},
                                    "1": {"value": 2, "variable": {"name": "Setup", "guid": "gBoard", "offset": 0}}}},
                     {"name": "B", "space": "gBoard", "phase": "DXE", "type": "UINT8", "storage": "hii",
                      "variable": {"name": "Setup", "guid": "gBoard", "offset": 4}, "value": 1},
                     {"name": "C", "space": "gBoard", "phase": "DXE", "type": "UINT8", "storage": "hii",
                      "variable": {"name": "Setup", "guid": "gBoard", "offset": 3}, "value": 1})"),
       "/tokens/2/variable/offset: bytes 3-3 of variable \"Setup\" overlap /tokens/0/skuValues/0/variable/offset "
       "(bytes 0-3) (token gBoard.C)"},
      {"VPD values of two tokens overlap",
       WithTokens(
           R"({"name": "A", "space": "gBoard", "phase": "DXE", "type": "UINT32", "storage": "vpd", "vpdOffset": 16, "value": 1},
                     {"name": "B", "space": "gBoard", "phase": "PEI", "type": "UINT16", "storage": "vpd", "vpdOffset": 18, "value": 1})"),
       "/tokens/1/vpdOffset: VPD bytes 0x12-0x13 overlap /tokens/0/vpdOffset (0x10-0x13) (token gBoard.B)"},
      {"VPD values of two SKUs overlap",
       token(
           R"("type": "UINT32", "storage": "vpd", "skuValues": {"0": {"value": 1, "vpdOffset": 4}, "1": {"value": 2, "vpdOffset": 2}})"),
       "/tokens/0/skuValues/1/vpdOffset: VPD bytes 0x2-0x5 overlap /tokens/0/skuValues/0/vpdOffset (0x4-0x7) (token "
       "gBoard.A)"},
      {"VPD value past 4 GiB", token(R"("type": "UINT32", "storage": "vpd", "vpdOffset": "0xFFFFFFFE", "value": 1)"),
       "/tokens/0/vpdOffset: VPD value at 0xFFFFFFFE of 4 bytes runs past 4 GiB (token gBoard.A)"},
  };
  for (const BadDescription &bad : cases) {
    SCOPED_TRACE(bad.what);
    try {
      ParseDescription(bad.text, "t.json");
      // Reached only when nothing was thrown. An exception of another type is not caught here and
      // fails the test as well.
      ADD_FAILURE() << "accepted";
    } catch (const DescriptionError &error) {
      // Exactly one error is required, so a follow-up error from the same cause fails the case.
      // The ASSERT also protects the index below, and it ends the whole test, not just this case.
      ASSERT_EQ(error.diagnostics().size(), 1u) << error.what();
      const DescriptionDiagnostic &d = error.diagnostics()[0];
      // Rebuilds the form used in the table. An empty pointer or token adds nothing, not even its
      // punctuation, so "the description must be a JSON object" stands alone.
      EXPECT_EQ(
          (d.pointer.empty() ? "" : d.pointer + ": ") + d.message + (d.token.empty() ? "" : " (token " + d.token + ")"),
          bad.error);
      EXPECT_NE(d.line, 0u);  // every error of meaning is placed in the text
    }
  }
}

TEST(ParseDescription, ReadsVersionOneOrNoVersionAndRefusesEveryOtherVersion) {
  struct Case {
    const char *version;  // the member's JSON text; nullptr: no member
    const char *refused;  // the one error, or nullptr when the description is read
  };
  // Only the JSON number 1, or no version member, is accepted. The string "1" and the number 1.0
  // are refused although they look alike, and the message repeats the value as it was written; an
  // object is shortened to {...}.
  const Case cases[] = {
      {"1", nullptr},
      {nullptr, nullptr},
      {"2", "/version: unsupported description version 2; this pcdb reads version 1"},
      {R"("1")", "/version: unsupported description version \"1\"; this pcdb reads version 1"},
      {"-1", "/version: unsupported description version -1; this pcdb reads version 1"},
      {"1.0", "/version: unsupported description version 1.0; this pcdb reads version 1"},
      {"{}", "/version: unsupported description version {...}; this pcdb reads version 1"},
  };
  const std::string token = R"({"name": "A", "space": "gBoard", "phase": "DXE", "type": "UINT8", "value": 1})";
  for (const Case &c : cases) {
    // One case has a null pointer for its version, which must not be turned into a string.
    SCOPED_TRACE(c.version ? c.version : "no version");
    std::string text = WithTokens(token);
    // Drops the opening brace of the text and puts a new one with the version in front of it.
    // {"version": and the space after it take 12 characters, so the value starts at column 13,
    // which is checked below.
    if (c.version) text = std::string(R"({"version": )") + c.version + ", " + text.substr(1);
    if (!c.refused) {
      // Version 1 and no version lead to the same result, the one token that the text holds.
      EXPECT_EQ(ParseDescription(text, "t.json").tokens.size(), 1u);
      continue;
    }
    // The refusal is the only error, although the rest of the text is wrong as well.
    text.insert(text.size() - 1, R"(, "skuz": 1)");
    // The unknown member "skuz" would be an error of its own. Getting just the version error shows
    // that the other rules are not applied to a text of another version.
    try {
      ParseDescription(text, "t.json");
      ADD_FAILURE() << "accepted";
    } catch (const DescriptionError &error) {
      ASSERT_EQ(error.diagnostics().size(), 1u) << error.what();
      EXPECT_EQ(error.pointer() + ": " + error.message(), c.refused);
      EXPECT_EQ(error.line(), 1u);
      EXPECT_EQ(error.column(), 13u);  // at the value
    }
  }
}

TEST(ParseDescription, ReportsSyntaxErrorsAtLineAndColumn) {
  struct Case {
    std::string text;
    size_t line, column;
    // The message is given only where the parser explains the mistake itself; the other cases
    // check no more than the place and the general words.
    std::string message = "syntax error";  // how the message starts
  };
  // Columns count from 1, and each case fixes what is blamed. In the second text the comma is at
  // 13 and the bracket at 14, so it is the comma. In the third, the hex number starts at 15. The
  // fourth text has 12 characters, and 13 is the place just after its end, where the closing brace
  // is missing.
  const Case cases[] = {
      {"{\n  \"skus\": [0],\n  \"tokens\": x\n}", 3, 13},
      {"{\n  \"skus\": [0,]\n}", 2, 13, "a comma after the last element: JSON allows none before ']'"},
      {"{\n  \"skus\": [0, 0x1F]\n}", 2, 15, "a hex number is a string in JSON: write \"0x1F\""},
      {"{\"skus\": [0]", 1, 13},
      {"{}\n\n   }", 3, 4},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text);
    try {
      ParseDescription(c.text, "t.json");
      ADD_FAILURE() << "accepted";
    } catch (const DescriptionError &error) {
      EXPECT_EQ(error.line(), c.line);
      EXPECT_EQ(error.column(), c.column);
      std::string prefix =
          "t.json:" + std::to_string(c.line) + ":" + std::to_string(c.column) + ": error: " + c.message;
      // Only the beginning is compared, because more text may follow the position and the message.
      EXPECT_THAT(error.what(), ::testing::StartsWith(prefix));
    }
  }
}

// Shapes that cost the reader more than their size: refused as they are read, with the place.
TEST(ParseDescription, RefusesNestingDeeperThanTheFormatAndTooManyTokensAsTheyAreRead) {
  struct Case {
    const char *what;
    std::string text;
    std::string refused;
  };
  // Ten thousand open brackets would be that many levels for a reader that recurses. The expected
  // pointer has eight zeros: the outer array is level 1, so eight steps down is level 9, the first
  // one refused.
  const std::string deep = std::string(10000, '[') + std::string(10000, ']');
  std::string manyTokens = R"({"tokens": [)";
  // Makes 131071 tokens, with indices 0 to 131070. The limit is 2 * 65535 = 131070 tokens, so the
  // last one, at index 131070, is the first too many.
  for (size_t i = 0; i < 2 * 65535 + 1; ++i) manyTokens += i == 0 ? "{}" : ",{}";
  manyTokens += "]}";
  // In the second case the root, tokens, the token, skuValues and the first array make five
  // levels, and four more steps reach level 9. The empty tokens of the third case lack the members
  // a token must have, yet the expected error is the count alone, so the refusal comes before
  // tokens are checked for meaning.
  const Case cases[] = {
      {"an array 10^4 deep", deep, "/0/0/0/0/0/0/0/0: nested deeper than a description can be (at most 8 levels)"},
      {"deep inside a token", R"({"tokens": [{"skuValues": {"0": [[[[[[[1]]]]]]]}}]})",
       "/tokens/0/skuValues/0/0/0/0/0: nested deeper than a description can be (at most 8 levels)"},
      {"one token more than both images hold", manyTokens,
       "/tokens/131070: too many tokens: a description holds at most 131070 (65535 per image)"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    try {
      ParseDescription(c.text, "t.json");
      ADD_FAILURE() << "accepted";
    } catch (const DescriptionError &error) {
      // One error only: reading stops at the refusal instead of going on to collect others.
      ASSERT_EQ(error.diagnostics().size(), 1u) << error.what();
      EXPECT_EQ(error.pointer() + ": " + error.message(), c.refused);
      EXPECT_EQ(error.line(), 1u);
    }
  }
}

TEST(ValueText, ParsesEachWrittenFormToItsBytes) {
  struct Case {
    std::string text;
    ValueType type;
    Bytes bytes;
  };
  // Numbers become little-endian bytes of the type's width, and spaces around them are ignored.
  // Strings gain a terminator, one byte or two, while byte lists get none. A BOOLEAN keeps any
  // byte value, so "2" stays 2 rather than becoming 1. In L"..." the text is UTF-8: U+20AC is the
  // single unit 0x20AC, and U+1F600 needs the surrogates 0xD83D and 0xDE00, stored as 3D D8 00 DE.
  const Case cases[] = {
      {"42", ValueType::Uint8, {42}},
      {" 0x2a ", ValueType::Uint16, {0x2A, 0}},
      {"0XFFFFFFFFFFFFFFFF", ValueType::Uint64, Bytes(8, 0xFF)},
      {"0x12345678", ValueType::Uint32, {0x78, 0x56, 0x34, 0x12}},
      {"TRUE", ValueType::Boolean, {1}},
      {"false", ValueType::Boolean, {0}},
      {"2", ValueType::Boolean, {2}},
      {"\"AB\"", ValueType::Pointer, {'A', 'B', 0}},
      {"\"a\\\"b\\\\\"", ValueType::Pointer, {'a', '"', 'b', '\\', 0}},
      {"L\"A\"", ValueType::Pointer, {'A', 0, 0, 0}},
      {"L\"\xE2\x82\xAC\"", ValueType::Pointer, {0xAC, 0x20, 0, 0}},
      {"L\"\xF0\x9F\x98\x80\"", ValueType::Pointer, {0x3D, 0xD8, 0x00, 0xDE, 0, 0}},
      {"{0x01, 2,0x03 }", ValueType::Pointer, {1, 2, 3}},
      {"{}", ValueType::Pointer, {}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(ParseValueText(c.text, c.type), c.bytes);
  }
}

TEST(ValueText, RefusesMalformedOrOversizedValuesWithAReason) {
  struct Case {
    std::string text;
    ValueType type;
    std::string message;
  };
  // The numbers are the first that do not fit: 256 for one byte and 2^64 for eight. The last two
  // cases tell apart a bare word, which gets advice on quoting for a description and for a command
  // line, and text with a stray quote inside, which gets the general list of forms.
  const Case cases[] = {
      {"256", ValueType::Uint8, "value 256 does not fit UINT8"},
      {"18446744073709551616", ValueType::Uint64, "value 18446744073709551616 does not fit UINT64"},
      {"0x", ValueType::Uint32, "a UINT32 value is a number"},
      {"yes", ValueType::Boolean, "a BOOLEAN value is true, false or a byte value"},
      {"\"abc", ValueType::Pointer, "string without its closing quote"},
      {"\"a\"b", ValueType::Pointer, "text after the closing quote of a string"},
      {"\"a\\x\"", ValueType::Pointer, "unknown escape \\x in a string (known: \\\\ \\\" \\n \\r \\t)"},
      {"{1, 2", ValueType::Pointer, "byte list without its closing brace"},
      {"{1,,2}", ValueType::Pointer, "malformed byte \"\" in a byte list"},
      {"abc", ValueType::Pointer,
       "a string keeps its quotes: \"\\\"abc\\\"\" in a description, '\"abc\"' on a command line (or a byte list "
       "{0x01, 0x02})"},
      {"a\"b", ValueType::Pointer,
       "a VOID* value is \"ascii\", L\"utf16\", a byte list {0x01, 0x02}, a GUID or an array UINT16 {1, 2} (UINT32, "
       "UINT64)"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text);
    // A value text on its own has no position in a document, so the reason arrives as
    // std::invalid_argument rather than as a DescriptionError with line and column.
    try {
      ParseValueText(c.text, c.type);
      ADD_FAILURE() << "accepted";
    } catch (const std::invalid_argument &error) {
      // The whole message is compared, since it is shown to the person who wrote the value.
      EXPECT_EQ(error.what(), c.message);
    }
  }
}

TEST(ValueText, FormatsBytesTheWayPeopleWriteThemAndParsesThemBack) {
  struct Case {
    Bytes bytes;
    ValueType type;
    std::string text;
  };
  // The table runs both ways, so a form belongs here only if it gives back the same bytes. Bytes
  // {0x2C, 0x01} are 0x012C, written "0x12C". A pointer value is written as a string only if it
  // ends in its terminator and holds a printable character: {'h', 'i'} lacks the first and {'\n',
  // 0} the second, and both stay byte lists. Line feeds, tabs and carriage returns inside such
  // text are written as escapes.
  const Case cases[] = {
      {{5}, ValueType::Uint8, "5"},
      {{0x2C, 0x01}, ValueType::Uint16, "0x12C"},
      {{1}, ValueType::Boolean, "true"},
      {{0}, ValueType::Boolean, "false"},
      {{2}, ValueType::Boolean, "2"},
      {{'h', 'i', 0}, ValueType::Pointer, "\"hi\""},
      {{'"', 0}, ValueType::Pointer, "\"\\\"\""},
      // An empty string is the byte it is.
      {{0}, ValueType::Pointer, "{0x00}"},
      {{'h', 0, 'i', 0, 0, 0}, ValueType::Pointer, "L\"hi\""},
      // Non-ASCII UTF-16 text reads back as UTF-8 inside L"...", surrogate pairs included.
      {{'G', 0, 'r', 0, 0xFC, 0, 0xDF, 0, 'e', 0, 0, 0}, ValueType::Pointer, "L\"Gr\u00fc\u00dfe\""},
      {{'x', 0, 0x3D, 0xD8, 0x00, 0xDE, 0, 0}, ValueType::Pointer, "L\"x\U0001F600\""},
      // Text needs a printable ASCII character: a binary table that happens to end in a zero
      // pair stays a byte list instead of turning into CJK text.
      {{0xAC, 0x20, 0, 0}, ValueType::Pointer, "{0xAC, 0x20, 0x00, 0x00}"},
      {{0x10, 0x20, 0x30, 0x40, 0, 0}, ValueType::Pointer, "{0x10, 0x20, 0x30, 0x40, 0x00, 0x00}"},
      {{'a', 0, 0x01, 0xE0, 0, 0}, ValueType::Pointer, "{0x61, 0x00, 0x01, 0xE0, 0x00, 0x00}"},  // private use
      {{0, 0}, ValueType::Pointer, "{0x00, 0x00}"},
      {{'h', 'i'}, ValueType::Pointer, "{0x68, 0x69}"},
      {{'a', 0, 'b', 0}, ValueType::Pointer, "{0x61, 0x00, 0x62, 0x00}"},
      {{'a', '\n', 0}, ValueType::Pointer, "\"a\\n\""},
      {{'t', '\t', 'x', '\r', 0}, ValueType::Pointer, "\"t\\tx\\r\""},
      {{'a', 0x01, 0}, ValueType::Pointer, "{0x61, 0x01, 0x00}"},
      {{'\n', 0}, ValueType::Pointer, "{0x0A, 0x00}"},
      {{'a', 0, '\t', 0, 0, 0}, ValueType::Pointer, "L\"a\\t\""},
      {{0x00, 0xD8, 0, 0}, ValueType::Pointer, "{0x00, 0xD8, 0x00, 0x00}"},  // a lone surrogate
      {{}, ValueType::Pointer, "{}"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(FormatValueText(c.bytes, c.type), c.text);
    // The way back matters as much as the look: a prettier text that lost a byte, such as a
    // missing terminator, would fail here.
    EXPECT_EQ(ParseValueText(c.text, c.type), c.bytes);
  }
}

// One reading decides for every command whether bytes are ASCII text, UTF-16 text or binary;
// the text is whatever the terminator leaves out of the zero padding.
TEST(ValueText, ReadsBytesAsAsciiOrUtf16TextOrBinary) {
  // length counts the bytes of the text with its terminator but without the padding after it: "hi"
  // followed by one zero is 3. For bytes that are not text it is 0.
  struct Case {
    const char *what;
    Bytes bytes;
    TextEncoding encoding;
    size_t length;
    std::string literal;
  };
  // Thirteen characters and three zeros, 16 bytes in all. Paired as UTF-16 they would read as
  // 0x4E53, 0x302D and so on, then 0x0030 and a zero unit, which is well-formed text too. ASCII
  // has to win here, or a serial number would turn into CJK characters.
  const Bytes serial = {'S', 'N', '-', '0', '0', '0', '0', '0', '0', '0', '0', '0', '0', 0, 0, 0};
  // Nonzero bytes after the first zero rule out ASCII, which is how {'h', 0, 'i', 0, 0, 0} becomes
  // UTF-16. When both readings work, ASCII is taken, except for one character that fills the value
  // exactly as UTF-16: {'A', 0, 0, 0} has length 4, but with two more zeros it is ASCII of length
  // 2.
  const Case cases[] = {
      {"ascii", {'h', 'i', 0}, TextEncoding::Ascii, 3, "\"hi\""},
      {"ascii padded to an even size reads as ascii, not paired into CJK", serial, TextEncoding::Ascii, 14,
       "\"SN-0000000000\""},
      {"ascii padded, odd length", {'a', 'b', 0, 0, 0}, TextEncoding::Ascii, 3, "\"ab\""},
      {"ascii of odd length whose UTF-16 pairing ends in a zero unit",
       {'a', 'b', 'c', 0, 0, 0},
       TextEncoding::Ascii,
       4,
       "\"abc\""},
      {"utf16", {'h', 0, 'i', 0, 0, 0}, TextEncoding::Utf16, 6, "L\"hi\""},
      {"utf16 padded", {'h', 0, 'i', 0, 0, 0, 0, 0}, TextEncoding::Utf16, 6, "L\"hi\""},
      {"utf16 padded to an odd length", {'h', 0, 'i', 0, 0, 0, 0}, TextEncoding::Utf16, 6, "L\"hi\""},
      {"non-ASCII utf16", {'x', 0, 0xFC, 0, 0, 0}, TextEncoding::Utf16, 6, "L\"x\u00fc\""},
      {"both: one character that fills the value as UTF-16", {'A', 0, 0, 0}, TextEncoding::Utf16, 4, "L\"A\""},
      {"both: one character with more padding reads as ascii", {'A', 0, 0, 0, 0, 0}, TextEncoding::Ascii, 2, "\"A\""},
      {"binary after the terminator", {'h', 'i', 0, 1}, TextEncoding::None, 0, ""},
      {"no terminator", {'h', 'i'}, TextEncoding::None, 0, ""},
      {"odd length, UTF-16 unit cut short", {'h', 0, 'i'}, TextEncoding::None, 0, ""},
      {"zeros", {0, 0, 0, 0}, TextEncoding::None, 0, ""},
      {"a MAC address", {0x02, 0x00, 0x00, 0x12, 0x34, 0x56}, TextEncoding::None, 0, ""},
      {"a control character", {'a', 0x01, 0}, TextEncoding::None, 0, ""},
      {"a lone line feed", {'\n', 0, 0}, TextEncoding::None, 0, ""},
      {"empty", {}, TextEncoding::None, 0, ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    // All three results are compared, because a right encoding with a wrong length would still cut
    // off or keep the wrong bytes.
    TextReading reading = ReadText(c.bytes);
    EXPECT_EQ(reading.encoding, c.encoding);
    EXPECT_EQ(reading.length, c.length);
    EXPECT_EQ(reading.literal, c.literal);
  }
}

// A description writes no padding after a string, except where the storage pads it: a VPD
// VOID* value reads `maxSize` bytes, and compile pads the text back to them.
TEST(ValueText, PaddedTextIsWrittenWhereTheStoragePadsIt) {
  const Bytes serial = {'S', 'N', '-', '0', '0', '0', '0', '0', '0', '0', '0', '0', '0', 0, 0, 0};
  Token token;
  token.type = ValueType::Pointer;
  // Equal to the length of the value, so the value fills the whole of the space reserved for it.
  token.maxSize = 16;
  token.storage = Storage::Data;
  // The literal "SN-0000000000" would parse to 14 bytes and lose the last two zeros. Data storage
  // does not put them back, so the value has to be written as a byte list.
  EXPECT_EQ(FormatTokenValueText(token, serial), ByteListText(serial));
  EXPECT_EQ(ParseValueText(FormatTokenValueText(token, serial), token.type), serial);
  token.storage = Storage::Vpd;
  // The same bytes under VPD storage: here the literal is enough, since compiling pads the 14
  // bytes to 16 again.
  EXPECT_EQ(FormatTokenValueText(token, serial), "\"SN-0000000000\"");
  // VPD storage does not force text. These six bytes do not read as a string, so they stay a byte
  // list.
  EXPECT_EQ(FormatTokenValueText(token, {0x02, 0x00, 0x00, 0x12, 0x34, 0x56}), "{0x02, 0x00, 0x00, 0x12, 0x34, 0x56}");
}

TEST(ValueText, PointerValuesMayBeGuidsAndArraysOfWiderNumbers) {
  struct Case {
    std::string text;
    Bytes bytes;
  };
  // A GUID is stored with its first three fields in little-endian order and its last eight bytes
  // as written, so 7f1c1e0a becomes 0A 1E 1C 7F while 9f55 stays 9F 55. Array elements are
  // little-endian at the width of their type, and nothing is added after them. The space before
  // the brace is optional.
  const Case cases[] = {
      {"7f1c1e0a-3b1e-4a8e-9f55-0c6d2b7a4e01",
       {0x0A, 0x1E, 0x1C, 0x7F, 0x1E, 0x3B, 0x8E, 0x4A, 0x9F, 0x55, 0x0C, 0x6D, 0x2B, 0x7A, 0x4E, 0x01}},
      {"UINT16 {1, 0x203}", {0x01, 0x00, 0x03, 0x02}},
      {"UINT32{0x11223344}", {0x44, 0x33, 0x22, 0x11}},
      {"UINT64 {0xFFFFFFFFFFFFFFFF, 2}", {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 2, 0, 0, 0, 0, 0, 0, 0}},
      {"UINT32 {}", {}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(ParseValueText(c.text, ValueType::Pointer), c.bytes);
  }
  // In order: an element too wide for 16 bits, an element that is no number, an array without
  // braces, a GUID cut short, and an element type that arrays do not offer. Only the type of the
  // exception is checked here, not its words.
  for (const char *bad : {"UINT16 {0x10000}", "UINT32 {x}", "UINT16 1, 2", "7f1c1e0a-3b1e-4a8e-9f55", "UINT8 {1}"}) {
    SCOPED_TRACE(bad);
    EXPECT_THROW(ParseValueText(bad, ValueType::Pointer), std::invalid_argument);
  }
}

TEST(WriteDescription, WritesADescriptionThatParsesBackToTheSameModel) {
  Database model = EveryFormModel();
  std::string text = WriteDescription(model);
  // Models are compared rather than texts, because the writer may choose another spelling than
  // kEveryForm uses, such as 16 for "0x10".
  EXPECT_EQ(ParseDescription(text, "written.json"), model) << text;
  // The version has to be the first member. The 17 characters are the brace, the line break, the
  // indent and the member with its comma.
  EXPECT_EQ(text.substr(0, 17), "{\n  \"version\": 1,") << text;
}

TEST(WriteDescription, RoundTripsGeneratedDatabases) {
  GeneratorOptions withoutNames;
  withoutNames.names = false;
  GeneratorOptions manySkus;
  // The ids are out of order and one is 2^63, which does not fit a signed 64-bit integer. A round
  // trip that sorted the ids or read them as signed numbers would not give the same model.
  manySkus.skuIds = {0, 3, 0x8000000000000000u, 7};
  manySkus.perSkuFraction = 0.6;
  // Forty seeds for each of three sets of options, 120 models in all. The trace gives the seed,
  // which is enough to generate the failing model again.
  for (const GeneratorOptions &options : {GeneratorOptions{}, withoutNames, manySkus}) {
    for (uint64_t seed = 1; seed <= 40; ++seed) {
      SCOPED_TRACE("seed " + std::to_string(seed));
      Database model = GenerateDatabase(seed, options);
      std::string text = WriteDescription(model);
      // Stops at the first difference, as the failure message prints the whole description.
      ASSERT_EQ(ParseDescription(text, "generated.json"), model) << text;
    }
  }
}

// Images made elsewhere can hold any bytes as names; a description can name none of them, so the
// writer refuses them in its own words (and never leaves invalid UTF-8 to the JSON library).
TEST(WriteDescription, RefusesNamesThatAreNotIdentifiers) {
  struct Case {
    const char *what;
    // Changes a good model in place. The parser would refuse such names in a text, so they have to
    // be put into the model directly.
    std::function<void(Database &)> damage;
    std::string message;
  };
  // The first case turns the "e" of "Revision" into byte 0xB3, and the message shows it escaped as
  // \xb3, which keeps the message itself readable as text. A token is located by its index, but a
  // space only by /spaces, since its name is the key that cannot be written.
  const Case cases[] = {
      {"a token name byte that is not UTF-8", [](Database &d) { d.tokens[0].name[1] = char(0xB3); },
       "/tokens/0: the token name \"R\\xb3vision\" is not an identifier ([A-Za-z_][A-Za-z0-9_-]*), so no "
       "description can name it"},
      {"a token name joined to the next string", [](Database &d) { d.tokens[0].name += "%Next"; },
       "/tokens/0: the token name \"Revision%Next\" is not an identifier ([A-Za-z_][A-Za-z0-9_-]*), so no "
       "description can name it"},
      {"a space name", [](Database &d) { d.spaces[0].name = "g Board"; },
       "/spaces: the space name \"g Board\" is not an identifier ([A-Za-z_][A-Za-z0-9_-]*), so no description "
       "can name it"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh model for each case, so that the damage from one does not reach the next.
    Database model = EveryFormModel();
    c.damage(model);
    try {
      WriteDescription(model);
      ADD_FAILURE() << "written";
    } catch (const std::invalid_argument &error) {
      // Matching the full message shows that the refusal is the writer's own and not an error
      // passed on from the JSON library.
      EXPECT_EQ(error.what(), c.message);
    }
  }
}

// Values in their own syntax, as text; external numbers, offsets and attributes as JSON numbers,
// as every document pcdb writes gives its integers.
TEST(WriteDescription, WritesValuesAndPlacesTheWayPeopleWriteThem) {
  std::string text = WriteDescription(EveryFormModel());
  // The same number is written differently by role. The value 0x2A is the string "0x2A", but
  // external number 0x10001 is 65537 and VPD offset 0x28 is 40. Small values such as 4 stay
  // decimal. A variable GUID that belongs to a space is written as the name of the space. The
  // fragments include the spacing after colons and commas, so they also fix the layout.
  for (const char *expected :
       {R"("value": "0x2A")", R"("externalNumber": 65537)", R"("skuValues": {"0": 4, "2": "0x10"})", R"("value": true)",
        R"("value": "L\"Board\"")", R"("vpdOffset": 16)", R"("value": "{0x02, 0x0A, 0xFF}")",
        R"("1": {"value": 1, "vpdOffset": 40})", R"("guid": "gConsole")", R"("offset": 16)", R"("attributes": 7)",
        R"("readOnly": true)"}) {
    EXPECT_THAT(text, ::testing::HasSubstr(expected));
  }
}

TEST(CompileDescription, ReportsTheProducersErrorsAtTheMemberThatWasWritten) {
  // A region of 0x20 bytes: the producer refuses VPD values that end past it.
  ProduceOptions options;
  // The bound is an option of the producer and not part of the description format, so these
  // offsets are valid when the text is only parsed.
  options.maxVpdRegionSize = 0x20;
  struct Case {
    std::string tokenMembers;
    std::string pointer;
  };
  // A UINT32 at 0x1E ends at 0x22, and one at 0x1F ends at 0x23, both past 0x20. In the second
  // case the value of SKU 0 ends at 4 and fits, so only SKU 2 may be blamed. In the third the
  // offset is written once for the token while the values are per SKU, and the pointer must lead
  // to that shared member, not into skuValues.
  const Case cases[] = {
      {R"("vpdOffset": "0x1E", "value": 1)", "/tokens/0/vpdOffset"},
      {R"("skuValues": {"0": {"value": 1, "vpdOffset": 0}, "2": {"value": 2, "vpdOffset": "0x1F"}})",
       "/tokens/0/skuValues/2/vpdOffset"},
      {R"("vpdOffset": "0x1F", "skuValues": {"0": 1})", "/tokens/0/vpdOffset"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.tokenMembers);
    std::string text =
        WithTokens(R"({"name": "A", "space": "gBoard", "phase": "DXE", "type": "UINT32", "storage": "vpd", )" +
                   c.tokenMembers + "}");
    // Shows that the error checked below comes from producing the images and not from parsing.
    EXPECT_NO_THROW(ParseDescription(text, "t.json"));
    try {
      CompileDescription(text, "t.json", options);
      ADD_FAILURE() << "compiled";
    } catch (const DescriptionError &error) {
      EXPECT_EQ(error.pointer(), c.pointer);
      EXPECT_EQ(error.line(), 1u);
      // Columns count from 1 and substr from 0, hence the - 1. In the second case the offset of
      // SKU 0 is a bare 0, so finding a quoted hex string here proves that the column belongs to
      // the right offset.
      EXPECT_EQ(text.substr(error.column() - 1, 3), "\"0x");  // the column of the offset's value
      EXPECT_THAT(error.what(),
                  ::testing::StartsWith("t.json:1:" + std::to_string(error.column()) + ": error: " + c.pointer + ": "));
      EXPECT_THAT(error.what(), ::testing::HasSubstr("(token gBoard.A)"));
    }
    // The same error for the parsed model, as WriteDescription would write it.
    Database model = ParseDescription(text, "t.json");
    try {
      // Now the steps are taken one at a time: the producer reports a ModelError, which knows the
      // model but no text, and DescribeModelError turns it into a pointer. That pointer has to
      // equal the one found through the text, or the two routes would blame different members.
      Produce(model, options);
      ADD_FAILURE() << "produced";
    } catch (const ModelError &error) {
      EXPECT_EQ(DescribeModelError(error, model, "m.json").pointer(), c.pointer);
    }
  }
}

}  // namespace
}  // namespace imagekit
