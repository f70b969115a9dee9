// The one set of helpers through which multi-byte quantities are read from and written to image
// bytes and values: little-endian, assembled from single bytes, so no address needs alignment.
// Always inlined: once inlined, each compiles to one load or store, but an inliner judging them by
// their byte operations at -Oz leaves them as calls (a LoadU64 then makes two calls to LoadU32).
#pragma once

#include <uefi/base.h>

__attribute__((always_inline)) inline UINT16 LoadU16(const void *Address) {
  const UINT8 *b = static_cast<const UINT8 *>(Address);
  return static_cast<UINT16>(b[0] | (b[1] << 8));
}

__attribute__((always_inline)) inline UINT32 LoadU32(const void *Address) {
  const UINT8 *b = static_cast<const UINT8 *>(Address);
  return static_cast<UINT32>(LoadU16(b)) | (static_cast<UINT32>(LoadU16(b + 2)) << 16);
}

__attribute__((always_inline)) inline UINT64 LoadU64(const void *Address) {
  const UINT8 *b = static_cast<const UINT8 *>(Address);
  return static_cast<UINT64>(LoadU32(b)) | (static_cast<UINT64>(LoadU32(b + 4)) << 32);
}

__attribute__((always_inline)) inline void StoreU16(void *Address, UINT16 Value) {
  UINT8 *b = static_cast<UINT8 *>(Address);
  b[0] = static_cast<UINT8>(Value);
  b[1] = static_cast<UINT8>(Value >> 8);
}

__attribute__((always_inline)) inline void StoreU32(void *Address, UINT32 Value) {
  UINT8 *b = static_cast<UINT8 *>(Address);
  StoreU16(b, static_cast<UINT16>(Value));
  StoreU16(b + 2, static_cast<UINT16>(Value >> 16));
}

__attribute__((always_inline)) inline void StoreU64(void *Address, UINT64 Value) {
  UINT8 *b = static_cast<UINT8 *>(Address);
  StoreU32(b, static_cast<UINT32>(Value));
  StoreU32(b + 4, static_cast<UINT32>(Value >> 32));
}
