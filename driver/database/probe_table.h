// The open-addressing tables of the lookup index: linear probing from a key's home slot to the
// first empty slot. Slots hold a value + 1, 0 being empty; the caller tells whether a stored value
// is the key. Every table has more slots than entries, so every probe ends.
#pragma once

#include "database/lookup_hash.h"

#include <uefi/base.h>

// The slot of the stored value that IsKey accepts, probing from the key's Home, or the empty slot
// where the probe ended when the table lacks the key.
template <class T, class IsKey>
UINT32 ProbeSlot(const T *Table, UINT32 Slots, UINT32 Home, IsKey &&Matches) {
  UINT32 Slot = Home;
  // Coverage: gcov keeps no branch counts for this template's instances; the lookup suites probe
  // hits, misses and collisions.
  while (Table[Slot] != 0 && !Matches(Table[Slot])) Slot = NextSlot(Slot, Slots);  // GCOVR_EXCL_BR_LINE
  return Slot;
}
