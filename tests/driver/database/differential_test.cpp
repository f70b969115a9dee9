// The driver against a literal evaluator: for many randomly generated databases, some of them
// damaged into the first-match cases (a GUID listed twice, a pair listed twice in one map, a pair
// in both maps, a SKU list without the default SKU), every size, value, information, token-walk
// and space-walk query gets the answer that scanning the images from their start gives, under
// every SKU; pointer writes change exactly the bytes the literal rules name, and a write that
// creates a variable composes it from exactly the tokens a walk over every token finds.
#include "differential_evaluator.h"

#include "database/driver_state.h"
#include "platform/build_settings.h"

#include <driver_test.h>
#include <imagekit/generator.h>
#include <imagekit/patch.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

namespace {

using differential::LiteralEvaluator;

// Seeds run from 1 to this count in each test and settle every choice made for a database, so the
// number in a failure's trace is enough to build the same case again.
constexpr int kDatabases = 100;
// Must stay out of every skuIds choice in MakeCase, so that a lookup under it can find a value
// only through the default SKU.
constexpr uint64_t kUnlistedSku = 99;
// Must differ from kUnlistedSku and from every skuIds choice: otherwise the patched slot would
// match a SKU that the tests select.
constexpr uint64_t kReplacedDefaultSku = 77;

// The SplitMix64 mixing steps on wrapping 64-bit arithmetic. The sequence depends on the seed
// alone and not on the standard library's distributions, so a case is the same with every
// toolchain.
class Random {
 public:
  explicit Random(uint64_t seed) : state_(seed * 0x9E3779B97F4A7C15ull + 1) {}
  uint64_t Next() {
    uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  // Gives 0 to bound - 1. The bound must not be 0, since the remainder would then be undefined;
  // callers check their counts first or add 1.
  uint64_t Below(uint64_t bound) { return Next() % bound; }
  bool Coin() { return (Next() & 1) != 0; }
  template <class T>
  const T &Pick(const std::vector<T> &items) {
    // The list must not be empty. The reference points into the argument, which is often a
    // temporary, so callers copy the element within the same expression.
    return items[Below(items.size())];
  }

 private:
  uint64_t state_;
};

// ---- the databases ----

struct Case {
  imagekit::Images images;
  bool peiHob = true;
  // The SKUs the database was generated with; the default SKU 0 is in each list MakeCase picks
  // from.
  std::vector<uint64_t> skuIds;
  std::string damage;  // which first-match cases were made
};

// Needs at least two GUIDs. The later slot is overwritten, never the earlier one, so entries that
// carry the later index now name a GUID whose first match is a different index. With two GUIDs,
// later is 1 and earlier is 0.
void DuplicateGuid(std::vector<uint8_t> &image, const imagekit::ImageLayout &layout, Random &random) {
  const size_t later = 1 + random.Below(layout.guidCount - 1);
  const size_t earlier = random.Below(later);
  std::copy_n(image.begin() + layout.guidArray + 16 * earlier, 16, image.begin() + layout.guidArray + 16 * later);
}

// The later entry takes the earlier one's ExternalNumber and GuidIndex and keeps its own token.
void DuplicatePair(std::vector<uint8_t> &image, const imagekit::ImageLayout &layout, Random &random) {
  // Needs at least two entries, as Below(0) is undefined; earlier is below later, so an entry is
  // never copied onto itself.
  const size_t later = 1 + random.Below(layout.externalTokenCount - 1);
  const size_t earlier = random.Below(later);
  // An entry is 8 bytes: the number in bytes 0 to 3, the token in 4 and 5, the GuidIndex in 6 and
  // 7. The two writes that follow step over bytes 4 and 5, so the copies differ in the token they
  // lead to and a wrong match is visible.
  const size_t from = layout.externalMap + 8 * earlier, to = layout.externalMap + 8 * later;
  imagekit::PutU32(image, to, imagekit::GetU32(image, from));
  imagekit::PutU16(image, to + 6, imagekit::GetU16(image, from + 6));
}

// A DXE entry of a space that the PEI map also has takes the number of one of its PEI entries.
bool ShadowPair(imagekit::Images &images) {
  const imagekit::ImageLayout &pei = images.peiLayout, &dxe = images.dxeLayout;
  for (size_t p = 0; p < pei.externalTokenCount; ++p) {
    const size_t peiEntry = pei.externalMap + 8 * p;
    const auto guid = images.pei.begin() + pei.guidArray + 16 * imagekit::GetU16(images.pei, peiEntry + 6);
    for (size_t d = 0; d < dxe.externalTokenCount; ++d) {
      const size_t dxeEntry = dxe.externalMap + 8 * d;
      const auto own = images.dxe.begin() + dxe.guidArray + 16 * imagekit::GetU16(images.dxe, dxeEntry + 6);
      // GUIDs are compared by value because each image has its own GuidArray, and the same space
      // can have different indexes in the two.
      if (!std::equal(guid, guid + 16, own)) continue;
      imagekit::PutU32(images.dxe, dxeEntry, imagekit::GetU32(images.pei, peiEntry));
      return true;
    }
  }
  // The maps share no space, so nothing was patched and the caller records no damage.
  return false;
}

// The first per-SKU token that lists the default SKU loses it: under any SKU it does not list
// it has no value.
bool DropDefaultSku(std::vector<uint8_t> &image, const imagekit::ImageLayout &layout) {
  for (size_t i = 0; i < layout.tokenCount; ++i) {
    const uint32_t word = imagekit::GetU32(image, layout.tokenWordArray + 4 * i);
    // Bit 29 of the token word marks a value that depends on the SKU; other tokens have no SKU
    // list to patch.
    if (((word >> 28) & 0x2) == 0) continue;
    // The mask drops the top byte and bit 20, which leaves the offset of the token's per-SKU
    // record. The second 32-bit field of that record is the offset of the SKU list: a 64-bit
    // count, then that many 64-bit IDs.
    const uint32_t list = imagekit::GetU32(image, (word & 0x00EFFFFFu) + 4);
    for (uint64_t k = 0; k < imagekit::GetU64(image, list); ++k) {
      if (imagekit::GetU64(image, list + 8 + 8 * k) != 0) continue;
      // The ID is replaced and not removed, so the count and the positions of the other IDs stay
      // as they were.
      imagekit::PutU64(image, list + 8 + 8 * k, kReplacedDefaultSku);
      return true;
    }
  }
  return false;
}

// The draws come from one sequence, so adding, removing or moving one changes the later choices of
// the seed. The generator gets the same seed, and the damage is patched into the finished images.
Case MakeCase(uint64_t seed) {
  Random random(seed);
  Case c;
  c.peiHob = random.Below(5) != 0;
  imagekit::GeneratorOptions options;
  options.tokenCount = 1 + random.Below(160);
  // Without a PEI HOB the DXE image must come from a build without PEI tokens.
  options.peiFraction = c.peiHob ? random.Pick<double>({0.0, 0.3, 0.6, 1.0}) : 0.0;
  options.pointerFraction = 0.3;
  options.externalFraction = random.Pick<double>({0.0, 0.3, 0.7, 1.0});
  options.spaceCount = 1 + random.Below(5);
  options.perSkuFraction = 0.3;
  options.skuIds = random.Pick<std::vector<uint64_t>>({{0}, {0, 1, 2, 3}, {0, 7, 9}});
  // Keeps the HII tokens at 9 or fewer and never above the token count: with 3 tokens the bound is
  // min(10, 4) = 4, which gives 0 to 3.
  options.hiiTokenCount = random.Below(std::min<size_t>(10, options.tokenCount + 1));
  options.vpd = random.Coin();
  options.names = random.Below(4) != 0;
  c.skuIds = options.skuIds;
  c.images = imagekit::Produce(imagekit::GenerateDatabase(seed, options));

  // Each kind of damage is drawn separately for each image, so a case can carry several kinds or
  // none. The text records only what was really patched, for use in the trace.
  for (bool inPei : {true, false}) {
    std::vector<uint8_t> &image = inPei ? c.images.pei : c.images.dxe;
    const imagekit::ImageLayout &layout = inPei ? c.images.peiLayout : c.images.dxeLayout;
    const char *where = inPei ? " pei" : " dxe";
    if (layout.guidCount >= 2 && random.Coin()) {
      DuplicateGuid(image, layout, random);
      c.damage += std::string(where) + ":guid-twice";
    }
    if (layout.externalTokenCount >= 2 && random.Coin()) {
      DuplicatePair(image, layout, random);
      c.damage += std::string(where) + ":pair-twice";
    }
    if (random.Coin() && DropDefaultSku(image, layout)) c.damage += std::string(where) + ":no-default-sku";
  }
  // Runs after both images have been patched, so it compares the GUIDs as duplication left them.
  // It is tried only with a PEI HOB, since the pair has to be in both maps.
  if (c.peiHob && random.Coin() && ShadowPair(c.images)) c.damage += " pair-in-both";
  return c;
}

// ---- comparing ----

// Collects disagreements, so that a broken lookup shows its first few cases instead of thousands.
class Disagreements {
 public:
  // Pointers are compared by address, not by what they point to: a driver that returns an equal
  // value from another place in the image still counts as a disagreement.
  template <class Driver, class Literal>
  void Check(const Driver &driver, const Literal &literal, const std::string &query) {
    if (driver == literal) return;
    // Counting goes on after the eighth case while the text stops, so count() is the full number
    // even when Report() is cut short.
    if (++count_ > 8) return;
    std::ostringstream line;
    line << query << ": driver " << Text(driver) << ", literal scans " << Text(literal);
    lines_.push_back(line.str());
  }
  size_t count() const { return count_; }
  std::string Report() const {
    std::string text;
    for (const std::string &line : lines_) text += line + "\n";
    return text;
  }

