// The lookups that the index answers in a bounded number of steps, whatever the database's size.
#include "database/lookup_index.h"

#include "database/lookup_keys.h"
#include "database/driver_state.h"

namespace {

const ImageLookup &LookupOf(BOOLEAN InPei) {
  return InPei ? DriverState.LookupIndex->Pei : DriverState.LookupIndex->Dxe;
}

UINTN EntryOrEnd(const ImageLookup &Lookup, UINT16 Stored) {
  return Stored == NoIndexEntry ? Lookup.EntryCount : Stored - 1u;
}

}  // namespace

UINTN IndexedSizeEntries(BOOLEAN InPei, UINTN LocalIndex) {
  const ImageLookup &Lookup = LookupOf(InPei);
  const UINTN Word = LocalIndex / 64;
  const UINT64 Earlier = Lookup.PointerBits[Word] & ((1ull << (LocalIndex % 64)) - 1);
  return Lookup.FirstSizeEntry[Lookup.PointerRank[Word] + CountBits(Earlier)];
}

BOOLEAN IndexedGuidIndex(BOOLEAN InPei, const EFI_GUID *Guid, UINTN *GuidIndex) {
  const ImageLookup &Lookup = LookupOf(InPei);
  if (Lookup.GuidCount == 0) return FALSE;
  const UINT16 Stored = Lookup.GuidSlots[GuidSlot(Lookup, ImageGuidArray(InPei), Guid)];
  if (Stored == NoIndexEntry) return FALSE;
  *GuidIndex = Stored - 1u;
  return TRUE;
}

UINTN IndexedPairEntry(BOOLEAN InPei, UINTN GuidIndex, UINT32 Number) {
  const ImageLookup &Lookup = LookupOf(InPei);
  if (Lookup.EntryCount == 0) return 0;
  const UINT16 Stored = Lookup.PairSlots[PairSlot(Lookup, ImageMap(InPei), GuidIndex, Number)];
  return Stored == NoIndexEntry ? Lookup.EntryCount : Stored - 1u;
}

UINTN IndexedFirstSpaceEntry(BOOLEAN InPei, UINTN GuidIndex) {
  const ImageLookup &Lookup = LookupOf(InPei);
  const UINT16 *First = InPei ? Lookup.SpaceFirstReached : Lookup.SpaceFirstEntry;
  return EntryOrEnd(Lookup, First[GuidIndex]);
}

UINTN IndexedFirstReachedEntry(BOOLEAN InPei, UINTN GuidIndex) {
  const ImageLookup &Lookup = LookupOf(InPei);
  return EntryOrEnd(Lookup, Lookup.SpaceFirstReached[GuidIndex]);
}

UINTN IndexedNextReachedEntry(BOOLEAN InPei, UINTN Entry) {
  const ImageLookup &Lookup = LookupOf(InPei);
  return EntryOrEnd(Lookup, Lookup.NextReached[Entry]);
}

BOOLEAN IndexedSpacePosition(const EFI_GUID *Guid, UINTN *Position) {
  // A space that both maps carry is listed at its PEI place.
  const LookupIndexRecord &Index = *DriverState.LookupIndex;
  const BOOLEAN Images[] = {TRUE, FALSE};
  for (BOOLEAN InPei : Images) {
    UINTN GuidIndex = 0;
    if (!IndexedGuidIndex(InPei, Guid, &GuidIndex)) continue;
    const UINT16 Stored = LookupOf(InPei).SpacePosition[GuidIndex];
    if (Stored == 0) continue;
    *Position = (InPei ? 0 : Index.PeiSpaceCount) + Stored - 1u;
    return TRUE;
  }
  return FALSE;
}

void IndexedSpaceList(const EFI_GUID **List) {
  const LookupIndexRecord &Index = *DriverState.LookupIndex;
  const BOOLEAN Images[] = {TRUE, FALSE};
  for (BOOLEAN InPei : Images) {
    const ImageLookup &Lookup = LookupOf(InPei);
    const UINT8 *GuidArray = ImageGuidArray(InPei);
    const UINTN Base = InPei ? 0 : Index.PeiSpaceCount;
    // A space's place is kept at its first copy and at the copy its first map entry names, which
    // is never an earlier one: the last copy seen with a place is the one the list points to.
    for (UINTN GuidIndex = 0; GuidIndex < Lookup.GuidCount; ++GuidIndex) {
      const UINT16 Stored = Lookup.SpacePosition[GuidIndex];
      if (Stored != 0) List[Base + Stored - 1u] = GuidAtIndex(GuidArray, GuidIndex);
    }
  }
}

const UINT32 *IndexedVariableTokens(const EFI_GUID *VendorGuid, const CHAR16 *Name, UINTN *Count) {
  const LookupIndexRecord &Index = *DriverState.LookupIndex;
  *Count = 0;
  if (Index.VariableCount == 0) return nullptr;
  const UINT32 Stored = Index.VariableSlots[VariableSlot(Index.VariableSlots, Index.VariableSlotCount,
                                                         Index.VariablePlace, VendorGuid, Name)];
  if (Stored == 0) return nullptr;
  const UINT32 First = Index.VariableFirst[Stored - 1];
  *Count = Index.VariableFirst[Stored] - First;
  return Index.VariableTokens + First;
}
