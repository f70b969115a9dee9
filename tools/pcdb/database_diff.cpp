/*
 * Compares two loaded databases and collects the differences as a list of changes with counts and
 * notes. DiffDatabases first decides whether tokens pair by name or by number, then indexes side B
 * by the keys that KeyMaker builds and walks side A in token-number order, looking up each key.
 * Comparer appends the changes to the shared result: the platform's first, then removed and
 * changed tokens in A's order, then added ones in B's. It keeps the current pair as members, which
 * CompareTokens sets before its helpers read them. Both sides, the options and the result are held
 * by reference and must outlive it.
 */
#include "database_diff.h"

#include "token_places.h"

#include <imagekit/description.h>

#include <algorithm>
#include <unordered_map>

namespace pcdb::tool {
namespace {

using imagekit::Storage;
using imagekit::Token;
using imagekit::ValueType;

// Byte runs closer than this are shown as one: a few equal bytes between two differing ones read
// better than two lines.
constexpr size_t kRunJoinGap = 4;

// The side's tokens in token-number order. The numbers are 1..N, one each, so they place the
// tokens directly.
std::vector<size_t> NumberOrder(const LoadedDatabase &loaded) {
  const std::vector<uint32_t> &numbers = loaded.images.tokenNumber;
  // Slot n-1 receives the index of the token numbered n, and SIZE_MAX marks a free slot: numbers
  // {3, 1, 2} give the order {1, 2, 0}.
  std::vector<size_t> order(numbers.size(), SIZE_MAX);
  bool permutation = true;
  for (size_t i = 0; i < numbers.size() && permutation; ++i) {
    // The range tests must come before the lookup, since number 0 or one above N would index
    // outside the vector. A slot already taken means a repeated number.
    permutation = numbers[i] >= 1 && numbers[i] <= numbers.size() && order[numbers[i] - 1] == SIZE_MAX;
    if (permutation) order[numbers[i] - 1] = i;
  }
  if (permutation) return order;
  // Numbers with a gap or a repeat are sorted instead. The half-filled slots are first overwritten
  // with plain indexes, and the stable sort keeps equal numbers in index order: {5, 2, 5} gives
  // {1, 0, 2}.
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(), [&](size_t x, size_t y) { return numbers[x] < numbers[y]; });
  return order;
}

// The GUID of each space of a side by its name: one lookup per token, whatever the number of
// spaces.
class SpaceGuids {
 public:
  explicit SpaceGuids(const imagekit::Database &database) {
    byName_.reserve(database.spaces.size());
    // The map points into the database's own list of spaces, so that list must neither move nor go
    // away while this object is used. If a name repeats, its first GUID stays.
    for (const imagekit::TokenSpace &space : database.spaces) byName_.emplace(space.name, &space.guid);
  }
  const imagekit::Guid *Of(const Token &token) const {
    auto found = byName_.find(token.space);
    return found == byName_.end() ? nullptr : found->second;
  }

 private:
  std::unordered_map<std::string, const imagekit::Guid *> byName_;
};

// Counts from zero: the first occurrence has no suffix, the second gets " #2".
std::string OrdinalSuffix(size_t occurrence) { return occurrence == 0 ? "" : " #" + std::to_string(occurrence + 1); }

// The key that pairs a token with its counterpart, and the name it is shown by.
struct TokenKey {
  std::string key;
  std::string shown;
};

// Use one object per side and call Make() once per token, in token-number order: it counts
// repeated pairs, so another order or a second call would change the keys.
class KeyMaker {
 public:
  KeyMaker(const DiffSide &side, const SpaceGuids &spaces, Matching matching)
      : side_(side), spaces_(spaces), matching_(matching) {}