 private:
  template <class T>
  static std::string Text(const T &value) {
    // The branches are chosen at compile time because the answer structs have no stream operator.
    // Pointers go through const void * so that a character pointer would print as an address and
    // not as text.
    std::ostringstream out;
    if constexpr (std::is_pointer_v<T>)
      out << static_cast<const void *>(value);
    else if constexpr (std::is_same_v<T, differential::InfoAnswer>)
      out << "{status " << value.status << ", type " << value.type << ", size " << value.size << ", name "
          << value.name.value_or("(none)") << "}";
    else if constexpr (std::is_same_v<T, differential::StepAnswer>)
      out << "{status " << value.status << ", number " << value.number << "}";
    else if constexpr (std::is_same_v<T, differential::SpaceAnswer>)
      out << "{status " << value.status << ", guid " << static_cast<const void *>(value.guid) << "}";
    else
      out << value;
    return out.str();
  }
  size_t count_ = 0;
  std::vector<std::string> lines_;
};

std::string Hex(uint64_t value) {
  std::ostringstream out;
  out << "0x" << std::hex << value;
  return out.str();
}

class Differential : public pcdbtest::DriverTest {
 protected:
  // Call it only after Boot, and again after the next one: the evaluator is given the image
  // pointers the driver has at that moment.
  LiteralEvaluator Literal() const {
    return LiteralEvaluator(DriverState.PeiImage, DriverState.DxeImage, VpdRegionBase);
  }

