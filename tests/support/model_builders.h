// A few lines of model per fixture: builders for the tokens that the driver tests boot with and
// that the imagekit tests produce and read back. Header-only over imagekit, so that
// suites which do not boot the driver include it too; the imagekit suites' short names over their
// own space follow at the end.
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

// The token with every value in one field of one UEFI variable: HII-string storage for a token
// stored as a string, HII storage (a field of the value's type, or a buffer) for any other.
inline imagekit::Token Hii(imagekit::Token token, const imagekit::VariableField &field) {
  const bool string = token.storage == imagekit::Storage::String || token.storage == imagekit::Storage::HiiString;
  token.storage = string ? imagekit::Storage::HiiString : imagekit::Storage::Hii;
  for (imagekit::SkuValue &value : token.values) value.variable = field;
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

// The imagekit suites' names for the builders above, all in the one space "Sp" whose name and GUID
// the producer tests pin byte for byte.
namespace imagekit::testing {

using pcdbtest::External;
using pcdbtest::Hii;
using pcdbtest::MakeGuid;
using pcdbtest::PerSku;

inline constexpr const char *kSpace = "Sp";

inline SkuValue Value(uint64_t skuId, std::vector<uint8_t> bytes, uint32_t vpdOffset = 0, VariableField variable = {}) {
  return pcdbtest::SkuBytes(skuId, std::move(bytes), vpdOffset, std::move(variable));
}

inline Token Typed(std::string name, ValueType type, std::vector<uint8_t> bytes, Phase phase = Phase::Dxe) {
  return pcdbtest::TypedToken(std::move(name), type, std::move(bytes), phase, kSpace);
}

inline Token Pointer(std::string name, uint16_t maxSize, std::vector<uint8_t> bytes, Storage storage = Storage::Data,
                     Phase phase = Phase::Dxe) {
  return pcdbtest::PointerToken(std::move(name), maxSize, std::move(bytes), storage, phase, kSpace);
}

inline Database OneSpace(std::vector<Token> tokens) {
  return pcdbtest::OneSpaceDatabase(std::move(tokens), {0}, 0,
                                    {kSpace, MakeGuid("11223344-5566-7788-99aa-bbccddeeff00")});
}

// Three DXE tokens: a BOOLEAN, an all-zero UINT32 (which goes to the zero-filled tail) and an
// external VOID* string token; the images it gives are pinned byte for byte in the producer tests.
inline Database SmallDatabase() {
  Database database =
      OneSpace({Typed("Flag", ValueType::Boolean, {0x01}), Typed("Zero", ValueType::Uint32, {0, 0, 0, 0}),
                External(Pointer("Text", 4, {'a', 'b'}, Storage::String), 5)});
  database.skuIds = {0, 3};
  database.activeSku = 3;
  return database;
}

}  // namespace imagekit::testing
