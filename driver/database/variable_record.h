// The NUL-terminated UTF-16 variable names that VariableRecords name, read without alignment: the
// HII accesses, the lookup index and the write-guard requests all measure and compare them here.
#pragma once

#include <pcdb_format/little_endian.h>

#include <uefi/base.h>

// Bytes of the name, its terminator included.
inline UINTN VariableNameBytes(const void *Name) {
  const UINT8 *Units = static_cast<const UINT8 *>(Name);
  UINTN Bytes = 0;
  while (LoadU16(Units + Bytes) != 0) Bytes += sizeof(CHAR16);
  return Bytes + sizeof(CHAR16);
}

// TRUE when the names hold the same code units.
inline BOOLEAN SameVariableName(const void *a, const void *b) {
  const UINT8 *Left = static_cast<const UINT8 *>(a);
  const UINT8 *Right = static_cast<const UINT8 *>(b);
  for (UINTN i = 0;; i += sizeof(CHAR16)) {
    const UINT16 Unit = LoadU16(Left + i);
    if (Unit != LoadU16(Right + i)) return FALSE;
    if (Unit == 0) return TRUE;
  }
}