  // Boots case `seed` and runs `compare` under every SKU the header lists, and one it does not.
  template <class Compare>
  void ForEveryDatabaseAndSku(Compare compare) {
    for (uint64_t seed = 1; seed <= kDatabases; ++seed) {
      Case c = MakeCase(seed);
      SCOPED_TRACE("database " + std::to_string(seed) + (c.damage.empty() ? "" : " damaged" + c.damage));
      const bool peiHob = c.peiHob;
      Boot(std::move(c.images), {.peiHob = peiHob, .beforeBoot = nullptr});
      // A failed assertion returns from this helper, so the remaining databases are not run after
      // a boot that fails.
      ASSERT_EQ(driver->status, EFI_SUCCESS);
      std::vector<uint64_t> skus = c.skuIds;
      skus.push_back(kUnlistedSku);
      for (uint64_t sku : skus) {
        // The SKU is changed on the running driver without a new boot, so this also covers lookups
        // after a switch from one SKU to another. Disagreements start afresh for each SKU, which
        // gives each its own eight lines.
        driver->pcd->SetSku(sku);
        Disagreements found;
        compare(Literal(), found);
        EXPECT_EQ(found.count(), 0u) << "under SKU " << sku << ":\n" << found.Report();
      }
    }
  }

  // Without a GUID the number is a token number and goes to DirectGetInfo; with one, the two form
  // a pair and go to GetInfo. LiteralEvaluator::GetInfo is called with the same convention.
  differential::InfoAnswer DriverInfo(const EFI_GUID *guid, UINTN number) {
    EFI_PCD_INFO info{};
    differential::InfoAnswer answer;
    answer.status = guid == nullptr ? driver->tokenInfo->DirectGetInfo(number, &info)
                                    : driver->getPcdInfo->GetInfo(guid, number, &info);
    // After a failure the output is not looked at, and type, size and name keep their InfoAnswer
    // defaults.
    if (answer.status != EFI_SUCCESS) return answer;
    answer.type = info.PcdType;
    answer.size = info.PcdSize;
    if (info.PcdName != nullptr) {
      // The name is copied first because the caller owns the pool buffer and has to free it;
      // otherwise each query would leak one.
      answer.name = std::string(info.PcdName);
      platform().bootServices()->FreePool(info.PcdName);
    }
    return answer;
  }

