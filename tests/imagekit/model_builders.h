// The imagekit suites' names for the shared model builders, all in the one space "Sp" whose name
// and GUID the producer tests pin byte for byte.
#pragma once

#include "../support/model_builders.h"

#include <imagekit/model.h>

#include <string>
#include <utility>
#include <vector>

namespace imagekit::testing {

using pcdbtest::External;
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

inline VariableField Variable(std::u16string name, const char *guid, uint16_t fieldOffset, uint32_t attributes = 0,
                              bool readOnly = false) {
  return VariableField{std::move(name), MakeGuid(guid), fieldOffset, attributes, readOnly};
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
