// Small builders for the models that the imagekit tests write out.
#pragma once

#include <imagekit/model.h>

#include <string>
#include <vector>

namespace imagekit::testing {

inline Guid MakeGuid(const char *text) { return *Guid::parse(text); }

inline SkuValue Value(uint64_t skuId, std::vector<uint8_t> bytes, uint32_t vpdOffset = 0, VariableField variable = {}) {
  SkuValue value;
  value.skuId = skuId;
  value.bytes = std::move(bytes);
  value.vpdOffset = vpdOffset;
  value.variable = std::move(variable);
  return value;
}

inline Token Typed(std::string name, ValueType type, std::vector<uint8_t> bytes, Phase phase = Phase::Dxe) {
  Token token;
  token.name = std::move(name);
  token.space = "Sp";
  token.phase = phase;
  token.type = type;
  token.values = {Value(0, std::move(bytes))};
  return token;
}

inline Token Pointer(std::string name, uint16_t maxSize, std::vector<uint8_t> bytes, Storage storage = Storage::Data,
                     Phase phase = Phase::Dxe) {
  Token token = Typed(std::move(name), ValueType::Pointer, std::move(bytes), phase);
  token.maxSize = maxSize;
  token.storage = storage;
  return token;
}

inline Token External(Token token, uint32_t number) {
  token.externalNumber = number;
  return token;
}

// Gives a token one value per listed SKU id, each with the bytes the caller lists.
inline Token PerSku(Token token, std::vector<SkuValue> values) {
  token.perSku = true;
  token.values = std::move(values);
  return token;
}

inline VariableField Variable(std::u16string name, const char *guid, uint16_t fieldOffset, uint32_t attributes = 0,
                              bool readOnly = false) {
  return VariableField{std::move(name), MakeGuid(guid), fieldOffset, attributes, readOnly};
}

inline Database OneSpace(std::vector<Token> tokens) {
  Database database;
  database.spaces = {{"Sp", MakeGuid("11223344-5566-7788-99aa-bbccddeeff00")}};
  database.tokens = std::move(tokens);
  return database;
}

// Three DXE tokens: a BOOLEAN, an all-zero UINT32 (which goes to the zero-filled tail) and an
// external VOID* string token; the images it gives are pinned byte for byte in the producer tests.
inline Database SmallDatabase() {
  Database database = OneSpace({Typed("Flag", ValueType::Boolean, {0x01}), Typed("Zero", ValueType::Uint32, {0, 0, 0, 0}),
                                External(Pointer("Text", 4, {'a', 'b'}, Storage::String), 5)});
  database.skuIds = {0, 3};
  database.activeSku = 3;
  return database;
}

}  // namespace imagekit::testing
