// A few lines of model per fixture: builders for the tokens that the driver tests boot with and
// that the imagekit tests produce and read back. Header-only over imagekit, so that
// suites which do not boot the driver include it too.
#pragma once

#include <imagekit/model.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace pcdbtest {

inline imagekit::Guid MakeGuid(const char *text) { return *imagekit::Guid::parse(text); }

// The token space that the builders put tokens in unless told otherwise, and OneSpaceDatabase's.
inline constexpr const char *kSpaceName = "Space";
inline const imagekit::Guid kSpaceGuid = MakeGuid("8f4c5e2a-1b3d-4e6f-9a0b-7c8d9e0f1a2b");

inline imagekit::SkuValue SkuBytes(uint64_t skuId, std::vector<uint8_t> bytes, uint32_t vpdOffset = 0,
                                   imagekit::VariableField variable = {}) {
  imagekit::SkuValue value;
  value.skuId = skuId;
  value.bytes = std::move(bytes);
  value.vpdOffset = vpdOffset;
  value.variable = std::move(variable);
  return value;
}

inline imagekit::Token TypedToken(std::string name, imagekit::ValueType type, std::vector<uint8_t> bytes,
                                  imagekit::Phase phase = imagekit::Phase::Dxe, std::string space = kSpaceName) {
  imagekit::Token token;
  token.name = std::move(name);
  token.space = std::move(space);
  token.phase = phase;
  token.type = type;
  token.values = {SkuBytes(0, std::move(bytes))};
  return token;
}

inline imagekit::Token PointerToken(std::string name, uint16_t maxSize, std::vector<uint8_t> bytes,
                                    imagekit::Storage storage = imagekit::Storage::Data,
                                    imagekit::Phase phase = imagekit::Phase::Dxe, std::string space = kSpaceName) {
  imagekit::Token token =
      TypedToken(std::move(name), imagekit::ValueType::Pointer, std::move(bytes), phase, std::move(space));
  token.maxSize = maxSize;
  token.storage = storage;
  return token;
}

inline imagekit::Token External(imagekit::Token token, uint32_t number) {
  token.externalNumber = number;
  return token;
}

// One value per listed SKU id, in list order.
inline imagekit::Token PerSku(imagekit::Token token, std::vector<imagekit::SkuValue> values) {
  token.perSku = true;
  token.values = std::move(values);
  return token;
}

// A database of one token space (by default kSpaceName, kSpaceGuid) whose SKUs are skuIds.
inline imagekit::Database OneSpaceDatabase(std::vector<imagekit::Token> tokens, std::vector<uint64_t> skuIds = {0},
                                           uint64_t activeSku = 0,
                                           imagekit::TokenSpace space = {kSpaceName, kSpaceGuid}) {
  imagekit::Database database;
  database.skuIds = std::move(skuIds);
  database.activeSku = activeSku;
  database.spaces = {std::move(space)};
  database.tokens = std::move(tokens);
  return database;
}

}  // namespace pcdbtest
