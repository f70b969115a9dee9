// ParseDescription: description text -> Database, with every rule of the format checked and each
// error reported at the member that breaks it.
#include "description_internal.h"
#include "description_json.h"
#include "description_sources.h"

#include <imagekit/description.h>
#include <imagekit/suggest.h>
#include <imagekit/text.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdio>
#include <map>
#include <set>
#include <tuple>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace imagekit {
namespace {

using description::IsIdentifier;
using description::Json;
using description::JsonProblem;
using description::LineAndColumn;
using description::LocateValues;
using description::ParseJson;
using description::PointerToken;

// The bound on maxSize and on a derived VOID* size. Both end up in a uint16_t, so testing against
// 0xFFFF first keeps the casts in ReadToken from losing bits.
constexpr uint64_t kMaximumPointerSize = 0xFFFF;
// A variable field's offset plus its size may be at most this sum, so a one-byte field fits at
// offset 65534 but not at 65535.
constexpr uint64_t kFieldSpan = 0xFFFF;

// A JSON number with a fraction or an exponent, where a value must be a whole number: 1.5 is
// none; 1e3 is one, written so that JSON reads it as a double.
std::string FloatReason(double value) {
  // With 17 significant digits a double is written precisely enough to tell it from its
  // neighbours. The longest such text, with sign and exponent, fits the 32 bytes.
  char text[32];
  std::snprintf(text, sizeof text, "%.17g", value);
  // The two range tests must come before the casts, since converting a double outside uint64_t's
  // range is undefined. 1e3 converts to 1000 and compares equal, so the message offers the
  // integer; 1.5 converts to 1, differs, and gets the plain refusal below.
  if (value >= 0 && value < 18446744073709551616.0 && value == double(uint64_t(value)))
    return std::string(text) + " is written with a point or an exponent: write the integer " +
           std::to_string(uint64_t(value)) + " (or a string, \"0x...\")";
  return std::string(text) + " is not an integer: a value is a whole number, 42 or \"0x2A\"";
}

std::string Join(std::initializer_list<const char *> names) {
  std::string out;
  for (const char *name : names) {
    if (!out.empty()) out += ", ";
    out += name;
  }
  return out;
}

// The key goes through PointerToken because a member name may hold characters that have a meaning
// in a JSON pointer. An index is digits alone and is appended as it is. LocateValues later
// resolves these pointers against the text, so they must be well formed.
std::string Pointer(const std::string &parent, std::string_view key) { return parent + "/" + PointerToken(key); }
std::string Pointer(const std::string &parent, size_t index) { return parent + "/" + std::to_string(index); }

// Where a value came from, for the checks across tokens.
struct PlacedValue {
  // An index into database.tokens, not into /tokens. Together with the index in the token's values
  // below, it orders places as the description does, which decides which of two clashing values is
  // blamed.
  size_t token;
  size_t value;
  // Offset and size are 64-bit so that their sum cannot wrap, even for a 32-bit VPD offset near
  // the top of its range.
  uint64_t offset;
  uint64_t size;
  std::string pointer;
};

// A variable field with the value it belongs to.
struct PlacedField {
  PlacedValue place;
  // Points into the database's own token values, so it holds only while database.tokens is left
  // unchanged.
  const VariableField *field;
};

// Turns the parsed JSON into a Database while collecting errors. Read runs each part inside Try; a
// broken rule calls Fail, which records the error and throws, and Try lets the reading go on with
// the next part. SKUs and spaces must be read before tokens, since tokens are checked against
// skuSet_ and spaceByName_, and the checks across tokens need all tokens read. The state is not
// cleared between calls, so one reader serves one Read.
class DescriptionReader {
 public:
  // With `sources`, the reader records where each model member came from; without, it keeps only
  // the places of its own later checks.
  explicit DescriptionReader(description::SourceMap *sources) : sources_(sources) {}

  // Reads what it can: each part that breaks a rule is reported and skipped, so that one reading
  // finds the errors of every token. errors() tells whether the database is whole.
  Database Read(const Json &root) {
    // Returned even when errors were found, and then it holds just the parts that passed. The
    // caller must look at errors() before using it.
    Database database;
    try {
      if (!Try([&] { ExpectObject(root, "", "the description must be a JSON object"); })) return database;
      // Another version's members may mean other things: nothing else of it is read.
      if (!Try([&] { ReadVersion(root); })) return database;
      // Kept in a Try of its own so that an unknown member is reported without stopping the known
      // ones from being read.
      Try([&] { AllowMembers(root, "", {"version", "skus", "activeSku", "names", "spaces", "tokens"}); });
      Try([&] { ReadSkus(root, database); });
      Try([&] {
        if (const Json *names = Member(root, "names")) database.names = Boolean(*names, "/names");
      });
      Try([&] { ReadSpaces(root, database); });
      // A description without tokens gives an empty token list and no error: the null pointer
      // keeps the loop below from running, as it does after a "tokens" that is not an array.
      const Json *tokens = Member(root, "tokens");
      if (tokens && !Try([&] {
            if (!tokens->is_array()) Fail("/tokens", "tokens must be an array");
          }))
        tokens = nullptr;
      for (size_t i = 0; tokens && i < tokens->size(); ++i) {
        currentToken_.clear();
        Try([&] {
          // When ReadToken throws, neither push_back runs, so database.tokens and
          // descriptionIndex_ stay parallel. If /tokens/1 of three tokens is refused, the database
          // holds two tokens and descriptionIndex_ is {0, 2}.
          database.tokens.push_back(ReadToken((*tokens)[i], i, database));
          descriptionIndex_.push_back(i);
        });
      }
      // Otherwise an error that belongs to no token would carry the name of the last one read.
      currentToken_.clear();
      CheckAcrossTokens(database);
    } catch (const Stop &) {
      // The limit was hit, so there may be more errors than were collected. ParseDescription
      // passes this on in the exception.
      stopped_ = true;
    }
    return database;
  }

  // Not const, because ParseDescription moves the diagnostics out of it.
  std::vector<DescriptionDiagnostic> &errors() { return errors_; }
  bool stopped() const { return stopped_; }

 private:
  // Thrown by Fail: the part being read is given up; the reading goes on with the next.
  struct Abort {};
  // Thrown once the error limit is reached: the reading ends.
  struct Stop {};

