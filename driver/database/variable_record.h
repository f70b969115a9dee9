// The fields of a VariableRecord that name its UEFI variable: the vendor GUID (an entry of the
// image's GuidArray) and the name (a NUL-terminated UTF-16 string in its StringPool). The HII
// accesses and the lookup index both read them here.
#pragma once

#include "database/image_format.h"

inline const UINT8 *RecordVendorGuid(UINT8 *Image, const UINT8 *Record) {
  const UINTN Index = LoadU16(Record + VariableGuidIndex);
  return Image + static_cast<UINTN>(GuidArrayOffsetOf(Image)) + Index * GuidSize;
}

inline UINT8 *RecordVariableName(UINT8 *Image, const UINT8 *Record) {
  return Image + static_cast<UINTN>(StringPoolOffsetOf(Image)) + LoadU32(Record + VariableNameOffset);
}

// TRUE when the NUL-terminated UTF-16 names hold the same code units (neither needs alignment).
inline BOOLEAN SameVariableName(const void *a, const void *b) {
  const UINT8 *Left = static_cast<const UINT8 *>(a);
  const UINT8 *Right = static_cast<const UINT8 *>(b);
  for (UINTN i = 0;; i += sizeof(CHAR16)) {
    const UINT16 Unit = LoadU16(Left + i);
    if (Unit != LoadU16(Right + i)) return FALSE;
    if (Unit == 0) return TRUE;
  }
}