  TokenKey Make(size_t index) {
    const Token &token = side_.loaded.database.tokens[index];
    // Full names can serve as keys because DiffDatabases chooses name matching only when neither
    // side repeats one.
    if (matching_ == Matching::Names) return {FullName(token), FullName(token)};
    if (!token.externalNumber) {
      // Without an external number only the position is left to pair by, so "token 5" of one side
      // meets "token 5" of the other, whatever each of them holds.
      std::string shown = "token " + std::to_string(side_.loaded.images.tokenNumber[index]);
      return {shown, shown};
    }
    // A pair may name a PEI and a DXE token at once; the first in token-number order pairs with the
    // other side's first.
    const imagekit::Guid *guid = spaces_.Of(token);
    // The GUID is preferred, so spaces that are named differently but share a GUID still pair. The
    // space's name stands in when the database lists no such space.
    std::string pair = (guid ? guid->str() : token.space) + ":" + Hex(*token.externalNumber);
    // The count is read before it is raised: the first token of a pair gets the plain key, the
    // next one " #2".
    size_t occurrence = occurrences_[pair]++;
    std::string key = pair + OrdinalSuffix(occurrence);
    return {key, key};
  }

 private:
  const DiffSide &side_;
  const SpaceGuids &spaces_;
  Matching matching_;
  std::unordered_map<std::string, size_t> occurrences_;
};

// The first full name that two tokens of the side share, if any.
std::optional<std::string> RepeatedName(const LoadedDatabase &loaded) {
  // Used as a set; the mapped number has no meaning. A failed insertion is the sign of a repeat.
  std::unordered_map<std::string, size_t> seen;
  seen.reserve(loaded.database.tokens.size());
  for (const Token &token : loaded.database.tokens) {
    if (!seen.emplace(FullName(token), 0).second) return FullName(token);
  }
  return std::nullopt;
}

std::string ValueTypeText(const Token &token) {
  std::string type = imagekit::ValueTypeName(token.type);
  return token.type == ValueType::Pointer ? type + "[" + std::to_string(token.maxSize) + "]" : type;
}

std::string BoolText(bool value) { return value ? "true" : "false"; }

std::string SkuListText(const std::vector<uint64_t> &skus) {
  std::string text;
  // Ids keep their stored order, so the same SKUs listed in another order compare as different.
  for (uint64_t id : skus) text += (text.empty() ? "" : ", ") + std::to_string(id);
  return text;
}

std::vector<ByteRun> DifferingRuns(const std::vector<uint8_t> &a, const std::vector<uint8_t> &b) {
  std::vector<ByteRun> runs;
  size_t length = std::max(a.size(), b.size());
  // A byte past the end of the shorter list counts as differing. The size tests also keep the two
  // lookups in range.
  auto differs = [&](size_t i) { return i >= a.size() || i >= b.size() || a[i] != b[i]; };
  for (size_t i = 0; i < length;) {
    if (!differs(i)) {
      ++i;
      continue;
    }
    size_t end = i + 1;  // one past the run's last differing byte
    // The bound moves along with `end`, so a run grows while the next differing byte is near
    // enough. Differences at 0 and 4 make one run with three equal bytes inside; at 0 and 5 they
    // make two.
    for (size_t j = end; j < length && j < end + kRunJoinGap; ++j) {
      if (differs(j)) end = j + 1;
    }
    ByteRun run;
    run.offset = i;
    auto slice = [&](const std::vector<uint8_t> &bytes) {
      // Both ends are clamped to each list's size, so a side's slice may be short or empty: {1, 2}
      // against {1, 2, 3, 4} gives offset 2, nothing for a and {3, 4} for b.
      size_t from = std::min(i, bytes.size()), to = std::min(end, bytes.size());
      return std::vector<uint8_t>(bytes.begin() + static_cast<std::ptrdiff_t>(from),
                                  bytes.begin() + static_cast<std::ptrdiff_t>(to));
    };
    run.a = slice(a);
    run.b = slice(b);
    runs.push_back(std::move(run));
    i = end;
  }
  return runs;
}

class Comparer {
 public:
  Comparer(const DiffSide &a, const DiffSide &b, const DiffOptions &options, DatabaseDiff &diff)
      : a_(a), b_(b), spacesA_(a.loaded.database), spacesB_(b.loaded.database), options_(options), diff_(diff) {}