  // Runs one part and tells whether it was completed. Only Abort is caught: Stop passes through
  // any nesting of Try up to Read. A part that fails keeps the changes it made before the throw,
  // so parts check first and store afterwards where that matters.
  template <typename Part>
  bool Try(Part part) {
    try {
      part();
      return true;
    } catch (const Abort &) {
      return false;
    }
  }

  [[noreturn]] void Fail(const std::string &pointer, const std::string &message) const {
    // Line and column start at 0 and are filled in by ParseDescription, which has the text. The
    // error is stored before the limit is tested, so the one that reaches the limit is reported
    // too.
    errors_.push_back(DescriptionDiagnostic{0, 0, pointer, message, currentToken_});
    if (errors_.size() >= kDescriptionErrorLimit) throw Stop{};
    throw Abort{};
  }

  void Source(const std::string &model, const std::string &text) {
    // A later call for the same model pointer replaces the earlier entry.
    if (sources_) (*sources_)[model] = text;
  }

  // Tells an absent member, nullptr, from one that is present with the value null, which gives a
  // pointer and is then refused by the type checks of whoever reads it. The pointer refers into
  // the parsed document.
  static const Json *Member(const Json &object, const char *name) {
    auto it = object.find(name);
    return it == object.end() ? nullptr : &*it;
  }

  void ExpectObject(const Json &value, const std::string &pointer, const std::string &message) const {
    if (!value.is_object()) Fail(pointer, message);
  }

  void AllowMembers(const Json &object, const std::string &pointer, std::initializer_list<const char *> names) const {
    // Fail throws at the first unknown member, so one object gives at most one such error.
    for (auto it = object.begin(); it != object.end(); ++it) {
      bool known = std::any_of(names.begin(), names.end(), [&](const char *name) { return it.key() == name; });
      if (known) continue;
      std::string suggestion = DidYouMean(it.key(), std::vector<std::string>(names.begin(), names.end()));
      Fail(Pointer(pointer, it.key()),
           "unknown member " + Quoted(it.key()) +
               (suggestion.empty() ? " (expected one of: " + Join(names) + ")" : suggestion));
    }
  }

  const Json &Required(const Json &object, const std::string &pointer, const char *name) const {
    const Json *member = Member(object, name);
    // The enclosing object is blamed, since a member that is not there has no place in the text.
    if (!member) Fail(pointer, std::string("missing member \"") + name + "\"");
    return *member;
  }

  // A JSON number, or a string in decimal or 0x hex; `what` names it in messages.
  uint64_t Unsigned(const Json &value, const std::string &pointer, const char *what, uint64_t maximum) const {
    uint64_t number = 0;
    std::string written;
    // This test must come before is_number_integer, which nlohmann-json answers with true for
    // unsigned numbers as well. In the other order 5 would be reported as negative.
    if (value.is_number_unsigned()) {
      number = value.get<uint64_t>();
      written = std::to_string(number);
    } else if (value.is_number_integer()) {
      Fail(pointer, std::string(what) + " must not be negative");
    } else if (value.is_number_float()) {
      // nlohmann-json also reads an integer too large for 64 bits as a double, so
      // 18446744073709551616 arrives here just as 1.5 does, and the message covers both.
      Fail(pointer, std::string(what) + " must be an unsigned integer below 2^64");
    } else if (value.is_string()) {
      // Keeps the author's own spelling for the messages: a byte given as "0x100" is quoted that
      // way and not as 256.
      written = value.get<std::string>();
      NumberStatus status = ParseUnsigned(written, number);
      if (status == NumberStatus::Malformed)
        Fail(pointer, std::string(what) + " " + Quoted(written) + " is not a number");
      if (status == NumberStatus::TooLarge)
        Fail(pointer, std::string(what) + " " + written + " is above " + Hex(maximum));
    } else {
      Fail(pointer, std::string(what) + " must be a number");
    }
    // The common range test for numbers and strings. Callers cast the result to uint8_t, uint16_t
    // or uint32_t and rely on the maximum they passed to make that cast lossless.
    if (number > maximum) Fail(pointer, std::string(what) + " " + written + " is above " + Hex(maximum));
    return number;
  }

  bool Boolean(const Json &value, const std::string &pointer) const {
    if (!value.is_boolean()) Fail(pointer, "must be true or false");
    return value.get<bool>();
  }

  std::string String(const Json &value, const std::string &pointer, const char *what) const {
    if (!value.is_string()) Fail(pointer, std::string(what) + " must be a string");
    return value.get<std::string>();
  }

  std::string Identifier(const Json &value, const std::string &pointer, const char *what) const {
    std::string name = String(value, pointer, what);
    if (!IsIdentifier(name))
      Fail(pointer, std::string(what) + " " + Quoted(name) + " is not an identifier ([A-Za-z_][A-Za-z0-9_-]*)");
    return name;
  }

  void ReadVersion(const Json &root) const {
    const Json *version = Member(root, "version");
    // A description that gives no version is read as the current one. A given version must be an
    // unsigned JSON number: "1" in quotes or 1.0 does not pass.
    if (!version || (version->is_number_unsigned() && version->get<uint64_t>() == kDescriptionVersion)) return;
    // A scalar is shown as its JSON text; an object or array is shortened so that the message
    // cannot grow with its content.
    std::string written = version->is_object() ? "{...}" : version->is_array() ? "[...]" : version->dump();
    Fail("/version", "unsupported description version " + written + "; this pcdb reads version " +
                         std::to_string(kDescriptionVersion));
  }

