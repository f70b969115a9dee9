// The backing file of the variable store: a text file, one variable per line.
//
//   # hostfw variable store, version 1
//   <vendor GUID> <attributes> <name> <data>
//
// <vendor GUID> is the registry form (8-4-4-4-12 hex digits); <attributes> 8 hex digits; <name>
// the UTF-16 code units of the name, without terminator, 4 hex digits each; <data> the bytes, 2
// hex digits each. Fields are separated by one space. Lines that are empty or start with '#' are
// ignored. Only non-volatile variables are written. The file is replaced atomically (written
// beside it, then renamed).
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

// Throws std::runtime_error naming the line on a malformed file; an absent file reads as empty.
std::vector<StoredVariable> loadVariableFile(const std::string &path);
// Returns false when the file could not be written.
bool saveVariableFile(const std::string &path, const std::vector<StoredVariable> &variables);

}  // namespace hostfw::detail