  const SpaceGuids &SpacesA() const { return spacesA_; }
  const SpaceGuids &SpacesB() const { return spacesB_; }

  void ComparePlatform() {
    const imagekit::Database &a = a_.loaded.database, &b = b_.loaded.database;
    Platform("skus", SkuListText(a.skuIds), SkuListText(b.skuIds));
    Platform("activeSku", std::to_string(a.activeSku), std::to_string(b.activeSku));
    Platform("names", BoolText(a.names), BoolText(b.names));
  }

  // Pairs `ia` of side A with `ib` of side B; returns whether anything differs.
  bool CompareTokens(const std::string &shown, size_t ia, size_t ib) {
    // Each difference found below appends a change, so comparing the list's size at the end tells
    // whether this pair differs.
    size_t before = diff_.changes.size();
    shown_ = shown;
    ia_ = ia;
    ib_ = ib;
    const Token &a = TokenA(), &b = TokenB();
    // Without the layout option, a token that merely moved to another number counts as unchanged.
    if (options_.layout) Field("number", std::to_string(NumberA()), std::to_string(NumberB()));
    Field("phase", imagekit::PhaseName(a.phase), imagekit::PhaseName(b.phase));
    // In number matching the key already contains the external number and the space, so comparing
    // them matters only for pairs made by name.
    if (diff_.matching == Matching::Names) {
      auto external = [](const Token &token) {
        return token.externalNumber ? Hex(*token.externalNumber) : std::string("-");
      };
      Field("externalNumber", external(a), external(b));
      const imagekit::Guid *ga = spacesA_.Of(a), *gb = spacesB_.Of(b);
      // A GUID missing on either side is not reported as a difference.
      if (ga && gb) Field("spaceGuid", ga->str(), gb->str());
    }
    Field("type", imagekit::ValueTypeName(a.type), imagekit::ValueTypeName(b.type));
    // One VOID* side is enough, so a change of type to or from it can show the sizes too.
    if (a.type == ValueType::Pointer || b.type == ValueType::Pointer)
      Field("maxSize", std::to_string(a.maxSize), std::to_string(b.maxSize));
    Field("storage", imagekit::StorageName(a.storage), imagekit::StorageName(b.storage));
    Field("perSku", BoolText(a.perSku), BoolText(b.perSku));
    CompareValues();
    return diff_.changes.size() != before;
  }

  // A token only one side has: one line that says what it is.
  void OneSided(ChangeKind kind, const std::string &shown, const DiffSide &side, size_t index) {
    // Only one side is filled in: an added token sets numberB and b, a removed one numberA and a.
    Change change;
    change.kind = kind;
    change.token = shown;
    (kind == ChangeKind::Added ? change.numberB : change.numberA) = side.loaded.images.tokenNumber[index];
    change.field = "token";
    (kind == ChangeKind::Added ? change.b : change.a) = Summary(side, index);
    diff_.changes.push_back(std::move(change));
  }

 private:
  const Token &TokenA() const { return a_.loaded.database.tokens[ia_]; }
  const Token &TokenB() const { return b_.loaded.database.tokens[ib_]; }
  uint32_t NumberA() const { return a_.loaded.images.tokenNumber[ia_]; }
  uint32_t NumberB() const { return b_.loaded.images.tokenNumber[ib_]; }

  void Platform(const char *field, const std::string &a, const std::string &b) {
    if (a == b) return;
    // The change carries no token name, and the flag records that something outside the tokens
    // differs.
    Change change;
    change.field = field;
    change.a = a;
    change.b = b;
    diff_.changes.push_back(std::move(change));
    diff_.platformChanged = true;
  }

  Change &Add(const std::string &field, const std::string &sku, std::string a, std::string b) {
    Change change;
    change.token = shown_;
    change.numberA = NumberA();
    change.numberB = NumberB();
    change.field = field;
    change.sku = sku;
    change.a = std::move(a);
    change.b = std::move(b);
    diff_.changes.push_back(std::move(change));
    // The reference points into the vector and is valid only until the next change is appended.
    return diff_.changes.back();
  }