  void ReadSkus(const Json &root, Database &database) {
    if (const Json *skus = Member(root, "skus")) {
      if (!skus->is_array() || skus->empty()) Fail("/skus", "skus must be a non-empty array of SKU ids");
      // The listed SKUs replace the ones the Database starts with; they are not added to them.
      database.skuIds.clear();
      for (size_t i = 0; i < skus->size(); ++i) {
        std::string pointer = Pointer("/skus", i);
        uint64_t id = Unsigned((*skus)[i], pointer, "SKU id", UINT64_MAX);
        // Compares numbers and not spellings, so 16 and "0x10" in one list are a duplicate.
        if (!skuSet_.insert(id).second) Fail(pointer, "SKU id " + std::to_string(id) + " is listed twice");
        database.skuIds.push_back(id);
        // The model calls the list skuIds while the description calls it skus, so the two pointers
        // differ in more than their index.
        Source(Pointer("/skuIds", i), pointer);
      }
      // Every per-SKU value falls back to SKU 0's, which skuValues must give and list here. The
      // tokens' SKU 0 values are then read as if it were listed: one error, not one per token.
      Try([&] {
        // The insertion stays in place although Fail throws right after it. For skus [1, 2] the
        // set becomes {0, 1, 2} while skuIds stays [1, 2]: one error is reported, and both the
        // default activeSku 0 and the tokens' SKU 0 values are accepted. The inner Try lets
        // activeSku still be read.
        if (skuSet_.insert(0).second)
          Fail("/skus", "skus must list SKU 0, the default SKU that per-SKU tokens fall back to");
      });
    }
    // Without a list only the default SKU exists, so skuValues may then name SKU 0 alone.
    if (!Member(root, "skus")) skuSet_ = {0};
    database.activeSku = 0;
    if (const Json *active = Member(root, "activeSku"))
      database.activeSku = Unsigned(*active, "/activeSku", "activeSku", UINT64_MAX);
    if (!skuSet_.count(database.activeSku))
      Fail(Member(root, "activeSku") ? "/activeSku" : "",
           "active SKU " + std::to_string(database.activeSku) + " is not listed in /skus");
    Source("/skuIds", "/skus");
    Source("/activeSku", "/activeSku");
  }

  void ReadSpaces(const Json &root, Database &database) {
    const Json *spaces = Member(root, "spaces");
    // Leaving out spaces is no error here, but a token must name a known space, so such a
    // description can hold no valid token.
    if (!spaces) return;
    ExpectObject(*spaces, "/spaces", "spaces must be an object of space names and GUIDs");
    for (auto it = spaces->begin(); it != spaces->end(); ++it) {
      // Each space on its own: one refused space leaves the others, and its tokens are not
      // refused a second time for naming it.
      if (!Try([&] { ReadSpace(it.key(), it.value(), database); })) refusedSpaces_.insert(it.key());
    }
    Source("/spaces", "/spaces");
  }

  // Makes every check before it stores anything, so a refused space leaves no trace in the two
  // maps or the database. Names need no duplicate test, because ParseJson refuses an object that
  // gives a member twice.
  void ReadSpace(const std::string &name, const Json &value, Database &database) {
    std::string pointer = Pointer("/spaces", name);
    if (!IsIdentifier(name))
      Fail(pointer, "space name " + Quoted(name) + " is not an identifier ([A-Za-z_][A-Za-z0-9_-]*)");
    std::string text = String(value, pointer, "a space's GUID");
    std::optional<Guid> guid = Guid::parse(text);
    if (!guid) Fail(pointer, "malformed GUID " + Quoted(text) + " (expected xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx)");
    // A GUID may belong to one space only. The map gives the index of the earlier space, so that
    // the message can name it.
    if (auto earlier = spaceByGuid_.find(*guid); earlier != spaceByGuid_.end())
      Fail(pointer, "GUID " + guid->str() + " is already the GUID of space " + database.spaces[earlier->second].name);
    // Both maps store the index that the push_back below will give the space, so they must be
    // filled before it runs.
    spaceByGuid_.emplace(*guid, database.spaces.size());
    spaceByName_.emplace(name, database.spaces.size());
    Source(Pointer("/spaces", database.spaces.size()), pointer);
    database.spaces.push_back(TokenSpace{name, *guid});
  }

  // A name of a space that /spaces refused: its error is reported already.
  void SkipIfRefusedSpace(const std::string &name) const {
    // Throws without recording an error: the enclosing Try gives up the token, and the user sees
    // just the error at /spaces. Callers must try this before they report a name as unknown.
    if (refusedSpaces_.count(name) != 0) throw Abort{};
  }

  // The pointer refers into database.spaces and would dangle if a space were added. Tokens are
  // read after all spaces, so it holds while a token is read.
  const TokenSpace *FindSpace(const Database &database, const std::string &name) const {
    auto it = spaceByName_.find(name);
    return it == spaceByName_.end() ? nullptr : &database.spaces[it->second];
  }

  std::vector<std::string> SpaceNames(const Database &database) const {
    std::vector<std::string> names;
    for (const TokenSpace &space : database.spaces) names.push_back(space.name);
    return names;
  }

  // The one of `all` that `nameOf` names `name` (the names WriteDescription writes); `known`
  // tells whether there was one.
  template <typename Enum, size_t N>
  static Enum ByName(const std::string &name, const Enum (&all)[N], const char *(*nameOf)(Enum), bool &known) {
    // The comparison is exact, upper and lower case included. When nothing matches, the first
    // entry is returned merely to have a value, so callers must test `known` before they use the
    // result.
    for (Enum value : all) {
      if (name == nameOf(value)) {
        known = true;
        return value;
      }
    }
    known = false;
    return all[0];
  }

  static ValueType ParseType(const std::string &name, bool &known) {
    // A type missing from this array is refused as unknown even if ValueTypeName has a name for
    // it, so a new type must be added here and in the messages of ReadToken.
    static constexpr ValueType types[] = {ValueType::Uint8,  ValueType::Uint16,  ValueType::Uint32,
                                          ValueType::Uint64, ValueType::Boolean, ValueType::Pointer};
    return ByName(name, types, ValueTypeName, known);
  }

  static Storage ParseStorage(const std::string &name, bool &known) {
    // As with the types, a storage kind is accepted only if it is listed here.
    static constexpr Storage kinds[] = {Storage::Data, Storage::String, Storage::Vpd, Storage::Hii, Storage::HiiString};
    return ByName(name, kinds, StorageName, known);
  }

  static bool IsHii(Storage storage) { return storage == Storage::Hii || storage == Storage::HiiString; }

  // The token's value size: the width, or its maximum size.
  static uint64_t ValueSize(const Token &token) {
    // For a VOID* token this is right only once maxSize is final, so ReadToken settles maxSize
    // before its check of variable fields.
    return token.type == ValueType::Pointer ? token.maxSize : ValueWidth(token.type);
  }

