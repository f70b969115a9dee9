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
  for (UINT32 Slot = static_cast<UINT32>(GuidHash(Guid)) & Lookup.GuidSlotMask; Lookup.GuidSlots[Slot] != NoIndexEntry;
       Slot = (Slot + 1) & Lookup.GuidSlotMask) {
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
  for (UINT32 Slot = static_cast<UINT32>(PairHash(GuidIndex, Number)) & Lookup.PairSlotMask;
       Lookup.PairSlots[Slot] != NoIndexEntry; Slot = (Slot + 1) & Lookup.PairSlotMask) {
    const UINTN Candidate = Lookup.PairSlots[Slot] - 1u;
    const UINT8 *Entry = MapEntry(InPei, Candidate);
    if (LoadU16(Entry + MapGuidIndex) == GuidIndex && LoadU32(Entry + MapExternalNumber) == Number) return Candidate;
  }
  return Lookup.EntryCount;
}

UINTN IndexedFirstSpaceEntry(BOOLEAN InPei, UINTN GuidIndex) {
  const ImageLookup &Lookup = LookupOf(InPei);
  return EntryOrEnd(Lookup, Lookup.SpaceFirstEntry[GuidIndex]);
}

UINTN IndexedFirstReachedEntry(BOOLEAN InPei, UINTN GuidIndex) {
  const ImageLookup &Lookup = LookupOf(InPei);
  return EntryOrEnd(Lookup, Lookup.SpaceFirstReached[GuidIndex]);
}

UINTN IndexedNextReachedEntry(BOOLEAN InPei, UINTN Entry) {
  const ImageLookup &Lookup = LookupOf(InPei);
  return EntryOrEnd(Lookup, Lookup.NextReached[Entry]);
}

BOOLEAN IndexedFirstAppearance(BOOLEAN InPei, UINTN Entry) {
  const ImageLookup &Lookup = LookupOf(InPei);
  const UINT16 First = Lookup.CanonicalGuid[LoadU16(MapEntry(InPei, Entry) + MapGuidIndex)];
  return Lookup.SpaceFirstAppearance[First] == Entry + 1;
}

BOOLEAN IndexedSpacePosition(const EFI_GUID *Guid, UINTN *Position) {
  // A space that both maps carry is listed at its PEI place.
  const BOOLEAN Images[] = {TRUE, FALSE};
  for (BOOLEAN InPei : Images) {
    UINTN GuidIndex = 0;
    if (!IndexedGuidIndex(InPei, Guid, &GuidIndex)) continue;
    const UINT32 Stored = LookupOf(InPei).SpacePosition[GuidIndex];
    if (Stored == 0) continue;
    *Position = Stored - 1u;
    return TRUE;
  }
  return FALSE;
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
  for (UINT32 Slot = static_cast<UINT32>(MixBits(GuidHash(VendorGuid) ^ NameHash(Name))) & Index.VariableSlotMask;
       Index.VariableSlots[Slot] != 0; Slot = (Slot + 1) & Index.VariableSlotMask) {
    const UINT32 First = Index.VariableSlots[Slot];
    if (RecordNames(Index.RecordPlace[First - 1], VendorGuid, Name)) return First;
  }
  return NoVariableRecord;
}

UINT32 NextVariableRecord(UINT32 Record) { return DriverState.LookupIndex->RecordNext[Record - 1]; }

UINTN VariableRecordToken(UINT32 Record) { return DriverState.LookupIndex->RecordToken[Record - 1]; }
