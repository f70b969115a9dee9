// The producer: model -> PEI and DXE images in the database image format, every invariant kept.
#pragma once

#include <imagekit/model.h>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace imagekit {

// Where the producer put things, so that tests and tools can name (or damage) a field.
struct ImageLayout {
  uint32_t imageLength = 0;
  uint32_t zeroFillSize = 0;
  uint32_t tokenWordArray = 0;
  uint32_t externalMap = 0;
  uint32_t guidArray = 0;
  uint32_t stringPool = 0;
  uint32_t sizeArray = 0;
  uint32_t skuIdList = 0;
  uint32_t nameIndex = 0;  // 0 without names
  uint16_t tokenCount = 0;
  uint16_t externalTokenCount = 0;
  uint16_t guidCount = 0;
  std::vector<uint32_t> recordOffset;   // per LocalIndex: the RecordOffset of the stored word
  std::vector<int32_t> firstSizeEntry;  // per LocalIndex: first SizeArray entry, -1 for typed tokens
  std::vector<size_t> modelToken;       // per LocalIndex: index into Database::tokens
};

// The PEI image travels as a GUID HOB's data: the HOB's 16-bit length, kept a multiple of 8
// (0xFFF8), holds the 8-byte generic header and the 16-byte GUID too.
inline constexpr uint32_t kLargestPeiImage = 0xFFF8 - 8 - 16;

struct ProduceOptions {
  // Put all-zero KindData values of the DXE image into the zero-filled tail (ZeroFillSize).
  bool zeroFillTail = true;
  // Every VPD value must end within this many bytes of the VPD region's start; it bounds the
  // size of Images::vpd. The tool sets it to the size of the window that holds the region.
  uint32_t maxVpdRegionSize = 16u << 20;
};

struct Images {
  std::vector<uint8_t> pei;  // the PEI image's whole span, as a HOB's data
  std::vector<uint8_t> dxe;  // the DXE image's stored bytes (ImageLength), as the RAW section
  std::vector<uint8_t> vpd;  // the VPD region's content; empty without VPD tokens
  ImageLayout peiLayout;
  ImageLayout dxeLayout;
  // Global token number (1-based, PEI first) of each Database::tokens entry.
  std::vector<uint32_t> tokenNumber;
};

// A model that breaks a rule of the format; `where` is a JSON pointer into the description
// (for instance "/tokens/12/value").
struct ModelError : std::runtime_error {
  std::string where;
  ModelError(std::string where_, const std::string &message) : std::runtime_error(message), where(std::move(where_)) {}
};

// Bytes of one element of a per-SKU token's value array (after its SkuRecord): the value itself
// for data storage, a 4-byte offset for string and VPD storage, a VariableRecord for HII.
uint32_t SkuElementSize(const Token &token);

// Throws ModelError for a model that cannot be written without breaking an invariant.
Images Produce(const Database &database, const ProduceOptions &options = {});

}  // namespace imagekit
