// The lookups that the index answers in a bounded number of steps, whatever the database's size.
#include "database/lookup_index.h"

#include "database/driver_state.h"
#include "database/lookup_keys.h"

namespace {

// Dereferences DriverState.LookupIndex without a check, so every lookup here needs
// BuildLookupIndex to have succeeded first.
const ImageLookup &LookupOf(ImageChoice Image) {
  return Image == ImageChoice::Pei ? DriverState.LookupIndex->Pei : DriverState.LookupIndex->Dxe;
}

// Turns a stored value + 1 back into an entry: 5 gives entry 4, while 0 gives EntryCount, the end
// mark that the walks compare against.
UINTN EntryOrEnd(const ImageLookup &Lookup, UINT16 Stored) {
  return Stored == NoIndexEntry ? Lookup.EntryCount : Stored - 1u;
}

}  // namespace

UINT64 IndexedSizeEntries(ImageChoice Image, LocalTokenIndex Local) {
  const ImageLookup &Lookup = LookupOf(Image);
  const UINTN Word = Local.Value / 64;
  // Keeps only the bits of tokens before Local in its word. For Local 70 that is word 1 and mask
  // 0x3F: PointerRank[1] counts the pointer tokens among 0 to 63, and the masked bits add those
  // among 64 to 69.
  const UINT64 Earlier = Lookup.PointerBits[Word] & ((1ull << (Local.Value % 64)) - 1);
  return Lookup.FirstSizeEntry[Lookup.PointerRank[Word] + CountBits(Earlier)];
}

BOOLEAN IndexedGuidIndex(ImageChoice Image, const EFI_GUID *Guid, UINTN *GuidIndex) {
  const ImageLookup &Lookup = LookupOf(Image);
  // A table without entries may have no slots, so it must not be probed.
  if (Lookup.GuidCount == 0) return FALSE;
  const UINT16 Stored = Lookup.GuidSlots[GuidSlot(Lookup, TokenImage(Image), Guid)];
  if (Stored == NoIndexEntry) return FALSE;
  *GuidIndex = Stored - 1u;
  return TRUE;
}

UINTN IndexedPairEntry(ImageChoice Image, UINTN GuidIndex, UINT32 Number) {
  const ImageLookup &Lookup = LookupOf(Image);
  // This 0 equals EntryCount, so callers still read it as "none".
  if (Lookup.EntryCount == 0) return 0;
  const UINT16 Stored = Lookup.PairSlots[PairSlot(Lookup, TokenImage(Image), GuidIndex, Number)];
  return Stored == NoIndexEntry ? Lookup.EntryCount : Stored - 1u;
}

UINTN IndexedFirstSpaceEntry(ImageChoice Image, UINTN GuidIndex) {
  const ImageLookup &Lookup = LookupOf(Image);
  const UINT16 *First = Image == ImageChoice::Pei ? Lookup.SpaceFirstReached : Lookup.SpaceFirstEntry;
  return EntryOrEnd(Lookup, First[GuidIndex]);
}

UINTN IndexedFirstReachedEntry(ImageChoice Image, UINTN GuidIndex) {
  const ImageLookup &Lookup = LookupOf(Image);
  return EntryOrEnd(Lookup, Lookup.SpaceFirstReached[GuidIndex]);
}

// Entry must be a real map entry, never the EntryCount end mark, because it indexes NextReached
// directly.
UINTN IndexedNextReachedEntry(ImageChoice Image, UINTN Entry) {
  const ImageLookup &Lookup = LookupOf(Image);
  return EntryOrEnd(Lookup, Lookup.NextReached[Entry]);
}

BOOLEAN IndexedSpacePosition(const EFI_GUID *Guid, UINTN *Position) {
  // A space that both maps carry is listed at its PEI place.
  const LookupIndexRecord &Index = *DriverState.LookupIndex;
  const ImageChoice Images[] = {ImageChoice::Pei, ImageChoice::Dxe};
  for (ImageChoice Image : Images) {
    UINTN GuidIndex = 0;
    if (!IndexedGuidIndex(Image, Guid, &GuidIndex)) continue;
    const UINT16 Stored = LookupOf(Image).SpacePosition[GuidIndex];
    // The GUID is in this image's array but has no place there; the DXE image may still list it.
    // With PeiSpaceCount 3, a DXE place of 2 becomes position 4.
    if (Stored == 0) continue;
    *Position = (Image == ImageChoice::Pei ? 0 : Index.PeiSpaceCount) + Stored - 1u;
    return TRUE;
  }
  return FALSE;
}

void IndexedSpaceList(const EFI_GUID **List) {
  const LookupIndexRecord &Index = *DriverState.LookupIndex;
  const ImageChoice Images[] = {ImageChoice::Pei, ImageChoice::Dxe};
  for (ImageChoice Image : Images) {
    const ImageLookup &Lookup = LookupOf(Image);
    const ImageView View = TokenImage(Image);
    const UINTN Base = Image == ImageChoice::Pei ? 0 : Index.PeiSpaceCount;
    // A space's place is kept at its first copy and at the copy its first map entry names, which
    // is never an earlier one: the last copy seen with a place is the one the list points to.
    for (UINTN GuidIndex = 0; GuidIndex < Lookup.GuidCount; ++GuidIndex) {
      const UINT16 Stored = Lookup.SpacePosition[GuidIndex];
      // The list points into the image itself, so its GUIDs may be unaligned.
      if (Stored != 0) List[Base + Stored - 1u] = View.Guid(GuidIndex);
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
  // Stored is the variable number + 1, so it also indexes the end of the range. With VariableFirst
  // {0, 3, 5}, Stored 2 gives First 3 and a count of 2.
  const UINT32 First = Index.VariableFirst[Stored - 1];
  *Count = Index.VariableFirst[Stored] - First;
  // Points into the index's own buffer: callers must not free it, nor use it after
  // ReleaseLookupIndex.
  return Index.VariableTokens + First;
}
