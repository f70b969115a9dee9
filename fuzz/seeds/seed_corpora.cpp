#include "seed_corpora.h"

#include "fuzz_input.h"

#include <hostfw/platform.h>
#include <imagekit/firmware_volume.h>
#include <imagekit/generator.h>
#include <imagekit/patch.h>
#include <imagekit/producer.h>
#include <pcdb_format/image_format.h>

#include <functional>
#include <optional>
#include <random>
#include <stdexcept>

namespace pcdbfuzz {

namespace {

// fuzz_boot's input: a flags byte (bit 0: no PEI HOB), the variable contents behind a u16 length,
// then the image pair.
std::vector<uint8_t> BootInput(uint8_t flags, const std::vector<uint8_t> &contents, const std::vector<uint8_t> &pair) {
  std::vector<uint8_t> input = {flags, static_cast<uint8_t>(contents.size()),
                                static_cast<uint8_t>(contents.size() >> 8)};
  input.insert(input.end(), contents.begin(), contents.end());
  input.insert(input.end(), pair.begin(), pair.end());
  return input;
}

std::vector<uint8_t> Repeated(std::vector<uint8_t> unit, size_t times) {
  std::vector<uint8_t> bytes;
  for (size_t i = 0; i < times; ++i) bytes.insert(bytes.end(), unit.begin(), unit.end());
  return bytes;
}

// A produced database and the DXE tokens its overlap seeds move.
struct Overlaps {
  imagekit::Database database;
  imagekit::Images images;
  uint32_t data16, data32, pointer, hii;  // LocalIndex in the DXE image
};

std::optional<uint32_t> FindDxe(const Overlaps &o, const std::function<bool(const imagekit::Token &)> &wanted) {
  const imagekit::ImageLayout &layout = o.images.dxeLayout;
  for (uint32_t local = 0; local < layout.tokenCount; ++local) {
    const imagekit::Token &token = o.database.tokens[layout.modelToken[local]];
    if (!token.perSku && wanted(token)) return local;
  }
  return std::nullopt;
}

bool Typed(const imagekit::Token &t, imagekit::ValueType type, imagekit::Storage storage) {
  return t.type == type && t.storage == storage;
}

// The first generated database whose DXE image has each kind of token the seeds need.
Overlaps OverlapDatabase() {
  using imagekit::Storage;
  using imagekit::ValueType;
  for (uint64_t seed = 0; seed < 64; ++seed) {
    imagekit::GeneratorOptions options;
    options.tokenCount = 40;
    options.hiiTokenCount = 4;
    Overlaps o{imagekit::GenerateDatabase(seed, options), {}, 0, 0, 0, 0};
    o.images = imagekit::Produce(o.database);
    const auto data16 = FindDxe(o, [](const imagekit::Token &t) { return Typed(t, ValueType::Uint16, Storage::Data); });
    const auto data32 = FindDxe(o, [](const imagekit::Token &t) { return Typed(t, ValueType::Uint32, Storage::Data); });
    const auto pointer =
        FindDxe(o, [](const imagekit::Token &t) { return Typed(t, ValueType::Pointer, Storage::Data); });
    const auto hii = FindDxe(o, [](const imagekit::Token &t) { return Typed(t, ValueType::Uint32, Storage::Hii); });
    if (data16 && data32 && pointer && hii && o.images.dxeLayout.externalTokenCount != 0) {
      o.data16 = *data16, o.data32 = *data32, o.pointer = *pointer, o.hii = *hii;
      return o;
    }
  }
  throw std::logic_error("no generated database has every token the overlap seeds need");
}

void MoveRecord(Overlaps &o, uint32_t local, uint32_t offset) {
  const size_t at = o.images.dxeLayout.tokenWordArray + 4 * size_t{local};
  const uint32_t word = imagekit::GetU32(o.images.dxe, at);
  imagekit::PutU32(o.images.dxe, at, (word & ~RecordOffsetMask) | offset);
}

// Each crashed the driver after a legitimate write, or a read of an HII token, before start-up
// refused images whose writable bytes lie over what the driver follows.
std::vector<Seed> OverlapSeeds() {
  struct Case {
    const char *name;
    std::function<void(Overlaps &)> damage;
    std::function<std::vector<uint8_t>(const Overlaps &)> contents;  // the variables' and the values written
  };
  const Case cases[] = {
      {"size-maximum",  // a UINT16 over a pointer token's maximum size: a write raises it to 0x2000
       [](Overlaps &o) {
         const imagekit::ImageLayout &l = o.images.dxeLayout;
         MoveRecord(o, o.data16, l.sizeArray + 2 * static_cast<uint32_t>(l.firstSizeEntry.at(o.pointer)));
       },
       [](const Overlaps &) {
         return Repeated({0x00, 0x20}, 4);
       }},
      {"map-entry",  // a UINT32 over an ExternalMap entry
       [](Overlaps &o) { MoveRecord(o, o.data32, o.images.dxeLayout.externalMap); },
       [](const Overlaps &) {
         return Repeated({0x01, 0x00, 0x00, 0x00}, 2);
       }},
      {"token-word-array-offset",  // a UINT32 over the header's TokenWordArrayOffset
       [](Overlaps &o) { MoveRecord(o, o.data32, HeaderTokenWordArrayOffset); },
       [](const Overlaps &) {
         return Repeated({0xF0, 0xFF, 0xFF, 0x7F}, 2);
       }},
      {"hii-storage",  // an HII token's value storage over the TokenWordArray, filled from its variable
       [](Overlaps &o) {
         const uint32_t record = o.images.dxeLayout.recordOffset.at(o.hii);
         imagekit::PutU32(o.images.dxe, record + VariableDefaultOffset, o.images.dxeLayout.tokenWordArray);
       },
       // The token's field of its variable holds a word whose record lies far outside the image.
       [](const Overlaps &o) {
         const uint16_t field = o.database.tokens[o.images.dxeLayout.modelToken[o.hii]].values[0].variable.fieldOffset;
         std::vector<uint8_t> contents(field, 0);
         for (uint8_t b : {0x01, 0x00, 0xF0, 0xFF}) contents.push_back(b);
         return contents;
       }},
  };
  std::vector<Seed> seeds;
  for (const Case &c : cases) {
    Overlaps o = OverlapDatabase();
    c.damage(o);
    seeds.push_back({std::string("boot/corpus/overlap-") + c.name,
                     BootInput(0, c.contents(o), WriteImagePair(o.images.pei, o.images.dxe))});
  }
  return seeds;
}

// A database whose plain VPD tokens' addresses, hostfw's VpdRegionBase plus each offset in 32
// bits, come to 0: a typed read of such a token once loaded from that address, where every other
// read finds no value.
Seed VpdAddressZeroSeed() {
  imagekit::GeneratorOptions options;
  options.perSkuFraction = 0;
  const imagekit::Database database = imagekit::GenerateDatabase(0, options);
  imagekit::Images images = imagekit::Produce(database);
  for (imagekit::ImageLayout *layout : {&images.peiLayout, &images.dxeLayout}) {
    std::vector<uint8_t> &image = layout == &images.peiLayout ? images.pei : images.dxe;
    for (size_t local = 0; local < layout->modelToken.size(); ++local) {
      if (database.tokens[layout->modelToken[local]].storage != imagekit::Storage::Vpd) continue;
      imagekit::PutU32(image, layout->recordOffset[local], static_cast<uint32_t>(0u - hostfw::kVpdWindowBase));
    }
  }
  return {"boot/corpus/vpd-address-zero", BootInput(0, {}, WriteImagePair(images.pei, images.dxe))};
}

}  // namespace

std::vector<Seed> SeedCorpora() {
  std::vector<Seed> seeds;
  for (uint64_t seed = 0; seed < 4; ++seed) {
    imagekit::GeneratorOptions options;
    options.tokenCount = 10 + 8 * seed;
    options.hiiTokenCount = 3;
    options.peiFraction = seed == 3 ? 0 : 0.3;
    const imagekit::Images images = imagekit::Produce(imagekit::GenerateDatabase(seed, options));
    const std::vector<uint8_t> pair = WriteImagePair(images.pei, images.dxe);
    seeds.push_back({"check/corpus/generated-" + std::to_string(seed), pair});
    const std::vector<uint8_t> contents = Repeated({0x01, 0x00, 0xF0, 0xFF, 0x00, 0x20, 0x00, 0x00}, 1 + seed);
    seeds.push_back({"boot/corpus/generated-" + std::to_string(seed), BootInput(seed == 3 ? 1 : 0, contents, pair)});
  }
  // A database that starts, with no variable contents: the values written come from zero bytes.
  {
    const imagekit::Images images = imagekit::Produce(imagekit::GenerateDatabase(0, {}));
    seeds.push_back({"boot/corpus/empty-contents", BootInput(0, {}, WriteImagePair(images.pei, images.dxe))});
  }
  seeds.push_back(VpdAddressZeroSeed());
  const std::vector<Seed> overlaps = OverlapSeeds();
  seeds.insert(seeds.end(), overlaps.begin(), overlaps.end());
  // An image of 72 zero bytes in each role.
  const std::vector<uint8_t> header(72, 0);
  seeds.push_back({"check/corpus/zero-headers", WriteImagePair(header, header)});
  // Volumes holding the driver's file (named with the default OwnFileGuid) beside another file,
  // in both erase polarities, and one inside a flash image.
  for (uint64_t seed = 0; seed < 2; ++seed) {
    imagekit::DriverFileContents own;
    own.name = *imagekit::Guid::parse("5a5d3e0c-7b2f-4c1e-9d61-3f0a8c2b9e47");
    own.driverImage = std::vector<uint8_t>(40 + 13 * seed, 0x4d);
    own.dxeImage = imagekit::Produce(imagekit::GenerateDatabase(seed, {})).dxe;
    own.userInterfaceName = u"pcdb";
    imagekit::DriverFileContents other = own;
    other.name = *imagekit::Guid::parse("0e2e0e2e-1111-4222-8333-444455556666");
    other.dxeImage.resize(5);
    imagekit::VolumeOptions options;
    options.blockSize = 0x200;
    options.erasePolarity = seed == 0;
    std::vector<uint8_t> volume = imagekit::BuildVolume({imagekit::BuildDriverFile(other, options.erasePolarity),
                                                         imagekit::BuildDriverFile(own, options.erasePolarity)},
                                                        options);
    seeds.push_back({"volume/corpus/volume-" + std::to_string(seed), volume});
    if (seed == 0) {
      std::vector<uint8_t> flash(0x108, 0x5a);
      flash.insert(flash.end(), volume.begin(), volume.end());
      seeds.push_back({"volume/corpus/flash", flash});
    }
  }
  std::mt19937 random(7);
  for (int program = 0; program < 6; ++program) {
    std::vector<uint8_t> bytes(64 + 48 * program);
    for (uint8_t &b : bytes) b = static_cast<uint8_t>(random());
    bytes[0] = static_cast<uint8_t>(program);
    seeds.push_back({"calls/corpus/program-" + std::to_string(program), bytes});
  }
  return seeds;
}

}  // namespace pcdbfuzz