  std::vector<uint8_t> Value(const Json &value, const std::string &pointer, ValueType type) const {
    // ParseValueText reports bad text by throwing std::invalid_argument, which is turned into an
    // error at this value's pointer below. The Abort and Stop thrown by Fail are other types and
    // pass through that handler untouched.
    try {
      if (value.is_string()) return ParseValueText(value.get<std::string>(), type);
      if (value.is_boolean()) {
        if (type != ValueType::Boolean)
          Fail(pointer, std::string("a ") + ValueTypeName(type) + " value is not true or false");
        return {uint8_t(value.get<bool>() ? 1 : 0)};
      }
      if (value.is_number()) {
        if (type == ValueType::Pointer) return ParseValueText("", type);  // reports the VOID* forms
        // The same order matters as in Unsigned: nlohmann-json counts unsigned numbers as
        // integers, so they must be excluded before a number is called negative.
        if (value.is_number_integer() && !value.is_number_unsigned()) Fail(pointer, "a value must not be negative");
        if (value.is_number_float()) Fail(pointer, FloatReason(value.get<double>()));
        // Going through text makes the number 42 and the string "42" follow one path, with the
        // same width check for the type.
        return ParseValueText(std::to_string(value.get<uint64_t>()), type);
      }
      if (value.is_array()) {
        if (type != ValueType::Pointer)
          Fail(pointer, std::string("a byte list is not a ") + ValueTypeName(type) + " value");
        std::vector<uint8_t> bytes;
        // Each byte has a pointer of its own, so a bad fourth element is blamed at ".../3".
        // Elements may be strings: [1, "0x2A"] gives the bytes 01 2A. An empty list gives no
        // bytes, and ReadToken then requires a maxSize.
        for (size_t i = 0; i < value.size(); ++i)
          bytes.push_back(uint8_t(Unsigned(value[i], Pointer(pointer, i), "a byte", 0xFF)));
        return bytes;
      }
    } catch (const std::invalid_argument &error) {
      Fail(pointer, error.what());
    }
    // Reached by null and by an object.
    Fail(pointer, "a value is a number, true or false, a string or a byte list");
  }

  // Builds the whole field or throws. The database serves only to resolve a space name given as
  // the GUID, so the spaces must have been read.
  VariableField ReadVariable(const Json &value, const std::string &pointer, const Database &database) const {
    ExpectObject(value, pointer, "variable must be an object");
    AllowMembers(value, pointer, {"name", "guid", "offset", "attributes", "readOnly"});
    VariableField field;
    std::string namePointer = Pointer(pointer, "name");
    std::string name = String(Required(value, pointer, "name"), namePointer, "a variable name");
    if (name.empty()) Fail(namePointer, "a variable name must not be empty");
    if (name.find('\0') != std::string::npos) Fail(namePointer, "a variable name must not hold NUL");
    if (!Utf8ToUtf16(name, field.name)) Fail(namePointer, "a variable name must be well-formed UTF-8");
    std::string guidPointer = Pointer(pointer, "guid");
    std::string guidText = String(Required(value, pointer, "guid"), guidPointer, "a variable GUID");
    // Space names are tried before GUIDs, so a text that could be either stands for the space.
    // Naming the space spares repeating its GUID.
    if (const TokenSpace *space = FindSpace(database, guidText)) {
      field.vendorGuid = space->guid;
    } else if (std::optional<Guid> guid = Guid::parse(guidText)) {
      field.vendorGuid = *guid;
    } else {
      SkipIfRefusedSpace(guidText);
      Fail(guidPointer,
           "\"" + guidText + "\" is neither a space name nor a GUID" + DidYouMean(guidText, SpaceNames(database)));
    }
    field.fieldOffset =
        uint16_t(Unsigned(Required(value, pointer, "offset"), Pointer(pointer, "offset"), "offset", 0xFFFF));
    if (const Json *attributes = Member(value, "attributes")) {
      const std::string attributesPointer = Pointer(pointer, "attributes");
      // The 32-bit maximum makes the cast lossless. If the member is absent, neither the
      // assignment nor the check runs and the field keeps its initial attributes.
      field.attributes = uint32_t(Unsigned(*attributes, attributesPointer, "attributes", 0xFFFFFFFF));
      if (!IsConfigurationVariableAttributes(field.attributes))
        Fail(attributesPointer, "attributes " + LowerHex(field.attributes) +
                                    " are not a configuration variable's: give 0x3 (non-volatile, boot-service "
                                    "access), 0x7 (and runtime access), or none to keep the variable's own");
    }
    if (const Json *readOnly = Member(value, "readOnly"))
      field.readOnly = Boolean(*readOnly, Pointer(pointer, "readOnly"));
    return field;
  }

  // What a token says once for all of its values: the VPD offset or the variable.
  struct Placement {
    // Each setting is kept with the pointer of the member that gave it. A SKU's value may inherit
    // the token's setting, and an error must then be placed at the token's member and not at the
    // SKU's entry.
    std::optional<uint32_t> vpdOffset;
    std::string vpdPointer;
    std::optional<VariableField> variable;
    std::string variablePointer;
  };

  Placement ReadPlacement(const Json &object, const std::string &pointer, const Token &token, const Database &database,
                          const Placement *fallback) const {
    Placement placement;
    // Starts from the token's settings, and a member in the SKU's entry replaces them. With
    // vpdOffset 0x100 on the token and 0x200 in one entry, that SKU uses 0x200 and the others
    // 0x100. A variable is replaced as a whole: an entry that gives one must repeat its name, guid
    // and offset.
    if (fallback) placement = *fallback;
    if (const Json *offset = Member(object, "vpdOffset")) {
      placement.vpdPointer = Pointer(pointer, "vpdOffset");
      // The storage is tested before the number is parsed, so a misplaced vpdOffset is reported as
      // misplaced whatever it holds.
      if (token.storage != Storage::Vpd) Fail(placement.vpdPointer, "vpdOffset is only for vpd storage");
      placement.vpdOffset = uint32_t(Unsigned(*offset, placement.vpdPointer, "vpdOffset", 0xFFFFFFFF));
    }
    if (const Json *variable = Member(object, "variable")) {
      placement.variablePointer = Pointer(pointer, "variable");
      if (!IsHii(token.storage)) Fail(placement.variablePointer, "variable is only for hii and hii-string storage");
      placement.variable = ReadVariable(*variable, placement.variablePointer, database);
    }
    return placement;
  }

