// The backing file of the variable store: a text file, one variable per line.
//
//   # hostfw variable store, version 1
//   <vendor GUID> <attributes> <name> <data>
//
// <vendor GUID> is the registry form (8-4-4-4-12 hex digits); <attributes> 8 hex digits; <name>
// the UTF-16 code units of the name, without terminator, 4 hex digits each; <data> the bytes, 2
// hex digits each. Fields are separated by one space. Lines that are empty or start with '#' are
// ignored. Only non-volatile variables are written. The file is replaced atomically (written
// and flushed beside it, then renamed; see FileReplacement: through a symlink, keeping the
// mode). It must be a regular file of at most kLargestVariableFile bytes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <uefi/uefi.h>

namespace hostfw::detail {

// About 32 MiB of variable data: far more than any firmware's variable store holds.
inline constexpr size_t kLargestVariableFile = size_t(64) << 20;

struct StoredVariable {
  std::u16string name;
  EFI_GUID guid;
  UINT32 attributes;
  std::vector<uint8_t> data;
};

// An absent file reads as empty. Throws std::runtime_error ("PATH: error: cannot read: REASON",
// or "PATH:LINE: error: WHY") for a file that cannot be read (one that is not a regular file or
// is larger than kLargestVariableFile included), a malformed line, attributes that a
// stored variable cannot have (non-volatile and boot-service access are required, runtime access
// allowed, nothing else), or a variable given twice.
std::vector<StoredVariable> loadVariableFile(const std::string &path);
// Replaces the file atomically; a store larger than kLargestVariableFile is refused. Returns ""
// when done, otherwise "PATH: error: cannot write: REASON" with the old file left whole.
std::string saveVariableFile(const std::string &path, const std::vector<StoredVariable> &variables);

}  // namespace hostfw::detail