  void Field(const std::string &field, const std::string &a, const std::string &b, const std::string &sku = "") {
    // Values are compared as the text that would be shown, so no change has two equal sides.
    if (a != b) Add(field, sku, a, b);
  }

  // The SKUs whose values are compared, with the label each is shown by.
  std::vector<std::pair<uint64_t, std::string>> SkusToCompare() const {
    const Token &a = TokenA(), &b = TokenB();
    // "*" labels a value that holds for every SKU, which needs both tokens to be shared. If one is
    // per-SKU, the ids are shown instead.
    bool shared = !a.perSku && !b.perSku;
    if (options_.sku) return {{*options_.sku, shared ? "*" : std::to_string(*options_.sku)}};
    if (shared) return {{0, "*"}};
    std::vector<std::pair<uint64_t, std::string>> skus;
    std::unordered_map<uint64_t, bool> listed;
    for (const Token *token : {&a, &b}) {
      // A shared token adds no ids of its own; SelectValue finds its SKU 0 value for whatever ids
      // the other side lists.
      if (!token->perSku) continue;
      for (const imagekit::SkuValue &value : token->values) {
        // Each id is listed once, A's first: {0, 7} against {0, 3} gives 0, 7, 3.
        if (listed.emplace(value.skuId, true).second) skus.emplace_back(value.skuId, std::to_string(value.skuId));
      }
    }
    return skus;
  }

  void CompareValues() {
    const Token &a = TokenA(), &b = TokenB();
    // An unknown value on either side stops the comparison of values below, but their places are
    // still compared.
    bool valuesKnown = ValueKnown(a_.loaded, a) && ValueKnown(b_.loaded, b);
    for (const auto &[sku, label] : SkusToCompare()) {
      // Falls back to SKU 0's value, so a SKU that only one side lists is compared with what the
      // driver would read on the other.
      std::optional<size_t> ka = SelectValue(a, sku), kb = SelectValue(b, sku);
      if (!ka && !kb) continue;
      if (!ka || !kb) {
        // Here one side has no value at all for this SKU; its text stays empty.
        Field("value", ka ? ValueTextOf(a_, ia_, *ka) : "", kb ? ValueTextOf(b_, ib_, *kb) : "", label);
        continue;
      }
      const imagekit::SkuValue &va = a.values[*ka], &vb = b.values[*kb];
      // The type is tested as well because equal bytes can read differently under another type.
      if (valuesKnown && (va.bytes != vb.bytes || a.type != b.type)) CompareValue(label, va, vb);
      ComparePlace(label, *ka, *kb);
    }
  }

  void CompareValue(const std::string &sku, const imagekit::SkuValue &va, const imagekit::SkuValue &vb) {
    const Token &a = TokenA(), &b = TokenB();
    std::string ta = imagekit::FormatTokenValueText(a, va.bytes), tb = imagekit::FormatTokenValueText(b, vb.bytes);
    // Different bytes that format to the same text are not reported.
    if (ta == tb) return;
    Change &change = Add("value", sku, ta, tb);
    // Byte lists show only the bytes that differ; strings and numbers are read whole.
    if (ta.front() == '{' && tb.front() == '{') change.bytes = DifferingRuns(va.bytes, vb.bytes);
  }

