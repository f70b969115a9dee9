// Start-up build of the lookup index: sizes first, then one zero-filled pool buffer carved into the
// tables, then one linear pass per table over each image. The images have passed the structural
// check, so every table, record, SKU list and name the passes follow lies inside its image.
#include "database/driver_state.h"
#include "database/index_carver.h"
#include "database/lookup_index.h"
#include "database/lookup_keys.h"
#include "database/token_resolution.h"
#include "database/variable_index_build.h"
#include "platform/bytes.h"
#include "platform/pool.h"

namespace {

constexpr UINTN WordBits = 64;

// What one image contributes to the buffer's size.
struct ImageCounts {
  UINT32 TokenCount;
  UINT32 PointerCount;
  UINT32 GuidCount;
  UINT32 EntryCount;
};

ImageCounts CountImage(ImageChoice Image) {
  const ImageView View = TokenImage(Image);
  ImageCounts Counts = {View.TokenCount(), 0, View.GuidCount(), View.ExternalTokenCount()};
  for (LocalTokenIndex Local = {0}; Local.Value < Counts.TokenCount; ++Local.Value) {
    if (ValueWidthOf(View.TokenWord(Local)) == 0) ++Counts.PointerCount;
  }
  return Counts;
}

void LayOutImage(Carver &Block, ImageLookup &Lookup, const ImageCounts &Counts, ImageChoice Image) {
  const UINTN Words = Counts.TokenCount / WordBits + 1;
  Lookup.TokenCount = Counts.TokenCount;
  Lookup.PointerBits = Block.Take<UINT64>(Words);
  Lookup.PointerRank = Block.Take<UINT32>(Words);
  Lookup.FirstSizeEntry = Block.Take<UINT32>(Counts.PointerCount + 1);
  Lookup.GuidCount = Counts.GuidCount;
  Lookup.GuidSlotCount = SlotsFor(Counts.GuidCount);
  Lookup.GuidSlots = Block.Take<UINT16>(Lookup.GuidSlotCount);
  Lookup.SpaceFirstEntry = Image == ImageChoice::Pei ? nullptr : Block.Take<UINT16>(Counts.GuidCount);
  Lookup.SpaceFirstReached = Block.Take<UINT16>(Counts.GuidCount);
  Lookup.SpacePosition = Block.Take<UINT16>(Counts.GuidCount);
  Lookup.EntryCount = Counts.EntryCount;
  Lookup.PairSlotCount = SparseSlotsFor(Counts.EntryCount);
  Lookup.PairSlots = Block.Take<UINT16>(Lookup.PairSlotCount);
  Lookup.NextReached = Block.Take<UINT16>(Counts.EntryCount);
}

void LayOut(Carver &Block, LookupIndexRecord &Record, const ImageCounts &Pei, const ImageCounts &Dxe,
            const VariableChains &Chains) {
  LayOutImage(Block, Record.Pei, Pei, ImageChoice::Pei);
  LayOutImage(Block, Record.Dxe, Dxe, ImageChoice::Dxe);
  LayOutVariables(Block, Record, Chains);
}

// ---- per-image passes ----

// Each pointer token's first SizeArray entry is the running sum of the groups before it.
void IndexPointerTokens(ImageLookup &Lookup, ImageChoice Image) {
  const ImageView View = TokenImage(Image);
  UINT32 Rank = 0;
  UINT64 Entries = 0;
  for (LocalTokenIndex Local = {0}; Local.Value < Lookup.TokenCount; ++Local.Value) {
    const UINT32 LocalIndex = Local.Value;
    if (LocalIndex % WordBits == 0) Lookup.PointerRank[LocalIndex / WordBits] = Rank;
    const UINT32 Word = View.TokenWord(Local);
    if (ValueWidthOf(Word) != 0) continue;
    Lookup.PointerBits[LocalIndex / WordBits] |= 1ull << (LocalIndex % WordBits);
    Lookup.FirstSizeEntry[Rank++] = static_cast<UINT32>(Entries);
    Entries += SizeGroupEntries(Word, Image, Local);
  }
  if (Lookup.TokenCount % WordBits == 0) Lookup.PointerRank[Lookup.TokenCount / WordBits] = Rank;
  Lookup.FirstSizeEntry[Rank] = static_cast<UINT32>(Entries);
}

// Only the first copy of a GUID enters the table: lookups take the first equal entry.
void IndexGuids(ImageLookup &Lookup, const ImageView &View) {
  for (UINT32 GuidIndex = 0; GuidIndex < Lookup.GuidCount; ++GuidIndex) {
    UINT16 &Slot = Lookup.GuidSlots[GuidSlot(Lookup, View, View.Guid(GuidIndex))];
    if (Slot == NoIndexEntry) Slot = static_cast<UINT16>(GuidIndex + 1);
  }
}

// Only the first entry of a pair enters the table: lookups take the first match in map order.
// Until IndexWalks replaces it, an entry's NextReached tells whether it is its pair's first.
void IndexPairs(ImageLookup &Lookup, const ImageView &View) {
  for (UINT32 Entry = 0; Entry < Lookup.EntryCount; ++Entry) {
    const UINT16 GuidIndex = View.MapGuidIndexAt(Entry);
    const UINT32 Number = View.MapExternalNumberAt(Entry);
    if (Lookup.SpaceFirstEntry != nullptr && Lookup.SpaceFirstEntry[GuidIndex] == NoIndexEntry) {
      Lookup.SpaceFirstEntry[GuidIndex] = static_cast<UINT16>(Entry + 1);
    }
    UINT16 &Slot = Lookup.PairSlots[PairSlot(Lookup, View, GuidIndex, Number)];
    Lookup.NextReached[Entry] = Slot == NoIndexEntry;
    if (Slot == NoIndexEntry) Slot = static_cast<UINT16>(Entry + 1);
  }
}

// An entry that a walk yields: the first entry of its pair in its map and, in the DXE image, a
// pair that the PEI map does not carry too (lookups answer those from the PEI image). PeiGuids
// holds the PEI GuidIndex + 1 of the entry's GUID, or 0 when the PEI image has none.
BOOLEAN EntryReached(ImageChoice Image, const ImageView &View, UINTN Entry, BOOLEAN FirstOfPair,
                     const UINT16 *PeiGuids) {
  if (!FirstOfPair) return FALSE;
  if (Image == ImageChoice::Pei || DriverState.PeiExternalMapEmpty) return TRUE;
  const UINT16 PeiGuid = PeiGuids[View.MapGuidIndexAt(Entry)];
  if (PeiGuid == 0) return TRUE;
  const UINT32 Number = View.MapExternalNumberAt(Entry);
  return IndexedPairEntry(ImageChoice::Pei, PeiGuid - 1u, Number) == DriverState.LookupIndex->Pei.EntryCount;
}

// One backward pass: the successor of an entry is the last reached entry of its GuidIndex seen
// so far, and what is left at the end is the first one. For the DXE image, the PEI copy of each
// GUID the map names is looked up once per GuidIndex, not per entry, and kept in SpacePosition,
// which is zero again for IndexSpaces.
void IndexWalks(ImageLookup &Lookup, ImageChoice Image, const ImageView &View) {
  UINT16 *PeiGuids = Lookup.SpacePosition;
  for (UINT32 GuidIndex = 0; Image == ImageChoice::Dxe && GuidIndex < Lookup.GuidCount; ++GuidIndex) {
    UINTN PeiGuidIndex = 0;
    if (Lookup.SpaceFirstEntry[GuidIndex] == NoIndexEntry) continue;
    if (IndexedGuidIndex(ImageChoice::Pei, View.Guid(GuidIndex), &PeiGuidIndex)) {
      PeiGuids[GuidIndex] = static_cast<UINT16>(PeiGuidIndex + 1);
    }
  }
  for (UINT32 Entry = Lookup.EntryCount; Entry-- > 0;) {
    const UINT16 GuidIndex = View.MapGuidIndexAt(Entry);
    const BOOLEAN FirstOfPair = Lookup.NextReached[Entry] != 0;
    Lookup.NextReached[Entry] = Lookup.SpaceFirstReached[GuidIndex];
    if (EntryReached(Image, View, Entry, FirstOfPair, PeiGuids)) {
      Lookup.SpaceFirstReached[GuidIndex] = static_cast<UINT16>(Entry + 1);
    }
  }
  ZeroBytes(PeiGuids, Lookup.GuidCount * sizeof(UINT16));
}

// The space list: PEI spaces in order of first appearance in the PEI map, then the spaces new to
// the DXE map in order of first appearance there; spaces are told apart by value. Returns the
// number of spaces the image adds to the list. Only the first entry that names a GuidIndex can
// list a space: every later one finds it listed, or carried by the PEI map, as that entry did.
UINT32 IndexSpaces(ImageLookup &Lookup, ImageChoice Image) {
  const ImageView View = TokenImage(Image);
  UINT32 Listed = 0;
  for (UINT32 Entry = 0; Entry < Lookup.EntryCount; ++Entry) {
    const UINT16 Named = View.MapGuidIndexAt(Entry);
    if (IndexedFirstSpaceEntry(Image, Named) != Entry) continue;
    const EFI_GUID *Guid = View.Guid(Named);
    UINTN First = 0;
    (void)IndexedGuidIndex(Image, Guid, &First);  // every GUID of the array is in the table
    if (Lookup.SpacePosition[First] != 0) continue;
    UINTN Position = 0;
    if (Image == ImageChoice::Dxe && IndexedSpacePosition(Guid, &Position)) continue;  // listed from the PEI map
    // At most GuidCount distinct values, so the place fits the u16.
    Lookup.SpacePosition[First] = static_cast<UINT16>(++Listed);
    Lookup.SpacePosition[Named] = static_cast<UINT16>(Listed);
  }
  return Listed;
}

void IndexImage(ImageLookup &Lookup, ImageChoice Image) {
  const ImageView View = TokenImage(Image);
  IndexPointerTokens(Lookup, Image);
  IndexGuids(Lookup, View);
  IndexPairs(Lookup, View);
  IndexWalks(Lookup, Image, View);
}

}  // namespace

