// How the lookup index lays out its tables: open-addressing tables sized to their entries, and
// arrays carved one after another out of one pool buffer.
#pragma once

#include <uefi/base.h>

// Open-addressing tables have one and a half times as many slots as entries, so that a probe ends
// after a few slots on average, and always at least one slot more than entries: every probe loop
// stops at an empty slot.
inline UINT32 SlotsFor(UINTN Entries) {
  if (Entries == 0) return 0;
  return static_cast<UINT32>(Entries + (Entries / 2 > 0 ? Entries / 2 : 1));
}

// The pair tables are probed on every access by GUID and every step of a walk, and as often to
// miss as to hit: a DXE pair is first looked for in the PEI map. Kept a quarter full, nearly every
// probe, hit or miss, ends at its home slot, which keeps a step's cost flat once the map outgrows
// the cache.
inline UINT32 SparseSlotsFor(UINTN Entries) { return static_cast<UINT32>(4 * Entries); }

// Hands out arrays of one buffer, each aligned for its element type (the pool's buffers are 8-byte
// aligned, the widest element's alignment). Run once without a buffer to learn the size, then
// with the buffer to place the arrays, so that both runs agree by construction.
struct Carver {
  UINT8 *Base;
  UINTN Used;
  BOOLEAN Overflow;

  template <class T>
  T *Take(UINTN Count) {
    static_assert(alignof(T) <= 8, "pool buffers are 8-byte aligned");
    constexpr UINTN Align = alignof(T);
    UINTN Bytes = 0;
    UINTN At = 0;
    // Coverage: the counts are 16-bit image counts, so no size overflows UINTN (the checks keep the
    // arithmetic honest); and gcov keeps no branch counts for this template's instances, whose two
    // passes (sizing, placing) run on every start.
    // GCOVR_EXCL_BR_START
    if (__builtin_mul_overflow(Count, sizeof(T), &Bytes) || __builtin_add_overflow(Used, Align - 1, &At)) {
      Overflow = TRUE;  // GCOVR_EXCL_LINE
      return nullptr;   // GCOVR_EXCL_LINE
    }
    // GCOVR_EXCL_BR_STOP
    At &= ~(Align - 1);
    if (__builtin_add_overflow(At, Bytes, &Used)) Overflow = TRUE;                     // GCOVR_EXCL_BR_LINE
    return Base != nullptr && !Overflow ? reinterpret_cast<T *>(Base + At) : nullptr;  // GCOVR_EXCL_BR_LINE
  }
};
