// The lookups that the index answers in a bounded number of steps, whatever the database's size.
#include "database/lookup_index.h"

#include "database/image_format.h"
#include "database/lookup_hash.h"
#include "entry/driver_state.h"
#include "platform/guid.h"

namespace {

const ImageLookup &LookupOf(BOOLEAN InPei) {
  return InPei ? DriverState.LookupIndex->Pei : DriverState.LookupIndex->Dxe;
}

const UINT8 *ImageOf(BOOLEAN InPei) { return InPei ? DriverState.PeiImage : DriverState.DxeImage; }

const UINT8 *MapEntry(BOOLEAN InPei, UINTN Entry) {
  const UINT8 *Image = ImageOf(InPei);
  return Image + ExternalMapOffsetOf(Image) + Entry * ExternalMapEntrySize;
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
  const UINT8 *Image = ImageOf(InPei);
  const UINT8 *GuidArray = Image + GuidArrayOffsetOf(Image);
  for (UINT32 Slot = FirstSlot(GuidHash(Guid), Lookup.GuidSlotCount); Lookup.GuidSlots[Slot] != NoIndexEntry;
       Slot = NextSlot(Slot, Lookup.GuidSlotCount)) {
    const UINTN Candidate = Lookup.GuidSlots[Slot] - 1u;
    if (SameGuid(reinterpret_cast<const EFI_GUID *>(GuidArray + Candidate * GuidSize), Guid)) {
      *GuidIndex = Candidate;
      return TRUE;
    }
  }
  return FALSE;
}

UINTN IndexedPairEntry(BOOLEAN InPei, UINTN GuidIndex, UINT32 Number) {
  const ImageLookup &Lookup = LookupOf(InPei);
  if (Lookup.EntryCount == 0) return 0;
  for (UINT32 Slot = FirstSlot(PairHash(GuidIndex, Number), Lookup.PairSlotCount);
       Lookup.PairSlots[Slot] != NoIndexEntry; Slot = NextSlot(Slot, Lookup.PairSlotCount)) {
    const UINTN Candidate = Lookup.PairSlots[Slot] - 1u;
    const UINT8 *Entry = MapEntry(InPei, Candidate);
    if (LoadU16(Entry + MapGuidIndex) == GuidIndex && LoadU32(Entry + MapExternalNumber) == Number) return Candidate;
  }
  return Lookup.EntryCount;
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
    const UINT8 *Image = ImageOf(InPei);
    const UINT8 *GuidArray = Image + GuidArrayOffsetOf(Image);
    const UINTN Base = InPei ? 0 : Index.PeiSpaceCount;
    // A space's place is kept at its first copy and at the copy its first map entry names, which
    // is never an earlier one: the last copy seen with a place is the one the list points to.
    for (UINTN GuidIndex = 0; GuidIndex < Lookup.GuidCount; ++GuidIndex) {
      const UINT16 Stored = Lookup.SpacePosition[GuidIndex];
      if (Stored != 0) List[Base + Stored - 1u] = reinterpret_cast<const EFI_GUID *>(GuidArray + GuidIndex * GuidSize);
    }
  }
}

namespace {

BOOLEAN RecordNames(UINT32 Place, const EFI_GUID *VendorGuid, const CHAR16 *Name) {
  const UINT8 *Image = ImageOf((Place & RecordPlaceInPei) != 0);
  const UINT8 *Fields = Image + (Place & ~RecordPlaceInPei);
  const UINT8 *Vendor = Image + GuidArrayOffsetOf(Image) + static_cast<UINTN>(LoadU16(Fields + VariableGuidIndex)) * GuidSize;
  const UINT8 *Known = Image + StringPoolOffsetOf(Image) + LoadU32(Fields + VariableNameOffset);
  return SameGuid(reinterpret_cast<const EFI_GUID *>(Vendor), VendorGuid) && SameUnits(Known, Name);
}

}  // namespace

UINT32 FirstVariableRecord(const EFI_GUID *VendorGuid, const CHAR16 *Name) {
  const LookupIndexRecord &Index = *DriverState.LookupIndex;
  if (Index.RecordCount == 0) return NoVariableRecord;
  for (UINT32 Slot = FirstSlot(MixBits(GuidHash(VendorGuid) ^ NameHash(Name)), Index.VariableSlotCount);
       Index.VariableSlots[Slot] != 0; Slot = NextSlot(Slot, Index.VariableSlotCount)) {
    const UINT32 First = Index.VariableSlots[Slot];
    if (RecordNames(Index.RecordPlace[First - 1], VendorGuid, Name)) return First;
  }
  return NoVariableRecord;
}

UINT32 NextVariableRecord(UINT32 Record) { return DriverState.LookupIndex->RecordNext[Record - 1]; }

UINTN VariableRecordToken(UINT32 Record) { return DriverState.LookupIndex->RecordToken[Record - 1]; }