  // One value with its placement. `tokenPointer` is blamed for a missing placement;
  // `modelPointer` is the value's pointer in the model.
  SkuValue PlaceValue(uint64_t skuId, std::vector<uint8_t> bytes, const Placement &placement, const Token &token,
                      const std::string &tokenPointer, const std::string &modelPointer) {
    SkuValue value;
    value.skuId = skuId;
    value.bytes = std::move(bytes);
    if (token.storage == Storage::Vpd) {
      // Must precede the dereference below, since ReadPlacement leaves the optional empty when
      // neither the entry nor the token gives an offset.
      if (!placement.vpdOffset) Fail(tokenPointer, "vpd storage needs a vpdOffset");
      value.vpdOffset = *placement.vpdOffset;
      Source(modelPointer + "/vpdOffset", placement.vpdPointer);
      // Recorded even without sources_, because the overlap checks in CheckAcrossTokens look the
      // pointer up by this key.
      valuePlaces_[modelPointer + "/vpdOffset"] = placement.vpdPointer;
    }
    if (IsHii(token.storage)) {
      if (!placement.variable)
        Fail(tokenPointer, std::string(StorageName(token.storage)) + " storage needs a variable");
      value.variable = *placement.variable;
      valuePlaces_[modelPointer + "/variable"] = placement.variablePointer;
      // Source tests sources_ itself; testing it here as well avoids building a dozen strings per
      // value when nobody wants them.
      if (sources_) {
        Source(modelPointer + "/variable", placement.variablePointer);
        Source(modelPointer + "/variable/name", placement.variablePointer + "/name");
        Source(modelPointer + "/variable/vendorGuid", placement.variablePointer + "/guid");
        Source(modelPointer + "/variable/fieldOffset", placement.variablePointer + "/offset");
        Source(modelPointer + "/variable/attributes", placement.variablePointer + "/attributes");
        Source(modelPointer + "/variable/readOnly", placement.variablePointer + "/readOnly");
      }
    }
    return value;
  }

