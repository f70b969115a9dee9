// The database model: what a platform description says, independent of the image bytes.
// The producer (producer.h) turns it into the PEI and DXE images; the reader (reader.h) turns
// images back into it.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace imagekit {

// A GUID in its standard byte layout (u32, u16, u16, 8 bytes), stored as the 16 image bytes.
struct Guid {
  std::array<uint8_t, 16> bytes{};

  // "xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx", case-insensitive; nullopt when malformed.
  static std::optional<Guid> parse(const std::string &text);
  // Lower-case registry form.
  std::string str() const;
  bool operator==(const Guid &) const = default;
  auto operator<=>(const Guid &) const = default;
};

enum class Phase { Pei, Dxe };
enum class ValueType { Uint8, Uint16, Uint32, Uint64, Boolean, Pointer };
enum class Storage { Data, String, Vpd, Hii, HiiString };

// The UEFI variable field behind an HII-backed token (one per SKU value for per-SKU tokens).
struct VariableField {
  std::u16string name;
  Guid vendorGuid;
  uint16_t fieldOffset = 0;
  uint32_t attributes = 0;  // 0: none given
  bool readOnly = false;    // AccessFlags bit 0: the variable is to be write-protected
  bool operator==(const VariableField &) const = default;
};

// One value of a token. For a token without per-SKU values there is exactly one, skuId 0.
struct SkuValue {
  uint64_t skuId = 0;
  // The value (for HII kinds: the default) as little-endian bytes: exactly the width for typed
  // tokens; for pointer tokens the current value, whose length is the current size (at most
  // maxSize; the rest of the maxSize buffer is zero).
  std::vector<uint8_t> bytes;
  uint32_t vpdOffset = 0;  // Storage::Vpd: offset of the value in the VPD region
  VariableField variable;  // Storage::Hii, Storage::HiiString
  bool operator==(const SkuValue &) const = default;
};

struct Token {
  std::string name;   // the token's own name (NameIndex TokenName)
  std::string space;  // the name of one of Database::spaces
  Phase phase = Phase::Dxe;
  std::optional<uint32_t> externalNumber;  // absent: a plain token
  ValueType type = ValueType::Uint32;
  uint16_t maxSize = 0;  // pointer tokens: maximum size in bytes (for Vpd: the size)
  Storage storage = Storage::Data;
  bool perSku = false;           // KindSku: `values` follow the token's own SKU id list, in order
  std::vector<SkuValue> values;  // exactly one when !perSku
  bool operator==(const Token &) const = default;
};

struct TokenSpace {
  std::string name;
  Guid guid;
  bool operator==(const TokenSpace &) const = default;
};

struct Database {
  std::vector<uint64_t> skuIds{0};  // the header SkuIdList (the SKUs the platform supports)
  uint64_t activeSku = 0;           // ActiveSkuId of both headers
  std::vector<TokenSpace> spaces;
  std::vector<Token> tokens;
  bool names = true;  // emit a NameIndex
  bool operator==(const Database &) const = default;
};

// Value width in bytes of a typed token; 0 for a pointer token.
unsigned ValueWidth(ValueType type);

// The attribute sets a configuration variable's record may carry: 0 (none given: the variable's
// own, or non-volatile, boot-service and runtime for a new one), non-volatile and boot-service
// (0x3), or those and runtime (0x7). With any other bit every field write fails, or, with
// EFI_VARIABLE_APPEND_WRITE, is appended to the variable instead of replacing the field.
bool IsConfigurationVariableAttributes(uint32_t attributes);

}  // namespace imagekit