  void ComparePlace(const std::string &sku, size_t ka, size_t kb) {
    const Token &a = TokenA(), &b = TokenB();
    if (a.storage != b.storage) {
      // The details of two different storages have no counterparts, so one "where" change replaces
      // them. Without the layout option, Data against String gives two empty texts and therefore
      // no change.
      Field("where", WhereText(a_, ia_, ka), WhereText(b_, ib_, kb), sku);
      return;
    }
    const imagekit::SkuValue &va = a.values[ka], &vb = b.values[kb];
    switch (a.storage) {
      case Storage::Data:
      case Storage::String:
        if (options_.layout) {
          std::string pa = ImagePlace(a_.loaded, ia_, ka), pb = ImagePlace(b_.loaded, ib_, kb);
          // An empty place means that the offset is not known, and then nothing is compared.
          if (!pa.empty() && !pb.empty()) Field("imageOffset", pa, pb, sku);
        }
        break;
      case Storage::Vpd:
        Field("vpdOffset", Hex(va.vpdOffset), Hex(vb.vpdOffset), sku);
        break;
      case Storage::Hii:
      case Storage::HiiString: {
        const imagekit::VariableField &fa = va.variable, &fb = vb.variable;
        Field("variableName", VariableNameText(fa.name), VariableNameText(fb.name), sku);
        Field("variableGuid", fa.vendorGuid.str(), fb.vendorGuid.str(), sku);
        Field("variableOffset", Hex(fa.fieldOffset), Hex(fb.fieldOffset), sku);
        Field("variableAttributes", Hex(fa.attributes), Hex(fb.attributes), sku);
        Field("readOnly", BoolText(fa.readOnly), BoolText(fb.readOnly), sku);
        break;
      }
    }
  }

  // The storage and its place; without the layout, a value in the image has no place to show.
  std::string WhereText(const DiffSide &side, size_t index, size_t k) const {
    Storage storage = side.loaded.database.tokens[index].storage;
    if (!options_.layout && (storage == Storage::Data || storage == Storage::String)) return "";
    return StoragePlace(side.loaded, index, k);
  }

  static std::string ValueTextOf(const DiffSide &side, size_t index, size_t k) {
    const Token &token = side.loaded.database.tokens[index];
    // Checked before formatting, so that bytes whose content is not known are never shown as a
    // value.
    if (!ValueKnown(side.loaded, token)) return "(unknown)";
    return imagekit::FormatTokenValueText(token, token.values[k].bytes);
  }

  // "DXE UINT16 data = 8", "PEI VOID*[8] vpd; SKU 0 = {0x01}; SKU 7 = {0x02}".
  std::string Summary(const DiffSide &side, size_t index) const {
    const Token &token = side.loaded.database.tokens[index];
    std::string text = std::string(imagekit::PhaseName(token.phase)) + " " + ValueTypeText(token) + " " +
                       imagekit::StorageName(token.storage);
    // A chosen SKU or a shared token gives a single value, SKU 0's when no SKU was chosen;
    // otherwise each stored SKU value is appended.
    if (options_.sku || !token.perSku) {
      std::optional<size_t> k = SelectValue(token, options_.sku.value_or(0));
      return text + " = " + (k ? ValueTextOf(side, index, *k) : std::string("(none)"));
    }
    for (size_t k = 0; k < token.values.size(); ++k)
      text += "; SKU " + std::to_string(token.values[k].skuId) + " = " + ValueTextOf(side, index, k);
    return text;
  }

  const DiffSide &a_;
  const DiffSide &b_;
  SpaceGuids spacesA_;
  SpaceGuids spacesB_;
  const DiffOptions &options_;
  DatabaseDiff &diff_;
  // The pair being compared, set by CompareTokens. OneSided takes its token as arguments and
  // leaves these alone.
  std::string shown_;
  size_t ia_ = 0;
  size_t ib_ = 0;
};

bool HasVpdTokens(const LoadedDatabase &loaded) {
  return std::any_of(loaded.database.tokens.begin(), loaded.database.tokens.end(),
                     [](const Token &token) { return token.storage == Storage::Vpd; });
}

void NoteWhatIsUnknown(const DiffSide &a, const DiffSide &b, const DiffOptions &options, DatabaseDiff &diff) {
  for (const auto &[letter, side] : {std::pair{"A", &a}, std::pair{"B", &b}}) {
    // The note is left out when the side has no VPD tokens, since nothing is then lost by not
    // having the region.
    if (!side->loaded.vpdKnown && HasVpdTokens(side->loaded))
      diff.notes.push_back(std::string("values of VPD tokens are not compared: ") + letter + " has no VPD region");
    if (options.layout && !side->loaded.layoutKnown)
      diff.notes.push_back(std::string("image offsets are not compared: ") + letter +
                           "'s images are not in the layout that pcdb writes");
  }
}

}  // namespace

