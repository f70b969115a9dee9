/*
 * Builds the three lookup structures that the floor rows read, from the state of the booted
 * driver: token words by number, a hash table from a space and number to a token, and the places
 * of each pointer token's value and sizes. The pointer floor starts from a number floor of its own
 * and also asks the driver's service for value addresses, so the driver must be up first. The
 * structures point into the driver's images rather than copying them, but per-SKU words are
 * resolved once, at build time.
 */
#include "floors.h"

#include <pcdb_format/image_view.h>
#include "database/driver_state.h"
#include "database/token_resolution.h"

#include <algorithm>
#include <cstring>
#include <unordered_set>

namespace pcdbbench {

namespace {

ImageChoice ChoiceOf(UINTN image) { return image == 0 ? ImageChoice::Pei : ImageChoice::Dxe; }

const UINT8 *ImageBytes(UINTN image) { return image == 0 ? DriverState.PeiImage : DriverState.DxeImage; }

UINTN TokenCountOf(UINTN image) { return image == 0 ? DriverState.PeiTokenCount : DriverState.DxeTokenCount; }

// Global numbers start at 1 and run through the PEI tokens first: with 10 PEI tokens, local index
// 0 of the DXE image is token 11.
UINTN FirstTokenOf(UINTN image) { return image == 0 ? 1 : DriverState.PeiTokenCount + 1; }

UINT32 StoredWord(const NumberFloor &floor, UINTN image, UINTN local) {
  return LoadU32(floor.tokenWords[image] + local * TokenWordSize);
}

// The per-SKU tokens' effective words, resolved now as the driver resolves them.
void ResolveSkuWords(NumberFloor &floor, UINTN image) {
  // Starting values that leave first above last when the image has no per-SKU token, which the
  // test after the loop uses to return with skuWords empty.
  UINT32 first = UINT32_MAX, last = 0;
  for (UINTN local = 0; local < TokenCountOf(image); ++local) {
    const UINT32 word = StoredWord(floor, image, local);
    if (!HasKindSku(word)) continue;
    first = std::min(first, RecordOffsetOf(word));
    last = std::max(last, RecordOffsetOf(word));
  }
  if (first > last) return;
  floor.firstSkuRecord[image] = first;
  // One slot per record between the lowest and highest offset in use, so a record's distance from
  // the first is its index. Records three apart give four slots, 0 and 3 filled, and the gaps stay
  // 0.
  floor.skuWords[image].assign((last - first) / SkuRecordSize + 1, 0);
  for (UINTN local = 0; local < TokenCountOf(image); ++local) {
    const UINT32 word = StoredWord(floor, image, local);
    if (!HasKindSku(word)) continue;
    floor.skuWords[image][(RecordOffsetOf(word) - first) / SkuRecordSize] =
        ResolveTokenWord(ChoiceOf(image), GlobalTokenNumber{FirstTokenOf(image) + local});
  }
}

bool SameGuid(const UINT8 *a, const UINT8 *b) { return std::memcmp(a, b, GuidSize) == 0; }

// The space index of a GUID, added to the table when new.
UINT64 SpaceOf(PairFloor &floor, const UINT8 *guid, UINT32 *spaceCount) {
  // Linear probing with wrap-around. Space indexes start at 1 because 0 marks a free slot. The
  // loop ends only at a match or a free slot, so the table must hold more slots than there are
  // distinct GUIDs.
  for (UINT64 at = FloorGuidSlot(reinterpret_cast<const EFI_GUID *>(guid));;
       at = (at + 1) & (PairFloor::kSpaceSlots - 1)) {
    PairFloor::SpaceSlot &slot = floor.spaces[at];
    if (slot.space == 0) {
      std::memcpy(&slot.guid, guid, GuidSize);
      slot.space = ++*spaceCount;
      return slot.space;
    }
    if (SameGuid(reinterpret_cast<const UINT8 *>(&slot.guid), guid)) return slot.space;
  }
}

struct MapEntry {
  UINT32 number;
  UINT16 token;
  const UINT8 *guid;
};

// One image's map entries that a lookup can reach: a later GuidArray copy of a GUID names nothing.
std::vector<MapEntry> ReachableEntries(UINTN image) {
  std::vector<MapEntry> entries;
  // Returns before any header field of an empty PEI image is read.
  if (image == 0 && DriverState.PeiImageEmpty) return entries;
  const UINT8 *base = ImageBytes(image);
  const UINT8 *map = base + LoadU32(base + HeaderExternalMapOffset);
  const UINT8 *guids = base + LoadU32(base + HeaderGuidArrayOffset);
  const UINT16 guidCount = LoadU16(base + HeaderGuidCount);
  for (UINT16 e = 0; e < LoadU16(base + HeaderExternalTokenCount); ++e) {
    const UINT8 *entry = map + e * ExternalMapEntrySize;
    const UINT16 guidIndex = LoadU16(entry + MapGuidIndex);
    if (guidIndex >= guidCount) continue;
    const UINT8 *guid = guids + guidIndex * GuidSize;
    bool first = true;
    for (UINT16 earlier = 0; earlier < guidIndex && first; ++earlier)
      first = !SameGuid(guids + earlier * GuidSize, guid);
    if (first) entries.push_back({LoadU32(entry + MapExternalNumber), LoadU16(entry + MapToken), guid});
  }
  return entries;
}

}  // namespace

NumberFloor BuildNumberFloor(const BootedDriver &) {
  NumberFloor floor;
  floor.peiCount = DriverState.PeiTokenCount;
  for (UINTN image = 0; image < 2; ++image) {
    floor.images[image] = ImageBytes(image);
    floor.tokenWords[image] = ImageBytes(image) + LoadU32(ImageBytes(image) + HeaderTokenWordArrayOffset);
    ResolveSkuWords(floor, image);
  }
  return floor;
}

PairFloor BuildPairFloor(const BootedDriver &) {
  PairFloor floor;
  const std::vector<MapEntry> entries[2] = {ReachableEntries(0), ReachableEntries(1)};
  // Doubles until the table is at most three quarters full, so probing always meets a free slot.
  // 100 entries need 256 slots (128 * 3 is below 400), giving 8 bits and a shift of 56.
  size_t slots = 1;
  unsigned bits = 0;
  while (slots * 3 < (entries[0].size() + entries[1].size()) * 4) slots <<= 1, ++bits;
  floor.slots.assign(slots, 0);
  floor.shift = 64 - bits;
  const UINT64 mask = slots - 1;
  UINT32 spaceCount = 0;
  std::unordered_set<UINT64> keys;
  // PEI first: its pairs answer before the DXE image's copies; within an image the first entry wins.
  for (const std::vector<MapEntry> &image : entries) {
    for (const MapEntry &entry : image) {
      // The number fills bits 0 to 31 and the space index starts at bit 32; the token is added
      // from bit 48. Number 5 in space 2 with token 7 is stored as 0x0007000200000005. The space
      // index is at least 1, so a filled slot is never 0.
      const UINT64 key = entry.number | (SpaceOf(floor, entry.guid, &spaceCount) << 32);
      if (!keys.insert(key).second) continue;
      UINT64 at = FloorPairSlot(floor, key);
      while (floor.slots[at] != 0) at = (at + 1) & mask;
      floor.slots[at] = key | (static_cast<UINT64>(entry.token) << 48);
    }
  }
  return floor;
}

PointerFloor BuildPointerFloor(const BootedDriver &driver) {
  PointerFloor floor;
  floor.number = BuildNumberFloor(driver);
  // Indexed by global token number less one. Tokens skipped below keep a default Place.
  floor.places.assign(DriverState.TokenTotal, PointerFloor::Place{});
  for (UINTN image = 0; image < 2; ++image) {
    const UINT8 *base = ImageBytes(image);
    const UINTN span = image == 0 ? DriverState.PeiSpan : DriverState.DxeSpan;
    const UINT32 sizeArray = LoadU32(base + HeaderSizeArrayOffset);
    for (UINTN local = 0; local < TokenCountOf(image); ++local) {
      const UINTN token = FirstTokenOf(image) + local;
      const UINT32 word = StoredWord(floor.number, image, local);
      const UINT32 effective = ResolveTokenWord(ChoiceOf(image), GlobalTokenNumber{token});
      // Only pointer tokens (width 0) with a resolved word outside HII storage get a place.
      if (ValueWidthOf(word) != 0 || effective == 0 || IsHiiKind(StorageKindOf(effective))) continue;
      const LocalTokenIndex at{static_cast<UINT32>(local)};
      const UINT64 first = LocateSizeEntries(ChoiceOf(image), at);
      UINT64 current = first;
      // The first size entry is the maximum and the current sizes follow it, the active SKU's
      // position added. With first at 10, SKU position 2 gives 13 and no position gives 11; a VPD
      // token uses 10 for both.
      if (!HasKindVpd(word)) {
        current = first + 1;
        const UINT64 position = HasKindSku(word) ? ActiveSkuPosition(ChoiceOf(image), at) : NoSkuPosition;
        if (position != NoSkuPosition) current += position;
      }
      PointerFloor::Place &place = floor.places[token - 1];
      place.maxSize = static_cast<UINT32>(sizeArray + first * SizeEntrySize);
      place.size = static_cast<UINT32>(sizeArray + current * SizeEntrySize);
      const auto *value = static_cast<const UINT8 *>(driver.service->DirectGetPtr(token));
      // A value inside the image's span is kept as an offset from its base; one elsewhere is kept
      // as an address, marked by kAbsolute in the size field.
      if (value >= base && value < base + span) {
        place.value = static_cast<UINT32>(value - base);
      } else {
        place.value = static_cast<UINT32>(reinterpret_cast<UINTN>(value));
        place.size |= PointerFloor::kAbsolute;
      }
    }
  }
  return floor;
}

}  // namespace pcdbbench
