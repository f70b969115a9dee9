// The floors: what an ideal implementation pays for the operations the random rows time, over
// the booted driver's own resident images, so that each driver row can be read as a ratio to
// the least its answer can cost. Built from the booted driver (not timed); each floor is checked
// against the driver's answer for every pick before it is timed.
#pragma once

#include <pcdb_format/image_format.h>
#include <pcdb_format/little_endian.h>
#include "booted_driver.h"
#include "platform/build_settings.h"

#include <uefi/uefi.h>

#include <cstddef>
#include <vector>

namespace pcdbbench {

// Reads by number: the dependent loads the format needs. The image's TokenWord array (chosen by
// comparing the number with the PEI count), the token's stored word, and the value in place (a
// KindData offset, or VPD base + the u32 at a KindVpd offset). A per-SKU token's element is
// resolved once, as an ideal implementation would when the SKU changes: one more load, from a
// table indexed by the token's SkuRecord.
struct NumberFloor {
  const UINT8 *tokenWords[2] = {};  // PEI, DXE
  const UINT8 *images[2] = {};
  UINTN peiCount = 0;
  UINT32 firstSkuRecord[2] = {};
  std::vector<UINT32> skuWords[2];  // the effective word, by (SkuRecord - first) / 8
};

// Reads by pair: a small open-addressed GUID-to-space table (32 slots, the space's index 1..n),
// and one merged table of 8-byte slots (number | space << 32 | token << 48), a power of two in
// size and at most 3/4 full, that holds the first-match token of every pair: PEI image first,
// the first map entry of a pair wins, and only a GUID's first GuidArray entry names it.
struct PairFloor {
  static constexpr unsigned kSpaceBits = 5;
  static constexpr UINT64 kSpaceSlots = 1u << kSpaceBits;
  struct SpaceSlot {
    EFI_GUID guid;
    UINT32 space;  // 0: empty
  };
  SpaceSlot spaces[kSpaceSlots] = {};
  std::vector<UINT64> slots;
  unsigned shift = 64;  // 64 - log2(slots.size())
};

// Pointer tokens by number: where the value and the current and maximum size entries lie, one
// 12-byte record per token (a value in an image is an offset into it; a VPD value, an address).
struct PointerFloor {
  struct Place {
    UINT32 value;
    UINT32 size;  // image offset of the current size entry; bit 31: the value is an address
    UINT32 maxSize;
  };
  static constexpr UINT32 kAbsolute = 0x80000000u;
  NumberFloor number;         // for the image of a token
  std::vector<Place> places;  // by token number - 1
};

NumberFloor BuildNumberFloor(const BootedDriver &driver);
PairFloor BuildPairFloor(const BootedDriver &driver);
PointerFloor BuildPointerFloor(const BootedDriver &driver);

// The hot paths, inline, so that each timed floor function is one call, as a driver slot is.
inline UINTN FloorImageOf(const NumberFloor &floor, UINTN token) { return token > floor.peiCount ? 1 : 0; }

// The value's address: stored words and VPD offsets never change, so an implementation finds it
// before it raises the TPL, and loads only the value under it.
inline const UINT8 *FloorValue32(const NumberFloor &floor, UINTN token) {
  const UINTN image = FloorImageOf(floor, token);
  const UINTN local = token - 1 - (image != 0 ? floor.peiCount : 0);
  UINT32 word = LoadU32(floor.tokenWords[image] + local * TokenWordSize);
  if (HasKindSku(word))
    word = floor.skuWords[image][(RecordOffsetOf(word) - floor.firstSkuRecord[image]) / SkuRecordSize];
  const UINT8 *base = floor.images[image];
  const UINT32 place = RecordOffsetOf(word);
  if (StorageKindOf(word) == KindVpd)
    return reinterpret_cast<const UINT8 *>(static_cast<UINTN>(VpdRegionBase + LoadU32(base + place)));
  return base + place;
}

inline UINT32 FloorLoad32(const NumberFloor &floor, UINTN token) { return LoadU32(FloorValue32(floor, token)); }

inline UINT64 FloorGuidSlot(const EFI_GUID *guid) {
  const UINT64 mixed = LoadU64(guid) ^ LoadU64(reinterpret_cast<const UINT8 *>(guid) + 8);
  return (mixed * 0x9E3779B97F4A7C15ull) >> (64 - PairFloor::kSpaceBits);
}

// The first slot of a pair's probe: the key mixed so that the small, dense numbers of a few spaces
// spread over the whole table.
inline UINT64 FloorPairSlot(const PairFloor &floor, UINT64 key) {
  UINT64 mixed = key * 0x9E3779B97F4A7C15ull;
  mixed = (mixed ^ (mixed >> 32)) * 0xD6E8FEB86659FD93ull;
  return floor.shift == 64 ? 0 : mixed >> floor.shift;
}

// 0 when no token carries the pair.
inline UINTN FloorFindToken(const PairFloor &floor, const EFI_GUID *guid, UINTN number) {
  const UINT64 low = LoadU64(guid);
  const UINT64 high = LoadU64(reinterpret_cast<const UINT8 *>(guid) + 8);
  UINT64 space = 0;
  for (UINT64 at = FloorGuidSlot(guid);; at = (at + 1) & (PairFloor::kSpaceSlots - 1)) {
    const PairFloor::SpaceSlot &slot = floor.spaces[at];
    if (slot.space == 0) return 0;
    if (LoadU64(&slot.guid) == low && LoadU64(reinterpret_cast<const UINT8 *>(&slot.guid) + 8) == high) {
      space = slot.space;
      break;
    }
  }
  const UINT64 key = static_cast<UINT32>(number) | (space << 32);
  const UINT64 mask = floor.slots.size() - 1;
  for (UINT64 at = FloorPairSlot(floor, key);; at = (at + 1) & mask) {
    const UINT64 slot = floor.slots[at];
    if (slot == 0) return 0;
    if ((slot & 0xFFFFFFFFFFFFull) == key) return static_cast<UINTN>(slot >> 48);
  }
}

inline UINT8 *FloorValueAt(const PointerFloor &floor, UINTN image, const PointerFloor::Place &place) {
  if ((place.size & PointerFloor::kAbsolute) != 0) return reinterpret_cast<UINT8 *>(static_cast<UINTN>(place.value));
  return const_cast<UINT8 *>(floor.number.images[image]) + place.value;
}

inline UINT8 *FloorSizeAt(const PointerFloor &floor, UINTN image, UINT32 offset) {
  return const_cast<UINT8 *>(floor.number.images[image]) + (offset & ~PointerFloor::kAbsolute);
}

}  // namespace pcdbbench