  // Reads one token and throws at its first error, so a token contributes one error here. The
  // order follows what depends on what: type before storage and maxSize, storage before the
  // placement, and type before the values. The longest value can then settle maxSize, and the
  // variable check needs that size.
  Token ReadToken(const Json &object, size_t index, const Database &database) {
    std::string pointer = Pointer("/tokens", index);
    // Model and description pointers agree as long as no earlier token was refused. A refusal
    // means an error, and then ParseDescription throws instead of returning the database.
    // CheckAcrossTokens builds the same keys for valuePlaces_ through descriptionIndex_.
    std::string model = pointer;
    ExpectObject(object, pointer, "a token must be an object");
    // Messages name the token from the start, where its name and space are well formed.
    const Json *givenName = Member(object, "name");
    const Json *givenSpace = Member(object, "space");
    // The is_string tests guard get_ref, which throws for a value of another type. Faulty names
    // are left for the full checks below to report.
    if (givenName && givenSpace && givenName->is_string() && givenSpace->is_string() &&
        IsIdentifier(givenName->get_ref<const std::string &>()) &&
        IsIdentifier(givenSpace->get_ref<const std::string &>()))
      currentToken_ = givenSpace->get<std::string>() + "." + givenName->get<std::string>();
    AllowMembers(object, pointer,
                 {"name", "space", "phase", "externalNumber", "type", "maxSize", "storage", "vpdOffset", "variable",
                  "value", "skuValues"});
    Source(model, pointer);
    Token token;
    token.name = Identifier(Required(object, pointer, "name"), Pointer(pointer, "name"), "a token name");
    std::string spacePointer = Pointer(pointer, "space");
    token.space = String(Required(object, pointer, "space"), spacePointer, "space");
    // Comes before the error below, so a token in a refused space is dropped silently and its
    // author sees just the fault in /spaces.
    if (!FindSpace(database, token.space)) SkipIfRefusedSpace(token.space);
    if (!FindSpace(database, token.space))
      Fail(spacePointer, "unknown space " + Quoted(token.space) + DidYouMean(token.space, SpaceNames(database)));

    std::string phasePointer = Pointer(pointer, "phase");
    std::string phase = String(Required(object, pointer, "phase"), phasePointer, "phase");
    if (phase != "PEI" && phase != "DXE")
      Fail(phasePointer, "phase must be \"PEI\" or \"DXE\"" + DidYouMean(phase, {"PEI", "DXE"}));
    // The check above leaves two possible texts, so whatever is not PEI is DXE here.
    token.phase = phase == "PEI" ? Phase::Pei : Phase::Dxe;

    if (const Json *number = Member(object, "externalNumber"))
      token.externalNumber =
          uint32_t(Unsigned(*number, Pointer(pointer, "externalNumber"), "externalNumber", 0xFFFFFFFF));

    std::string typePointer = Pointer(pointer, "type");
    std::string typeName = String(Required(object, pointer, "type"), typePointer, "type");
    bool known = false;
    token.type = ParseType(typeName, known);
    if (!known) {
      std::string suggestion = DidYouMean(typeName, {"UINT8", "UINT16", "UINT32", "UINT64", "BOOLEAN", "VOID*"});
      Fail(typePointer,
           "unknown type " + Quoted(typeName) +
               (suggestion.empty() ? " (expected UINT8, UINT16, UINT32, UINT64, BOOLEAN or VOID*)" : suggestion));
    }

    std::string storagePointer = Pointer(pointer, "storage");
    // Without this member the token keeps the storage it was constructed with, and the checks
    // below apply to that one.
    if (const Json *storage = Member(object, "storage")) {
      std::string name = String(*storage, storagePointer, "storage");
      token.storage = ParseStorage(name, known);
      if (!known) {
        std::string suggestion = DidYouMean(name, {"data", "string", "vpd", "hii", "hii-string"});
        Fail(storagePointer,
             "unknown storage " + Quoted(name) +
                 (suggestion.empty() ? " (expected data, string, vpd, hii or hii-string)" : suggestion));
      }
    }
    if (token.storage == Storage::String && token.type != ValueType::Pointer)
      Fail(storagePointer, "string storage holds VOID* tokens only");

    std::string maxSizePointer = Pointer(pointer, "maxSize");
    const Json *maxSize = Member(object, "maxSize");
    if (maxSize && token.type != ValueType::Pointer) Fail(maxSizePointer, "maxSize is only for VOID* tokens");
    if (maxSize) {
      // Bounded by kMaximumPointerSize, so the cast keeps the value. Zero is refused next, which
      // leaves 1 to 65535.
      token.maxSize = uint16_t(Unsigned(*maxSize, maxSizePointer, "maxSize", kMaximumPointerSize));
      if (token.maxSize == 0) Fail(maxSizePointer, "maxSize must be at least 1");
    }

    // Must follow the storage, which decides whether vpdOffset or variable is allowed. These are
    // the settings that all values of the token start from.
    Placement shared = ReadPlacement(object, pointer, token, database, nullptr);
    const Json *value = Member(object, "value");
    const Json *skuValues = Member(object, "skuValues");
    if (value && skuValues) Fail(Pointer(pointer, "skuValues"), "a token has either value or skuValues, not both");
    if (!value && !skuValues) Fail(pointer, "missing member \"value\" (or \"skuValues\")");

    // The pointer of the member that gives each value, in the token's SKU order.
    std::vector<std::string> valuePointers;
    if (value) {
      std::string valuePointer = Pointer(pointer, "value");
      // A plain value is stored as the one value of SKU 0. If its placement is missing, the token
      // itself is blamed, as the value has no entry of its own.
      token.values.push_back(
          PlaceValue(0, Value(*value, valuePointer, token.type), shared, token, pointer, model + "/values/0"));
      valuePointers.push_back(valuePointer);
    } else {
      token.perSku = true;
      std::string listPointer = Pointer(pointer, "skuValues");
      Source(model + "/perSku", listPointer);
      ExpectObject(*skuValues, listPointer, "skuValues must be an object of SKU ids and values");
      if (skuValues->empty()) Fail(listPointer, "skuValues must give at least one value");
      // ParseJson already refuses the same key twice, but "1" and "0x1" are different keys for one
      // SKU. This set compares the parsed ids and catches that.
      std::unordered_set<uint64_t> given;
      for (auto it = skuValues->begin(); it != skuValues->end(); ++it) {
        std::string entryPointer = Pointer(listPointer, it.key());
        uint64_t id = 0;
        if (ParseUnsigned(it.key(), id) != NumberStatus::Ok)
          Fail(entryPointer, "SKU id " + Quoted(it.key()) + " is not a number");
        if (!skuSet_.count(id)) Fail(entryPointer, "SKU " + std::to_string(id) + " is not listed in /skus");
        if (!given.insert(id).second) Fail(entryPointer, "SKU " + std::to_string(id) + " has a value already");
        // The size before the push_back is the index the new value will get. Values keep the order
        // of the description, since ordered_json iterates in insertion order.
        std::string modelPointer = model + "/values/" + std::to_string(token.values.size());
        Placement placement = shared;
        const Json *entryValue = &it.value();
        std::string valuePointer = entryPointer;
        // An entry is either the bare value or an object that wraps it with a placement of its
        // own. The two cannot be confused, because Value accepts no object.
        if (it.value().is_object()) {
          AllowMembers(it.value(), entryPointer, {"value", "vpdOffset", "variable"});
          placement = ReadPlacement(it.value(), entryPointer, token, database, &shared);
          entryValue = &Required(it.value(), entryPointer, "value");
          valuePointer = Pointer(entryPointer, "value");
        }
        Source(modelPointer, entryPointer);
        token.values.push_back(
            PlaceValue(id, Value(*entryValue, valuePointer, token.type), placement, token, entryPointer, modelPointer));
        // Must stay parallel to token.values: the size checks below use the index of a value to
        // find the member to blame.
        valuePointers.push_back(valuePointer);
      }
      bool hasDefault =
          std::any_of(token.values.begin(), token.values.end(), [](const SkuValue &v) { return v.skuId == 0; });
      if (!hasDefault) Fail(listPointer, "skuValues must give a value for SKU 0, the one every SKU falls back to");
    }

    if (token.type == ValueType::Pointer) {
      size_t largest = 0;
      // Without a maxSize the longest value sets it: values of 3 and 10 bytes give 10. A length of
      // 65536 has to be refused before the cast, which would turn it into 0.
      for (const SkuValue &v : token.values) largest = std::max(largest, v.bytes.size());
      if (!maxSize) {
        if (largest > kMaximumPointerSize)
          Fail(valuePointers.front(),
               "value of " + std::to_string(largest) + " bytes is longer than 65535, the largest VOID* size");
        if (largest == 0) Fail(valuePointers.front(), "an empty value needs a maxSize of at least 1");
        token.maxSize = uint16_t(largest);
      }
      for (size_t i = 0; i < token.values.size(); ++i) {
        // Can fail only for a maxSize that was given, since a derived one is the longest length.
        // The comparison comes before the VPD padding: with maxSize 8, a 3-byte value passes and
        // then gets 5 zero bytes.
        if (token.values[i].bytes.size() > token.maxSize)
          Fail(valuePointers[i], "value of " + std::to_string(token.values[i].bytes.size()) +
                                     " bytes is longer than maxSize " + std::to_string(token.maxSize));
        // A VPD value has no current size of its own: the driver reads maxSize bytes of the region.
        if (token.storage == Storage::Vpd) token.values[i].bytes.resize(token.maxSize, 0);
      }
    }
    for (size_t i = 0; sources_ && i < token.values.size(); ++i) {
      std::string modelPointer = model + "/values/" + std::to_string(i);
      Source(modelPointer + "/bytes", valuePointers[i]);
      // For skuValues the loop above has already recorded the whole entry as the source of the
      // value. A plain value has no entry, so the member itself stands for it.
      if (!token.perSku) Source(modelPointer, valuePointers[i]);
    }

    // The variable must hold the whole field: its offsets and sizes are 16-bit.
    if (IsHii(token.storage)) {
      for (size_t i = 0; i < token.values.size(); ++i) {
        const VariableField &field = token.values[i].variable;
        // ValueSize is 64-bit, so the sum cannot wrap. A UINT64 at offset 65530 reaches 65538 and
        // is refused, while a UINT32 there reaches 65534 and passes.
        if (field.fieldOffset + ValueSize(token) > kFieldSpan) {
          // Taken from the place recorded by PlaceValue, which may be the token's shared variable
          // or the one in the SKU's entry.
          std::string variablePointer = valuePlaces_[model + "/values/" + std::to_string(i) + "/variable"];
          Fail(variablePointer + "/offset", "field offset " + std::to_string(field.fieldOffset) + " + size " +
                                                std::to_string(ValueSize(token)) + " is past 65535");
        }
      }
    }

    if (sources_) {
      Source(model + "/name", Pointer(pointer, "name"));
      Source(model + "/space", spacePointer);
      Source(model + "/phase", phasePointer);
      Source(model + "/externalNumber", Pointer(pointer, "externalNumber"));
      Source(model + "/type", typePointer);
      Source(model + "/storage", storagePointer);
      // A maxSize that was not written has no member of its own, so the type is named as its
      // source.
      Source(model + "/maxSize", maxSize ? maxSizePointer : typePointer);
    }
    return token;
  }

