// Aligned arguments for the write-guard provider. Image bytes need no alignment, while a CHAR16
// string or an EFI_GUID argument must be naturally aligned. The provider may keep the pointers it
// is given, so a copy lives as long as the driver, and every later run hands out the same copy.
#pragma once

#include <uefi/uefi.h>

struct KeptCopy {
  KeptCopy *Next;
  const UINT8 *Source;
  // The copied bytes follow the node.
};

// Source itself when its address is a multiple of Alignment; otherwise the kept copy of its
// Bytes bytes, made on first use. NULL when the pool has no room for a copy: a misaligned
// argument is never handed out.
void *AlignedArgument(UINT8 *Source, UINTN Bytes, UINTN Alignment);
