// What the lookup index's tables are keyed on, read from the images, and the probe for a key's
// slot: a GuidArray entry, the (GuidIndex, ExternalNumber) pair of a map entry, and the (vendor
// GUID, name) of a VariableRecord. The build and the lookups share them, so both probe the same
// slots.
#pragma once

#include <pcdb_format/image_view.h>
#include "database/lookup_hash.h"
#include "database/lookup_index.h"
#include "database/probe_table.h"
#include "database/token_resolution.h"
#include "database/variable_record.h"
#include "platform/guid.h"

inline UINT32 GuidHome(const void *Guid, UINT32 Slots) { return FirstSlot(GuidHash(Guid), Slots); }

inline UINT32 PairHome(UINTN GuidIndex, UINT32 Number, UINT32 Slots) {
  return FirstSlot(PairHash(GuidIndex, Number), Slots);
}

// The vendor GUID's GuidArray entry and the name of the VariableRecord at Place (an image offset,
// RecordPlaceInPei set for the PEI image).
struct VariableKey {
  const UINT8 *Vendor;
  const UINT8 *Name;
};

inline VariableKey VariableKeyAt(UINT32 Place) {
  const ImageView View = TokenImage((Place & RecordPlaceInPei) != 0 ? ImageChoice::Pei : ImageChoice::Dxe);
  const UINT32 Record = Place & ~RecordPlaceInPei;
  return VariableKey{reinterpret_cast<const UINT8 *>(View.VariableVendorGuid(Record)), View.VariableName(Record)};
}

inline UINT32 VariableHome(const void *Vendor, const void *Name, UINT32 Slots) {
  return FirstSlot(MixBits(GuidHash(Vendor) ^ NameHash(Name)), Slots);
}

inline BOOLEAN VariableKeyIs(const VariableKey &Key, const void *Vendor, const void *Name) {
  return SameGuid(reinterpret_cast<const EFI_GUID *>(Key.Vendor), static_cast<const EFI_GUID *>(Vendor)) &&
         SameVariableName(Key.Name, Name);
}

// The slot of Guid's first copy in the image's GUID table, or the empty slot where it would go.
inline UINT32 GuidSlot(const ImageLookup &Lookup, const ImageView &View, const void *Guid) {
  const EFI_GUID *Wanted = static_cast<const EFI_GUID *>(Guid);
  auto IsGuid = [&](UINT16 Candidate) { return SameGuid(View.Guid(Candidate - 1u), Wanted); };
  return ProbeSlot(Lookup.GuidSlots, Lookup.GuidSlotCount, GuidHome(Guid, Lookup.GuidSlotCount), IsGuid);
}

// The slot of the pair's first map entry in the image's pair table, or the empty slot where it
// would go.
inline UINT32 PairSlot(const ImageLookup &Lookup, const ImageView &View, UINTN GuidIndex, UINT32 Number) {
  auto IsPair = [&](UINT16 Candidate) {
    return View.MapGuidIndexAt(Candidate - 1u) == GuidIndex && View.MapExternalNumberAt(Candidate - 1u) == Number;
  };
  return ProbeSlot(Lookup.PairSlots, Lookup.PairSlotCount, PairHome(GuidIndex, Number, Lookup.PairSlotCount), IsPair);
}

// The slot of the variable (Vendor, Name) in a table whose stored value v has its key at the
// record place Places[v - 1], or the empty slot where it would go.
inline UINT32 VariableSlot(const UINT32 *Slots, UINT32 SlotCount, const UINT32 *Places, const void *Vendor,
                           const void *Name) {
  auto IsVariable = [&](UINT32 Candidate) { return VariableKeyIs(VariableKeyAt(Places[Candidate - 1]), Vendor, Name); };
  return ProbeSlot(Slots, SlotCount, VariableHome(Vendor, Name, SlotCount), IsVariable);
}