  // The errors that only the tokens together show, each blamed on the later token of the two.
  void CheckAcrossTokens(const Database &database) {
    // The limits of token counts and image sizes are the producer's to report.
    const std::vector<Token> &tokens = database.tokens;
    // Maps a name to the first token that has it. emplace leaves an existing entry alone, so a
    // third duplicate is reported against the first token and not against the second.
    std::map<std::pair<std::string, std::string>, size_t> names;
    // The driver looks a (space, external number) pair up in the PEI image first: a DXE token
    // with a PEI token's pair could never be reached, so a pair is unique across both phases.
    std::map<std::pair<std::string, uint32_t>, size_t> pairs;
    std::vector<PlacedValue> vpd;
    std::vector<PlacedField> fields;
    for (size_t i = 0; i < tokens.size(); ++i) {
      const Token &token = tokens[i];
      // Messages and valuePlaces_ count tokens as the description does, while `i` counts the ones
      // that were read. The two differ once a token has been refused.
      const std::string index = std::to_string(descriptionIndex_[i]);
      std::string pointer = "/tokens/" + index;
      Blame(database, i);
      Try([&] {
        auto [named, newName] = names.emplace(std::make_pair(token.space, token.name), i);
        if (!newName)
          Fail(Pointer(pointer, "name"), "token " + token.space + "." + token.name + " is already /tokens/" +
                                             std::to_string(descriptionIndex_[named->second]));
      });
      Try([&] {
        // Tokens without an external number cannot clash. The return leaves just this lambda, and
        // the checks of the token's values still run.
        if (!token.externalNumber) return;
        auto [paired, newPair] = pairs.emplace(std::make_pair(token.space, *token.externalNumber), i);
        if (newPair) return;
        const Token &first = tokens[paired->second];
        std::string why = first.phase == token.phase ? std::string(" in the ") + PhaseName(token.phase) + " image"
                                                     : " in the PEI image, which lookups reach first";
        Fail(Pointer(pointer, "externalNumber"), "external number " + Hex(*token.externalNumber) + " of space " +
                                                     token.space + " is already /tokens/" +
                                                     std::to_string(descriptionIndex_[paired->second]) + why);
      });
      for (size_t k = 0; k < token.values.size(); ++k) {
        const std::string value = "/tokens/" + index + "/values/" + std::to_string(k);
        if (IsHii(token.storage)) {
          const VariableField &field = token.values[k].variable;
          // Collected first and compared after the loop, because an overlap shows only once the
          // fields of all tokens are sorted together.
          fields.push_back(PlacedField{
              {i, k, field.fieldOffset, ValueSize(token), valuePlaces_[value + "/variable"] + "/offset"}, &field});
        }
        if (token.storage != Storage::Vpd) continue;
        std::string where = valuePlaces_[value + "/vpdOffset"];
        uint64_t size = ValueSize(token);
        uint64_t offset = token.values[k].vpdOffset;
        Try([&] {
          // The end may touch 4 GiB but not pass it: 4 bytes at 0xFFFFFFFC fit, 8 bytes there do
          // not. A value that fails is left out of the overlap check below.
          if (offset + size > (uint64_t(1) << 32))
            Fail(where, "VPD value at " + Hex(offset) + " of " + std::to_string(size) + " bytes runs past 4 GiB");
          if (size) vpd.push_back(PlacedValue{i, k, offset, size, where});
        });
      }
    }
    // Once sorted by offset, comparing neighbours is enough to find whether anything overlaps: if
    // a value reaches into some later one, it also reaches into the one right after it. Values of
    // one token are compared with each other too, unlike in CheckVariableFields.
    std::stable_sort(vpd.begin(), vpd.end(),
                     [](const PlacedValue &a, const PlacedValue &b) { return a.offset < b.offset; });
    for (size_t k = 1; k < vpd.size(); ++k) {
      const PlacedValue &before = vpd[k - 1];
      const PlacedValue &after = vpd[k];
      // The end is exclusive, so values that merely touch pass: 4 bytes at 0x10 end at 0x14, where
      // the next may start.
      if (after.offset >= before.offset + before.size) continue;
      // Blame the one that comes later in the description.
      bool afterIsLater = std::make_pair(after.token, after.value) > std::make_pair(before.token, before.value);
      const PlacedValue &blamed = afterIsLater ? after : before;
      const PlacedValue &other = afterIsLater ? before : after;
      Blame(database, blamed.token);
      Try([&] {
        // The message gives inclusive ends, such as 0x10-0x13 for 4 bytes. Subtracting 1 cannot
        // wrap, because values of size 0 were never added to the list.
        Fail(blamed.pointer, "VPD bytes " + Hex(blamed.offset) + "-" + Hex(blamed.offset + blamed.size - 1) +
                                 " overlap " + other.pointer + " (" + Hex(other.offset) + "-" +
                                 Hex(other.offset + other.size - 1) + ")");
      });
    }
    CheckVariableFields(database, fields);
    currentToken_.clear();
  }

  void Blame(const Database &database, size_t token) {
    currentToken_ = database.tokens[token].space + "." + database.tokens[token].name;
  }