  // The typed slot of the token's own width, and the value a read of that width finds.
  UINT64 DriverTyped(UINTN token, UINTN width) {
    switch (width) {
      case 1:
        return driver->service->DirectGet8(token);
      case 2:
        return driver->service->DirectGet16(token);
      case 4:
        return driver->service->DirectGet32(token);
      default:
        return driver->service->DirectGet64(token);
    }
  }
  // Builds the value from its highest byte down, so it reads little-endian data at any alignment.
  // Bytes 34 12 with width 2 give 0x12, then 0x1234. A token without a value reads as 0.
  static UINT64 LiteralTyped(const void *value, UINTN width) {
    if (value == nullptr) return 0;
    UINT64 result = 0;
    for (UINTN i = width; i-- > 0;) result = (result << 8) | static_cast<const uint8_t *>(value)[i];
    return result;
  }

  // Every (space, number) pair of both maps, by value, and the numbers around them; GUIDs of
  // both GuidArrays that name no space; the all-zero GUID (NULL).
  struct PairQuery {
    EFI_GUID guid;
    // Kept apart from guid because an all-zero GUID and a NULL pointer are different arguments to
    // the slots.
    bool null;
    UINTN number;
  };
  // Reads the live images, so it needs a booted driver and sees the damaged arrays as they are.
  // The fields are put together from bytes, since nothing here relies on their alignment.
  static std::vector<PairQuery> PairQueries() {
    std::vector<PairQuery> queries;
    auto u16 = [](const UINT8 *p) { return static_cast<UINT16>(p[0] | (p[1] << 8)); };
    auto u32 = [&](const UINT8 *p) { return static_cast<UINT32>(u16(p) | (u16(p + 2) << 16)); };
    for (const UINT8 *image :
         {static_cast<const UINT8 *>(DriverState.PeiImage), static_cast<const UINT8 *>(DriverState.DxeImage)}) {
      // The header holds the offset of the ExternalMap at 0x28 and of the GuidArray at 0x2C; the
      // number of map entries is at 0x42 and the number of GUIDs at 0x44.
      const UINT8 *map = image + u32(image + 0x28);
      const UINT8 *guids = image + u32(image + 0x2C);
      for (UINT16 g = 0; g < u16(image + 0x44); ++g) {
        EFI_GUID guid;
        std::memcpy(&guid, guids + 16 * g, sizeof guid);
        // Number 0 is where a token walk starts. The space-walk test also picks its cursors by
        // this number, so without these queries a GUID that no entry names would not be tried
        // there.
        queries.push_back({guid, false, 0});
        queries.push_back({guid, false, 1});
      }
      for (UINT16 e = 0; e < u16(image + 0x42); ++e) {
        EFI_GUID guid;
        std::memcpy(&guid, guids + 16 * u16(map + 8 * e + 6), sizeof guid);
        const UINT32 number = u32(map + 8 * e);
        // For number 5 this asks for 5, 6 and 0x100000005. The last has the same low 32 bits as
        // the first, which shows whether both sides treat the upper half of a UINTN alike.
        for (UINTN n : {UINTN{number}, UINTN{number} + 1, UINTN{number} | (UINTN{1} << 32)})
          queries.push_back({guid, false, n});
      }
    }
    const EFI_GUID unknown = {0x0badf00d, 0x1234, 0x5678, {1, 2, 3, 4, 5, 6, 7, 8}};
    queries.push_back({unknown, false, 1});
    queries.push_back({EFI_GUID{}, true, 1});
    return queries;
  }
};

TEST_F(Differential, QueriesByTokenNumberAnswerAsTheLiteralScans) {
  ForEveryDatabaseAndSku([this](const LiteralEvaluator &literal, Disagreements &found) {
    // Valid tokens are 1 to TokenTotal(), so the loop also asks for one number below and one above
    // them.
    for (UINTN token = 0; token <= literal.TokenTotal() + 1; ++token) {
      const std::string query = " of token " + std::to_string(token);
      found.Check(driver->service->DirectGetSize(token), literal.DirectGetSize(token), "DirectGetSize" + query);
      found.Check(driver->service->DirectGetPtr(token), literal.DirectGetPtr(token), "DirectGetPtr" + query);
      found.Check(DriverInfo(nullptr, token), literal.GetInfo(nullptr, token), "DirectGetInfo" + query);
      // GetNextToken replaces the number through the pointer, so it works on a copy and the loop
      // variable stays intact. The number left behind by a failed call is compared too.
      UINTN next = token;
      const EFI_STATUS status = driver->pcd->GetNextToken(nullptr, &next);
      found.Check(differential::StepAnswer{status, next}, literal.GetNextToken(nullptr, token), "GetNextToken" + query);
      // StoredWord turns the token into an index into an image, which has no meaning for the two
      // numbers outside the range.
      if (token < 1 || token > literal.TokenTotal()) continue;
      // Bits 24 to 27 hold the width in bytes, so 4 leads to DirectGet32. A pointer token has 0
      // here and no typed slot.
      const UINTN width = (literal.StoredWord(token) >> 24) & 0xF;
      if (width != 0)
        found.Check(DriverTyped(token, width), LiteralTyped(literal.DirectGetPtr(token), width), "DirectGet" + query);
    }
  });
}

TEST_F(Differential, QueriesByPairAnswerAsTheLiteralScans) {
  ForEveryDatabaseAndSku([this](const LiteralEvaluator &literal, Disagreements &found) {
    for (const PairQuery &q : PairQueries()) {
      const EFI_GUID *guid = q.null ? nullptr : &q.guid;
      const std::string query =
          " of (" + (q.null ? std::string("NULL") : Hex(q.guid.Data1)) + ", " + Hex(q.number) + ")";
      found.Check(driver->pcd->GetSize(guid, q.number), literal.GetSize(guid, q.number), "GetSize" + query);
      found.Check(driver->pcd->GetPtr(guid, q.number), literal.GetPtr(guid, q.number), "GetPtr" + query);
      if (guid == nullptr) continue;  // the information and walk slots refuse no GUID the same way
      found.Check(DriverInfo(guid, q.number), literal.GetInfo(guid, q.number), "GetInfo" + query);
      UINTN next = q.number;
      const EFI_STATUS status = driver->pcd->GetNextToken(guid, &next);
      found.Check(differential::StepAnswer{status, next}, literal.GetNextToken(guid, q.number), "GetNextToken" + query);
    }
  });
}

TEST_F(Differential, WholeWalksOfEverySpaceAndTheSpaceListAnswerAsTheLiteralScans) {
  ForEveryDatabaseAndSku([this](const LiteralEvaluator &literal, Disagreements &found) {
    // Each side moves on from its own previous answer, and NULL asks for the first space. The step
    // at which the walks part is therefore the first one reported.
    const EFI_GUID *driverSpace = nullptr;
    const EFI_GUID *literalSpace = nullptr;
    // Bounded: a walk that does not end shows up as a disagreement at the bound.
    for (UINTN step = 0; step <= literal.TokenTotal() + 1; ++step) {
      const EFI_STATUS status = driver->pcd->GetNextTokenSpace(&driverSpace);
      const differential::SpaceAnswer expected = literal.GetNextTokenSpace(literalSpace);
      found.Check(differential::SpaceAnswer{status, driverSpace}, expected,
                  "GetNextTokenSpace step " + std::to_string(step));
      literalSpace = expected.guid;
      if (expected.status != EFI_SUCCESS || status != EFI_SUCCESS) break;
      // The space's whole walk, from 0 to its end. The space points into an image, unaligned.
      EFI_GUID space;
      std::memcpy(&space, expected.guid, sizeof space);
      UINTN driverNumber = 0, literalNumber = 0;
      for (UINTN walked = 0; walked <= literal.TokenTotal() + 1; ++walked) {
        const EFI_STATUS walkStatus = driver->pcd->GetNextToken(&space, &driverNumber);
        const differential::StepAnswer next = literal.GetNextToken(&space, literalNumber);
        found.Check(differential::StepAnswer{walkStatus, driverNumber}, next, "walk of " + Hex(space.Data1));
        literalNumber = next.number;
        // Number 0 ends the space's walk. Only the literal answer decides this: a driver that
        // stops early or goes on too long has already been recorded by the check above.
        if (next.status != EFI_SUCCESS || next.number == 0) break;
      }
    }
    // A cursor that is a copy of a GUID of either image, listed or not.
    for (const PairQuery &q : PairQueries()) {
      if (q.null || q.number != 0) continue;
      // The cursor points to a copy outside the images, so the driver has to find the space by its
      // value and cannot rely on the address.
      const EFI_GUID *cursor = &q.guid;
      const EFI_STATUS status = driver->pcd->GetNextTokenSpace(&cursor);
      const differential::SpaceAnswer expected = literal.GetNextTokenSpace(&q.guid);
      found.Check(differential::SpaceAnswer{status, cursor}, expected, "GetNextTokenSpace from " + Hex(q.guid.Data1));
    }
  });
}

// ---- writes ----

std::vector<uint8_t> Snapshot(bool inPei) {
  const UINT8 *image = inPei ? DriverState.PeiImage : DriverState.DxeImage;
  // Takes the whole span of the image, so a stray write anywhere in it shows up and not only one
  // near the token.
  return std::vector<uint8_t>(image, image + (inPei ? DriverState.PeiSpan : DriverState.DxeSpan));
}

TEST_F(Differential, WritesChangeExactlyWhatTheLiteralRulesNameAndComposeVariablesFromEveryMatchingToken) {
  for (uint64_t seed = 1; seed <= kDatabases; ++seed) {
    Case c = MakeCase(seed);
    SCOPED_TRACE("database " + std::to_string(seed) + (c.damage.empty() ? "" : " damaged" + c.damage));
    const bool peiHob = c.peiHob;
    Boot(std::move(c.images), {.peiHob = peiHob, .beforeBoot = nullptr});
    ASSERT_EQ(driver->status, EFI_SUCCESS);
    Random random(seed + 1000);
    std::vector<uint64_t> skus = c.skuIds;
    skus.push_back(kUnlistedSku);
    // Shared by all SKUs of the database, so the limit of eight lines covers them together; that
    // is why each query text names its SKU.
    Disagreements found;
    for (uint64_t sku : skus) {
      driver->pcd->SetSku(sku);
      const LiteralEvaluator literal = Literal();
      for (UINTN token = 1; token <= literal.TokenTotal(); ++token) {
        const uint32_t word = literal.StoredWord(token);
        const UINTN width = (word >> 24) & 0xF;
        // The stored word tells the width and the flags; the resolved word tells where the value
        // is under the active SKU. It is 0 when the SKU list has neither the active SKU nor the
        // default one.
        const uint32_t effective = literal.ResolveTokenWord(token);
        const uint32_t kind = effective >> 28;
        // The top four bits of the resolved word are 8 or 9 for an HII value, which is stored in a
        // variable and not in the image.
        const bool hii = effective != 0 && (kind == 0x8 || kind == 0x9);
        if (width != 0 && !hii) continue;                       // typed writes of image values have their own suites
        if (width == 0 && ((word >> 28) & 0x4) != 0) continue;  // VPD values are read-only
        const std::string query = " of token " + std::to_string(token) + " under SKU " + std::to_string(sku);
        const bool inPei = token <= literal.PeiTokenCount();
        const UINT8 *base = inPei ? DriverState.PeiImage : DriverState.DxeImage;
        // Taken before the write, then patched below with the predicted changes. The image that
        // does not own the token has to stay the same throughout.
        std::vector<uint8_t> expected = Snapshot(inPei);
        const std::vector<uint8_t> other = Snapshot(!inPei);

        // Sizes up to one above the maximum; an HII write of 0 bytes would delete, not compose.
        const UINTN maximum = width == 0 ? literal.MaximumSize(token) : width;
        // With a maximum of 16, a plain pointer token gets 0 to 17 bytes and an HII one 1 to 17,
        // so 17 tests the refusal. A typed token gets exactly its width.
        UINTN size = width != 0 ? width : (hii ? 1 : 0) + random.Below(maximum + (hii ? 1 : 2));
        // At least one byte is allocated, because data() of an empty vector may be null and a
        // write of size 0 should still pass a real buffer.
        std::vector<uint8_t> value(std::max<UINTN>(size, 1));
        for (uint8_t &b : value) b = static_cast<uint8_t>(random.Next());
        EFI_STATUS wanted = EFI_SUCCESS;
        UINTN wantedSize = size;
        // The order of these cases is part of the rule: a write that is too large is refused with
        // the maximum as the returned size, even when the token has no value under this SKU.
        if (size > maximum) {
          wanted = EFI_INVALID_PARAMETER;
          wantedSize = maximum;
        } else if (effective == 0) {
          wanted = EFI_NOT_FOUND;
        } else if (width == 0) {
          // The SizeArray offset is at 0x34 in the header and its entries are 2 bytes each. The
          // current size changes for HII pointer tokens too, although their value goes to a
          // variable.
          const UINTN sizeEntry = imagekit::GetU32(expected, 0x34) + 2 * literal.CurrentSizeEntry(token);
          imagekit::PutU16(expected, sizeEntry, static_cast<uint16_t>(size));
          if (!hii) {
            const auto *place = static_cast<const UINT8 *>(literal.DirectGetPtr(token));
            // Only the first `size` bytes change; the tail of a longer earlier value stays. The
            // live address minus the image base gives the offset in the snapshot.
            std::copy_n(value.begin(), size, expected.begin() + (place - base));
          }
        }

        // DirectSetPtr takes the size and gives one back through this variable. The typed slots
        // have no size argument and leave it as it was.
        UINTN passed = size;
        const EFI_STATUS status = width == 0   ? driver->service->DirectSetPtr(token, &passed, value.data())
                                  : width == 1 ? driver->service->DirectSet8(token, value[0])
                                  : width == 2 ? driver->service->DirectSet16(token, imagekit::GetU16(value, 0))
                                  : width == 4 ? driver->service->DirectSet32(token, imagekit::GetU32(value, 0))
                                               : driver->service->DirectSet64(token, imagekit::GetU64(value, 0));
        found.Check(status, wanted, "status" + query);
        found.Check(passed, wantedSize, "size" + query);
        // Compared down to a bool because Disagreements cannot print a vector, and a whole image
        // would bury the report.
        found.Check(Snapshot(inPei) == expected, true, "image bytes" + query);
        found.Check(Snapshot(!inPei) == other, true, "other image's bytes" + query);
        if (!hii || wanted != EFI_SUCCESS) continue;
        // The variable did not exist: the write composed it.
        const std::u16string name = literal.VariableName(token);
        const EFI_GUID vendor = literal.VariableVendor(token);
        const auto stored = platform().variable(name, vendor);
        const differential::ComposedVariable composed =
            literal.ComposeWith(token, std::vector<uint8_t>(value.begin(), value.begin() + size));
        found.Check(stored.has_value(), true, "variable written" + query);
        if (!stored) continue;
        found.Check(stored->first, composed.attributes, "variable attributes" + query);
        found.Check(stored->second == composed.bytes, true, "variable bytes" + query);
        // Setting a variable with no data deletes it. Without this, a later token or SKU that uses
        // the same variable would update it in place of creating it, and the composed bytes would
        // no longer be what the write stores.
        ASSERT_EQ(platform().setVariable(name, vendor, stored->first, {}), EFI_SUCCESS);
      }
    }
    EXPECT_EQ(found.count(), 0u) << found.Report();
  }
}

}  // namespace