EFI_STATUS BuildLookupIndex() {
  const ImageCounts Pei = CountImage(ImageChoice::Pei);
  const ImageCounts Dxe = CountImage(ImageChoice::Dxe);
  VariableChains Chains = {};
  if (ChainVariableRecords(&Chains) != EFI_SUCCESS) return EFI_OUT_OF_RESOURCES;

  // The descriptor lives in DriverState; the pool buffer holds only the tables.
  Carver Sizing = {nullptr, 0, FALSE};
  LookupIndexRecord Scratch = {};
  LayOut(Sizing, Scratch, Pei, Dxe, Chains);
  // Coverage: the sizing of 16-bit counts never overflows (see Carver).
  UINT8 *Buffer =
      Sizing.Overflow ? nullptr : static_cast<UINT8 *>(AllocateZeroedBuffer(Sizing.Used));  // GCOVR_EXCL_BR_LINE
  if (Buffer == nullptr) {
    ReleaseVariableChains(&Chains);
    return EFI_OUT_OF_RESOURCES;
  }
  LookupIndexRecord *Index = &DriverStateRecord::LookupIndexDescriptor;
  ZeroBytes(Index, sizeof(*Index));
  Carver Placing = {Buffer, 0, FALSE};
  LayOut(Placing, *Index, Pei, Dxe, Chains);

  // The lookups that later passes make go through DriverState, so the index is in place first.
  DriverState.LookupIndex = Index;
  DriverState.LookupIndexBlock = Buffer;
  DriverState.LookupIndexBytes = Sizing.Used;
  IndexImage(Index->Pei, ImageChoice::Pei);
  IndexImage(Index->Dxe, ImageChoice::Dxe);
  // The DXE pass asks for PEI places, so PeiSpaceCount is set first.
  Index->PeiSpaceCount = IndexSpaces(Index->Pei, ImageChoice::Pei);
  Index->SpaceCount = Index->PeiSpaceCount + IndexSpaces(Index->Dxe, ImageChoice::Dxe);
  IndexVariables(*Index, Chains);
  ReleaseVariableChains(&Chains);
  return EFI_SUCCESS;
}

void ReleaseLookupIndex() {
  if (DriverState.LookupIndexBlock != nullptr) (void)ReleaseBuffer(DriverState.LookupIndexBlock);
  ZeroBytes(&DriverStateRecord::LookupIndexDescriptor, sizeof(LookupIndexRecord));
  DriverState.LookupIndex = nullptr;
  DriverState.LookupIndexBlock = nullptr;
  DriverState.LookupIndexBytes = 0;
}