  // Two tokens whose fields share bytes of one variable would change each other's value on every
  // write. The values of one token (one per SKU) may share a field: only one SKU is active.
  void CheckVariableFields(const Database &database, std::vector<PlacedField> &fields) {
    // Two fields are in the same variable when GUID and name both match; attributes and readOnly
    // play no part. std::tie holds references, so comparing copies no names.
    auto key = [](const PlacedField &f) { return std::tie(f.field->vendorGuid, f.field->name); };
    // Brings the fields of one variable together, ordered by offset. The scan below relies on
    // both: on the groups to know when to start afresh, and on the offsets to need only the ends
    // of earlier fields.
    std::stable_sort(fields.begin(), fields.end(), [&](const PlacedField &a, const PlacedField &b) {
      if (key(a) != key(b)) return key(a) < key(b);
      return a.place.offset < b.place.offset;
    });
    // The furthest-reaching field so far, and the furthest of any other token, in one variable.
    const PlacedField *furthest = nullptr;
    // A second candidate is needed because the furthest field may belong to the current token.
    // Take A at bytes 0-3, then B at 2-9, then another SKU's value of B at 3: B's own field
    // reaches furthest, and only this pointer still shows the clash with A.
    const PlacedField *furthestOther = nullptr;
    for (size_t k = 0; k < fields.size(); ++k) {
      const PlacedField &field = fields[k];
      // A new variable starts here, and fields of the previous one must not count as rivals.
      if (k > 0 && key(fields[k - 1]) != key(field)) furthest = furthestOther = nullptr;
      // Picks the furthest-reaching earlier field of a token other than this one, or null if there
      // is none.
      const PlacedField *rival = furthest && furthest->place.token != field.place.token ? furthest : furthestOther;
      // Earlier fields start at or before this one, so the two share bytes exactly when the rival
      // ends after this field's start.
      if (rival && field.place.offset < rival->place.offset + rival->place.size) {
        bool later = std::make_pair(field.place.token, field.place.value) >
                     std::make_pair(rival->place.token, rival->place.value);
        const PlacedValue &blamed = later ? field.place : rival->place;
        const PlacedValue &other = later ? rival->place : field.place;
        std::string variable;
        Utf16ToUtf8(field.field->name, variable, LoneSurrogates::Replace);
        Blame(database, blamed.token);
        Try([&] {
          Fail(blamed.pointer,
               "bytes " + std::to_string(blamed.offset) + "-" + std::to_string(blamed.offset + blamed.size - 1) +
                   " of variable " + Quoted(variable) + " overlap " + other.pointer + " (bytes " +
                   std::to_string(other.offset) + "-" + std::to_string(other.offset + other.size - 1) + ")");
        });
      }
      auto end = [](const PlacedField *f) { return f->place.offset + f->place.size; };
      if (!furthest || end(&field) > end(furthest)) {
        // The old furthest field becomes the runner-up only if another token takes the lead. When
        // the same token extends its own reach, the runner-up stays, so the two pointers never
        // name the same token.
        if (furthest && furthest->place.token != field.place.token) furthestOther = furthest;
        furthest = &field;
      } else if (field.place.token != furthest->place.token && (!furthestOther || end(&field) > end(furthestOther))) {
        furthestOther = &field;
      }
    }
  }

  // Not owned and may be null. When given, it must outlive the reader.
  description::SourceMap *sources_;
  // Model pointer of a VPD value's "/vpdOffset" or an HII value's "/variable" -> the description
  // member it was read from: the checks across tokens blame those members.
  std::unordered_map<std::string, std::string> valuePlaces_;
  // Mutable because Fail and the helpers that call it are const.
  mutable std::vector<DescriptionDiagnostic> errors_;
  bool stopped_ = false;
  std::string currentToken_;              // the token being read, for messages
  std::vector<size_t> descriptionIndex_;  // per model token: its index in /tokens
  // The SKU ids that tokens may use. It always holds 0 after a list that was read through, even if
  // the list itself lacks it.
  std::unordered_set<uint64_t> skuSet_;
  // Indexes and not pointers, since database.spaces may move its elements while it grows.
  std::map<std::string, size_t> spaceByName_;
  std::set<std::string> refusedSpaces_;  // names whose /spaces member was refused
  std::map<Guid, size_t> spaceByGuid_;
};

}  // namespace

namespace description {

void Locate(std::string_view text, DescriptionDiagnostic &diagnostic) {
  std::vector<size_t> offsets = LocateValues(text, {diagnostic.pointer});
  // A pointer that names nothing in the text leaves the line and column as the caller set them.
  if (offsets[0] == std::string::npos) return;
  std::tie(diagnostic.line, diagnostic.column) = LineAndColumn(text, offsets[0]);
}

Database ParseDescription(std::string_view text, const std::string &fileName, SourceMap *sources) {
  Json root;
  JsonProblem problem;
  // A text that cannot be parsed gives exactly one diagnostic, placed directly by the parser's
  // offset. There is no document to read further errors from.
  if (!ParseJson(text, root, problem)) {
    auto [line, column] = LineAndColumn(text, problem.offset);
    throw DescriptionError(fileName, {DescriptionDiagnostic{line, column, problem.pointer, problem.message, ""}},
                           false);
  }
  DescriptionReader reader(sources);
  Database database = reader.Read(root);
  std::vector<DescriptionDiagnostic> &errors = reader.errors();
  if (errors.empty()) return database;
  // Each error at its place in the text, in the text's order.
  std::vector<std::string> pointers;
  // All pointers are gathered for one call, because each call of LocateValues runs the parser over
  // the text again.
  for (const DescriptionDiagnostic &error : errors) pointers.push_back(error.pointer);
  std::vector<size_t> offsets = LocateValues(text, pointers);
  std::vector<size_t> order(errors.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  // Sorts indexes so that errors and offsets stay parallel. npos is the largest size_t, so errors
  // without a place come last: offsets {50, npos, 10} give the order 2, 0, 1. Errors at the same
  // place keep the order in which they were found.
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return offsets[a] < offsets[b]; });
  std::vector<DescriptionDiagnostic> located;
  for (size_t i : order) {
    // `order` holds each index once, so no diagnostic is moved from twice. The reader's list is
    // spent after this loop.
    DescriptionDiagnostic error = std::move(errors[i]);
    if (offsets[i] != std::string::npos) std::tie(error.line, error.column) = LineAndColumn(text, offsets[i]);
    located.push_back(std::move(error));
  }
  throw DescriptionError(fileName, std::move(located), reader.stopped());
}

}  // namespace description

std::pair<size_t, size_t> DescriptionPlace(std::string_view text, const std::string &pointer) {
  const size_t offset = LocateValues(text, {pointer})[0];
  // Real lines and columns count from 1, so {0, 0} can only mean that the pointer names nothing in
  // the text.
  if (offset == std::string::npos) return {0, 0};
  return LineAndColumn(text, offset);
}

Database ParseDescription(std::string_view text, const std::string &fileName) {
  // Passing no source map makes the reader skip the record of where model members came from;
  // checks and errors are the same.
  return description::ParseDescription(text, fileName, nullptr);
}

}  // namespace imagekit
