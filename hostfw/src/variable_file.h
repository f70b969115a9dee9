// The backing file of the variable store: a text file, one variable per line.
//
//   # hostfw variable store, version 1
//   <vendor GUID> <attributes> <name> <data>
//
// <vendor GUID> is the registry form (8-4-4-4-12 hex digits); <attributes> 8 hex digits; <name>
// the UTF-16 code units of the name, without terminator, 4 hex digits each; <data> the bytes, 2
// hex digits each. Fields are separated by one space. Lines that are empty or start with '#' are
// ignored. Only non-volatile variables are written. The file is replaced atomically (written
// and flushed beside it, then renamed).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <uefi/uefi.h>

namespace hostfw::detail {

struct StoredVariable {
  std::u16string name;
  EFI_GUID guid;
  UINT32 attributes;
  std::vector<uint8_t> data;
};

// An absent file reads as empty. Throws std::runtime_error ("PATH: error: cannot read: REASON",
// or "PATH:LINE: error: WHY") for a file that cannot be read, a malformed line, attributes that a
// stored variable cannot have (non-volatile and boot-service access are required, runtime access
// allowed, nothing else), or a variable given twice.
std::vector<StoredVariable> loadVariableFile(const std::string &path);
// Replaces the file atomically. Returns "" when done, otherwise "PATH: error: cannot write:
// REASON" with the old file left whole.
std::string saveVariableFile(const std::string &path, const std::vector<StoredVariable> &variables);

}  // namespace hostfw::detail
