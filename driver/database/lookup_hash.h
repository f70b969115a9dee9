// The hash functions of the lookup index: the same bits at build time and at lookup time.
#pragma once

#include <pcdb_format/little_endian.h>

#include <uefi/base.h>

// A full-avalanche finaliser: every input bit moves every output bit, so that any bits of the
// result give evenly spread table slots for GUIDs and numbers that differ in a few bits.
inline UINT64 MixBits(UINT64 Value) {
  Value ^= Value >> 30;
  Value *= 0xBF58476D1CE4E5B9ull;
  Value ^= Value >> 27;
  Value *= 0x94D049BB133111EBull;
  return Value ^ (Value >> 31);
}

// The open-addressing tables of the index have any number of slots, sized to their entries rather
// than to a power of two: a hash picks its first slot by the high 32 bits scaled to the slot
// count (a multiply, no division), and a probe moves to the next slot, wrapping at the end.
inline UINT32 FirstSlot(UINT64 Hash, UINT32 Slots) { return static_cast<UINT32>(((Hash >> 32) * Slots) >> 32); }
inline UINT32 NextSlot(UINT32 Slot, UINT32 Slots) { return Slot + 1 < Slots ? Slot + 1 : 0; }

// A NULL GUID hashes as the all-zero GUID, which is what it compares equal to.
inline UINT64 GuidHash(const void *Guid) {
  if (Guid == nullptr) return MixBits(0);
  const UINT8 *Bytes = static_cast<const UINT8 *>(Guid);
  return MixBits(LoadU64(Bytes) ^ MixBits(LoadU64(Bytes + 8)));
}

inline UINT64 PairHash(UINTN GuidIndex, UINT32 Number) {
  return MixBits((static_cast<UINT64>(GuidIndex) << 32) | Number);
}

// FNV-1a over the UTF-16 code units of a NUL-terminated name, read without alignment.
inline UINT64 NameHash(const void *Name) {
  const UINT8 *Units = static_cast<const UINT8 *>(Name);
  UINT64 Hash = 0xCBF29CE484222325ull;
  for (UINT16 Unit = LoadU16(Units); Unit != 0; Units += sizeof(UINT16), Unit = LoadU16(Units)) {
    Hash = (Hash ^ Unit) * 0x100000001B3ull;
  }
  return Hash;
}

// Bits set in a 64-bit word (the compiler turns this into one instruction where there is one).
inline UINT32 CountBits(UINT64 Word) {
  Word = Word - ((Word >> 1) & 0x5555555555555555ull);
  Word = (Word & 0x3333333333333333ull) + ((Word >> 2) & 0x3333333333333333ull);
  Word = (Word + (Word >> 4)) & 0x0F0F0F0F0F0F0F0Full;
  return static_cast<UINT32>((Word * 0x0101010101010101ull) >> 56);
}