const char *ChangeKindName(ChangeKind kind) {
  switch (kind) {
    case ChangeKind::Added:
      return "added";
    case ChangeKind::Removed:
      return "removed";
    case ChangeKind::Changed:
      return "changed";
  }
  // Reached only by a value that is none of the enumerators.
  return "changed";
}

DatabaseDiff DiffDatabases(const DiffSide &a, const DiffSide &b, const DiffOptions &options) {
  DatabaseDiff diff;
  diff.tokensA = a.loaded.database.tokens.size();
  diff.tokensB = b.loaded.database.tokens.size();
  // The matching must be settled before the tokens are walked: both key makers and CompareTokens
  // depend on it.
  diff.matching = Matching::Names;
  if (!a.names || !b.names) {
    diff.matching = Matching::Numbers;
    // If both sides lack names, the reason mentions A alone.
    diff.matchingReason = std::string(!a.names ? "A" : "B") + "'s images carry no token names";
  } else {
    for (const auto &[letter, side] : {std::pair{"A", &a}, std::pair{"B", &b}}) {
      // The first reason is kept, so a repeat in A hides one in B.
      if (std::optional<std::string> repeated = RepeatedName(side->loaded); repeated && diff.matchingReason.empty()) {
        diff.matching = Matching::Numbers;
        diff.matchingReason = *repeated + " names more than one token of " + letter;
      }
    }
  }
  NoteWhatIsUnknown(a, b, options, diff);

  Comparer comparer(a, b, options, diff);
  comparer.ComparePlatform();

  // Side B's tokens by key; each is taken when its counterpart in A is found.
  std::vector<size_t> orderB = NumberOrder(b.loaded);
  // Indexed by token, not by position in orderB, so the last loop can find a token's key again.
  std::vector<TokenKey> keysB(orderB.size());
  std::unordered_map<std::string, size_t> byKey;
  byKey.reserve(orderB.size());
  KeyMaker keyMakerB(b, comparer.SpacesB(), diff.matching);
  // Keys must be made in this order for the " #2" suffixes to agree with side A's.
  for (size_t index : orderB) {
    keysB[index] = keyMakerB.Make(index);
    // emplace() keeps the first token of a key; a later one with the same key would stay unmatched
    // and be reported as added.
    byKey.emplace(keysB[index].key, index);
  }
  std::vector<bool> matchedB(orderB.size(), false);
  // In number matching, a side with names shows them.
  auto shownName = [&](const TokenKey &key, const DiffSide &side, size_t index) {
    if (diff.matching == Matching::Numbers && side.names) return FullName(side.loaded.database.tokens[index]);
    return key.shown;
  };

  KeyMaker keyMakerA(a, comparer.SpacesA(), diff.matching);
  for (size_t ia : NumberOrder(a.loaded)) {
    TokenKey key = keyMakerA.Make(ia);
    auto found = byKey.find(key.key);
    if (found == byKey.end()) {
      comparer.OneSided(ChangeKind::Removed, shownName(key, a, ia), a, ia);
      ++diff.removed;
      continue;
    }
    size_t ib = found->second;
    matchedB[ib] = true;
    // A's name is preferred when it has names. Otherwise B's is shown if B has names, and failing
    // that the key's own text.
    std::string shown = a.names ? shownName(key, a, ia) : shownName(key, b, ib);
    if (comparer.CompareTokens(shown, ia, ib)) ++diff.changed;
  }
  // What no token of A claimed is new in B. This runs after the whole walk over A, because any
  // later token there could still have taken it.
  for (size_t ib : orderB) {
    if (matchedB[ib]) continue;
    comparer.OneSided(ChangeKind::Added, shownName(keysB[ib], b, ib), b, ib);
    ++diff.added;
  }
  return diff;
}

}  // namespace pcdb::tool
