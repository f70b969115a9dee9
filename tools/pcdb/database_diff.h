// What differs between two databases, token by token: the comparison behind `pcdb diff`, apart
// from how its result is printed.
#pragma once

#include "common.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace pcdb::tool {

// One side of a diff: the database and whether its tokens carry their own names (a description
// always does; images only with a NameIndex).
struct DiffSide {
  LoadedDatabase loaded;
  bool names = false;
};

// How tokens of the two sides are paired.
enum class Matching {
  Names,    // SPACE.NAME
  Numbers,  // (space GUID, external number) for external tokens, the token number for plain ones
};

// A run of differing bytes of two byte buffers; each side holds the bytes it has in the run (a
// shorter buffer may have fewer, or none).
struct ByteRun {
  size_t offset = 0;
  std::vector<uint8_t> a;
  std::vector<uint8_t> b;
};

enum class ChangeKind { Added, Removed, Changed };

// One difference. Token changes name the token; platform changes have an empty token. Per-value
// fields carry the SKU whose value differs ("*": the token has one value for every SKU).
struct Change {
  ChangeKind kind = ChangeKind::Changed;
  std::string token;  // SPACE.NAME, "token N", or "GUID:NUMBER"; empty for the platform
  std::optional<uint32_t> numberA;
  std::optional<uint32_t> numberB;
  std::string field;  // "token" for an added or removed one
  std::string sku;    // empty for fields of the token or platform
  std::string a;      // as a description writes it; empty when the side has none
  std::string b;
  std::vector<ByteRun> bytes;  // byte buffers: only the runs that differ
};

struct DiffOptions {
  std::optional<uint64_t> sku;  // compare only the values this SKU reads
  bool layout = true;           // token numbers and image offsets are compared too
};

struct DatabaseDiff {
  Matching matching = Matching::Names;
  std::string matchingReason;      // why, when tokens are not matched by name
  std::vector<std::string> notes;  // what could not be compared, and why
  std::vector<Change> changes;     // the platform's first, then each token's in token-number order
  size_t tokensA = 0;
  size_t tokensB = 0;
  size_t added = 0;
  size_t removed = 0;
  size_t changed = 0;  // tokens with at least one changed field
  bool platformChanged = false;
};

// Time linear in the number of tokens and values of both sides.
DatabaseDiff DiffDatabases(const DiffSide &a, const DiffSide &b, const DiffOptions &options);

// "added", "removed", "changed".
const char *ChangeKindName(ChangeKind kind);

}  // namespace pcdb::tool
