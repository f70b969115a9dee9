/*
 * Works out from the fixture's tables what a check should expect of a token. A token is found by a
 * linear scan on its full name, and its value and size by scans of its Values on the SKU id.
 * Results point into those tables, so nothing is allocated.
 */
#include "app/expect.h"

#include "app/services.h"

namespace e2e {

UINTN Width(FixtureType Type) {
  switch (Type) {
    case FixtureType::Uint8:
    case FixtureType::Boolean:
      return 1;
    case FixtureType::Uint16:
      return 2;
    case FixtureType::Uint32:
      return 4;
    case FixtureType::Uint64:
      return 8;
    case FixtureType::Pointer:
      return 0;
  }
  return 0;
}

bool IsHii(const FixtureToken &Token) {
  return Token.Storage == FixtureStorage::Hii || Token.Storage == FixtureStorage::HiiString;
}

const FixtureValue *ValueForSku(const FixtureToken &Token, UINT64 Sku) {
  for (UINTN Index = 0; Index < Token.ValueCount; ++Index) {
    if (Token.Values[Index].SkuId == Sku) return &Token.Values[Index];
  }
  // A second pass, so that a SKU 0 entry listed early cannot win over an exact match further on.
  for (UINTN Index = 0; Index < Token.ValueCount; ++Index) {
    if (Token.Values[Index].SkuId == 0) return &Token.Values[Index];
  }
  return nullptr;
}

UINTN SizeForSku(const FixtureToken &Token, UINT64 Sku) {
  if (Token.Type != FixtureType::Pointer) return Width(Token.Type);
  if (Token.Storage == FixtureStorage::Vpd) return Token.MaxSize;
  for (UINTN Index = 0; Index < Token.ValueCount; ++Index) {
    if (Token.Values[Index].SkuId == Sku) return Token.Values[Index].Length;
  }
  // With SKUs 2 and 0 listed, SKU 5 takes SKU 2's length here, though ValueForSku gives it SKU 0's
  // value.
  return Token.ValueCount != 0 ? Token.Values[0].Length : 0;
}

// Folds from the last byte down: {0x34, 0x12} gives 0x12, then 0x1234. Length 0 gives 0.
UINT64 LittleEndian(const UINT8 *Bytes, UINTN Length) {
  UINT64 Value = 0;
  for (UINTN Index = Length; Index > 0; --Index) Value = (Value << 8) | Bytes[Index - 1];
  return Value;
}

const FixtureToken *FindToken(const char *FullName) {
  for (UINTN Index = 0; Index < TheFixture.TokenCount; ++Index) {
    if (SameAscii(TheFixture.Tokens[Index].FullName, FullName)) return &TheFixture.Tokens[Index];
  }
  return nullptr;
}

const FixtureToken *Need(Check &C, const char *FullName) {
  const FixtureToken *Token = FindToken(FullName);
  if (Token == nullptr) C.Fail().Text("the description lacks ").Text(FullName);
  return Token;
}

// Needs at least one token: a count of 0 would wrap the index.
const FixtureToken &LastToken() { return TheFixture.Tokens[TheFixture.TokenCount - 1]; }

UINTN TokenTotal() { return TheFixture.TokenCount; }

}  // namespace e2e
