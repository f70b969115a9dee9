// Start-up build of the lookup index: sizes first, then one zero-filled pool buffer carved into the
// tables, then one linear pass per table over each image. The images have passed the structural
// check, so every table, record, SKU list and name the passes follow lies inside its image.
#include "database/image_format.h"
#include "database/lookup_hash.h"
#include "database/lookup_index.h"
#include "database/token_resolution.h"
#include "entry/driver_state.h"
#include "platform/bytes.h"
#include "platform/guid.h"
#include "platform/pool.h"

namespace {

constexpr UINTN WordBits = 64;

// Open-addressing tables have one and a half times as many slots as entries, so that a probe ends
// after a few slots on average, and always at least one slot more than entries: every probe loop
// stops at an empty slot.
UINT32 SlotsFor(UINTN Entries) {
  if (Entries == 0) return 0;
  return static_cast<UINT32>(Entries + (Entries / 2 > 0 ? Entries / 2 : 1));
}

// What one image contributes to the buffer's size.
struct ImageCounts {
  UINT32 TokenCount;
  UINT32 PointerCount;
  UINT32 GuidCount;
  UINT32 EntryCount;
};

ImageCounts CountImage(BOOLEAN InPei) {
  const UINT8 *Image = TokenImage(InPei);
  ImageCounts Counts = {TokenCountOf(Image), 0, GuidCountOf(Image), ExternalTokenCountOf(Image)};
  for (UINT32 LocalIndex = 0; LocalIndex < Counts.TokenCount; ++LocalIndex) {
    if (ValueWidthOf(StoredTokenWord(InPei, LocalIndex)) == 0) ++Counts.PointerCount;
  }
  return Counts;
}

// Calls Visit(TokenNumber, InPei, RecordOffset) for every VariableRecord that an HII token of either
// image may use, in token order: its one record, or every element of its per-SKU value area.
template <class Visitor>
void VisitHiiRecords(Visitor &&Visit) {
  for (UINTN TokenNumber = 1; TokenNumber <= DriverState.TokenTotal; ++TokenNumber) {
    const BOOLEAN InPei = TokenInPei(TokenNumber);
    const UINTN LocalIndex = LocalIndexOf(TokenNumber);
    const UINT32 Word = StoredTokenWord(InPei, LocalIndex);
    const UINT32 Kind = StorageKindOf(Word) & ~KindSku;
    if (Kind != KindHii && Kind != KindHiiString) continue;
    if (!HasKindSku(Word)) {
      Visit(TokenNumber, InPei, RecordOffsetOf(Word));
      continue;
    }
    const UINT8 *Image = TokenImage(InPei);
    const UINT32 Values = LoadU32(Image + RecordOffsetOf(Word) + SkuRecordValuesOffset);
    const UINT64 Count = LoadU64(LocateSkuIdList(LocalIndex, InPei));
    // The structural check has placed every element inside the image, below 16 MiB.
    for (UINT64 Position = 0; Position < Count; ++Position) {
      Visit(TokenNumber, InPei, static_cast<UINT32>(Values + Position * VariableRecordSize));
    }
  }
}

// Hands out arrays of one buffer, each aligned for its element type (the pool's buffers are 8-byte
// aligned, the widest element's alignment). Run once without a buffer to learn the size, then
// with the buffer to place the arrays, so that both runs agree by construction.
struct Carver {
  UINT8 *Base;
  UINTN Used;
  BOOLEAN Overflow;

  template <class T>
  T *Take(UINTN Count) {
    static_assert(alignof(T) <= 8, "pool buffers are 8-byte aligned");
    constexpr UINTN Align = alignof(T);
    UINTN Bytes = 0;
    UINTN At = 0;
    if (__builtin_mul_overflow(Count, sizeof(T), &Bytes) || __builtin_add_overflow(Used, Align - 1, &At)) {
      Overflow = TRUE;
      return nullptr;
    }
    At &= ~(Align - 1);
    if (__builtin_add_overflow(At, Bytes, &Used)) Overflow = TRUE;
    return Base != nullptr && !Overflow ? reinterpret_cast<T *>(Base + At) : nullptr;
  }
};

void LayOutImage(Carver &Block, ImageLookup &Lookup, const ImageCounts &Counts, BOOLEAN InPei) {
  const UINTN Words = Counts.TokenCount / WordBits + 1;
  Lookup.TokenCount = Counts.TokenCount;
  Lookup.PointerBits = Block.Take<UINT64>(Words);
  Lookup.PointerRank = Block.Take<UINT32>(Words);
  Lookup.FirstSizeEntry = Block.Take<UINT32>(Counts.PointerCount + 1);
  Lookup.GuidCount = Counts.GuidCount;
  Lookup.GuidSlotCount = SlotsFor(Counts.GuidCount);
  Lookup.GuidSlots = Block.Take<UINT16>(Lookup.GuidSlotCount);
  Lookup.CanonicalGuid = Block.Take<UINT16>(Counts.GuidCount);
  Lookup.SpaceFirstEntry = InPei ? nullptr : Block.Take<UINT16>(Counts.GuidCount);
  Lookup.SpaceFirstReached = Block.Take<UINT16>(Counts.GuidCount);
  Lookup.SpacePosition = Block.Take<UINT16>(Counts.GuidCount);
  Lookup.EntryCount = Counts.EntryCount;
  Lookup.PairSlotCount = SlotsFor(Counts.EntryCount);
  Lookup.PairSlots = Block.Take<UINT16>(Lookup.PairSlotCount);
  Lookup.NextReached = Block.Take<UINT16>(Counts.EntryCount);
}

void LayOut(Carver &Block, LookupIndexRecord &Record, const ImageCounts &Pei, const ImageCounts &Dxe,
            UINTN RecordCount) {
  LayOutImage(Block, Record.Pei, Pei, TRUE);
  LayOutImage(Block, Record.Dxe, Dxe, FALSE);
  Record.VariableSlotCount = SlotsFor(RecordCount);
  Record.VariableSlots = Block.Take<UINT32>(Record.VariableSlotCount);
  // A variable has at least one record, so RecordCount bounds the number of variables.
  Record.RecordNext = Block.Take<UINT32>(RecordCount);
  Record.RecordToken = Block.Take<UINT32>(RecordCount);
  Record.RecordPlace = Block.Take<UINT32>(RecordCount);
}

// ---- per-image passes ----

struct ImageView {
  BOOLEAN InPei;
  const UINT8 *Image;
  const UINT8 *GuidArray;
  const UINT8 *Map;
};

ImageView ViewOf(BOOLEAN InPei) {
  const UINT8 *Image = TokenImage(InPei);
  return ImageView{InPei, Image, Image + GuidArrayOffsetOf(Image), Image + ExternalMapOffsetOf(Image)};
}

UINT32 EntryNumber(const ImageView &View, UINTN Entry) {
  return LoadU32(View.Map + Entry * ExternalMapEntrySize + MapExternalNumber);
}
UINT16 EntryGuid(const ImageView &View, UINTN Entry) {
  return LoadU16(View.Map + Entry * ExternalMapEntrySize + MapGuidIndex);
}
const UINT8 *GuidEntry(const ImageView &View, UINTN GuidIndex) { return View.GuidArray + GuidIndex * GuidSize; }

// Each pointer token's first SizeArray entry is the running sum of the groups before it.
void IndexPointerTokens(ImageLookup &Lookup, BOOLEAN InPei) {
  UINT32 Rank = 0;
  UINTN Entries = 0;
  for (UINT32 LocalIndex = 0; LocalIndex < Lookup.TokenCount; ++LocalIndex) {
    if (LocalIndex % WordBits == 0) Lookup.PointerRank[LocalIndex / WordBits] = Rank;
    const UINT32 Word = StoredTokenWord(InPei, LocalIndex);
    if (ValueWidthOf(Word) != 0) continue;
    Lookup.PointerBits[LocalIndex / WordBits] |= 1ull << (LocalIndex % WordBits);
    Lookup.FirstSizeEntry[Rank++] = static_cast<UINT32>(Entries);
    Entries += SizeGroupEntries(Word, LocalIndex, InPei);
  }
  if (Lookup.TokenCount % WordBits == 0) Lookup.PointerRank[Lookup.TokenCount / WordBits] = Rank;
  Lookup.FirstSizeEntry[Rank] = static_cast<UINT32>(Entries);
}

// Only the first copy of a GUID enters the table: lookups take the first equal entry.
void IndexGuids(ImageLookup &Lookup, const ImageView &View) {
  for (UINT32 GuidIndex = 0; GuidIndex < Lookup.GuidCount; ++GuidIndex) {
    const UINT8 *Guid = GuidEntry(View, GuidIndex);
    UINT32 Slot = FirstSlot(GuidHash(Guid), Lookup.GuidSlotCount);
    while (Lookup.GuidSlots[Slot] != NoIndexEntry) {
      const UINTN Earlier = Lookup.GuidSlots[Slot] - 1u;
      if (SameGuid(reinterpret_cast<const EFI_GUID *>(GuidEntry(View, Earlier)),
                   reinterpret_cast<const EFI_GUID *>(Guid)))
        break;
      Slot = NextSlot(Slot, Lookup.GuidSlotCount);
    }
    if (Lookup.GuidSlots[Slot] == NoIndexEntry) Lookup.GuidSlots[Slot] = static_cast<UINT16>(GuidIndex + 1);
    Lookup.CanonicalGuid[GuidIndex] = static_cast<UINT16>(Lookup.GuidSlots[Slot] - 1u);
  }
}

// Only the first entry of a pair enters the table: lookups take the first match in map order.
void IndexPairs(ImageLookup &Lookup, const ImageView &View) {
  for (UINT32 Entry = 0; Entry < Lookup.EntryCount; ++Entry) {
    const UINT16 GuidIndex = EntryGuid(View, Entry);
    const UINT32 Number = EntryNumber(View, Entry);
    if (Lookup.SpaceFirstEntry != nullptr && Lookup.SpaceFirstEntry[GuidIndex] == NoIndexEntry) {
      Lookup.SpaceFirstEntry[GuidIndex] = static_cast<UINT16>(Entry + 1);
    }
    UINT32 Slot = FirstSlot(PairHash(GuidIndex, Number), Lookup.PairSlotCount);
    while (Lookup.PairSlots[Slot] != NoIndexEntry) {
      const UINTN Earlier = Lookup.PairSlots[Slot] - 1u;
      if (EntryGuid(View, Earlier) == GuidIndex && EntryNumber(View, Earlier) == Number) break;
      Slot = NextSlot(Slot, Lookup.PairSlotCount);
    }
    if (Lookup.PairSlots[Slot] == NoIndexEntry) Lookup.PairSlots[Slot] = static_cast<UINT16>(Entry + 1);
  }
}

// An entry that a walk yields: the first entry of its pair in its map and, in the DXE image, a
// pair that the PEI map does not carry too (lookups answer those from the PEI image).
BOOLEAN EntryReached(const ImageView &View, UINTN Entry) {
  const UINT16 GuidIndex = EntryGuid(View, Entry);
  const UINT32 Number = EntryNumber(View, Entry);
  if (IndexedPairEntry(View.InPei, GuidIndex, Number) != Entry) return FALSE;
  if (View.InPei || DriverState.PeiExternalMapEmpty) return TRUE;
  UINTN PeiGuidIndex = 0;
  const EFI_GUID *Guid = reinterpret_cast<const EFI_GUID *>(GuidEntry(View, GuidIndex));
  if (!IndexedGuidIndex(TRUE, Guid, &PeiGuidIndex)) return TRUE;
  return IndexedPairEntry(TRUE, PeiGuidIndex, Number) == DriverState.LookupIndex->Pei.EntryCount;
}

// One backward pass: the successor of an entry is the last reached entry of its GuidIndex seen
// so far, and what is left at the end is the first one.
void IndexWalks(ImageLookup &Lookup, const ImageView &View) {
  for (UINT32 Entry = Lookup.EntryCount; Entry-- > 0;) {
    const UINT16 GuidIndex = EntryGuid(View, Entry);
    Lookup.NextReached[Entry] = Lookup.SpaceFirstReached[GuidIndex];
    if (EntryReached(View, Entry)) Lookup.SpaceFirstReached[GuidIndex] = static_cast<UINT16>(Entry + 1);
  }
}

// The space list: PEI spaces in order of first appearance in the PEI map, then the spaces new to
// the DXE map in order of first appearance there; spaces are told apart by value. Returns the
// number of spaces the image adds to the list.
UINT32 IndexSpaces(ImageLookup &Lookup, const ImageView &View) {
  UINT32 Listed = 0;
  for (UINT32 Entry = 0; Entry < Lookup.EntryCount; ++Entry) {
    const UINT16 Named = EntryGuid(View, Entry);
    const UINT16 First = Lookup.CanonicalGuid[Named];
    if (Lookup.SpacePosition[First] != 0) continue;
    UINTN Position = 0;
    const EFI_GUID *Guid = reinterpret_cast<const EFI_GUID *>(GuidEntry(View, First));
    if (!View.InPei && IndexedSpacePosition(Guid, &Position)) continue;  // listed from the PEI map
    // At most GuidCount distinct values, so the place fits the u16.
    Lookup.SpacePosition[First] = static_cast<UINT16>(++Listed);
    Lookup.SpacePosition[Named] = static_cast<UINT16>(Listed);
  }
  return Listed;
}

void IndexImage(ImageLookup &Lookup, BOOLEAN InPei) {
  const ImageView View = ViewOf(InPei);
  IndexPointerTokens(Lookup, InPei);
  IndexGuids(Lookup, View);
  IndexPairs(Lookup, View);
  IndexWalks(Lookup, View);
}

// ---- HII records ----

// The vendor GUID's GuidArray entry and the name of the VariableRecord at Place.
void VariableKeyOf(UINT32 Place, const UINT8 **Vendor, const UINT8 **Name) {
  const UINT8 *Image = TokenImage((Place & RecordPlaceInPei) != 0);
  const UINT8 *Fields = Image + (Place & ~RecordPlaceInPei);
  *Vendor = Image + GuidArrayOffsetOf(Image) + static_cast<UINTN>(LoadU16(Fields + VariableGuidIndex)) * GuidSize;
  *Name = Image + StringPoolOffsetOf(Image) + LoadU32(Fields + VariableNameOffset);
}

// Puts the record at the head of its variable's chain, or starts a new variable with it. Records
// are taken last to first, so each chain ends up in token order and each slot holds the first.
void AddVariableRecord(LookupIndexRecord &Index, UINT32 Record) {
  const UINT8 *Vendor = nullptr;
  const UINT8 *Name = nullptr;
  VariableKeyOf(Index.RecordPlace[Record - 1], &Vendor, &Name);
  UINT32 Slot = FirstSlot(MixBits(GuidHash(Vendor) ^ NameHash(Name)), Index.VariableSlotCount);
  while (Index.VariableSlots[Slot] != 0) {
    const UINT8 *KnownVendor = nullptr;
    const UINT8 *KnownName = nullptr;
    VariableKeyOf(Index.RecordPlace[Index.VariableSlots[Slot] - 1], &KnownVendor, &KnownName);
    if (SameGuid(reinterpret_cast<const EFI_GUID *>(Vendor), reinterpret_cast<const EFI_GUID *>(KnownVendor)) &&
        SameUnits(Name, KnownName)) {
      Index.RecordNext[Record - 1] = Index.VariableSlots[Slot];
      Index.VariableSlots[Slot] = Record;
      return;
    }
    Slot = NextSlot(Slot, Index.VariableSlotCount);
  }
  ++Index.VariableCount;
  Index.VariableSlots[Slot] = Record;
}

}  // namespace

EFI_STATUS BuildLookupIndex() {
  const ImageCounts Pei = CountImage(TRUE);
  const ImageCounts Dxe = CountImage(FALSE);
  UINTN RecordCount = 0;
  VisitHiiRecords([&RecordCount](UINTN, BOOLEAN, UINT32) { ++RecordCount; });

  // The descriptor lives in DriverState; the pool buffer holds only the tables.
  Carver Sizing = {nullptr, 0, FALSE};
  LookupIndexRecord Scratch = {};
  LayOut(Sizing, Scratch, Pei, Dxe, RecordCount);
  if (Sizing.Overflow) return EFI_OUT_OF_RESOURCES;
  UINT8 *Buffer = static_cast<UINT8 *>(AllocateZeroedBuffer(Sizing.Used));
  if (Buffer == nullptr) return EFI_OUT_OF_RESOURCES;
  LookupIndexRecord *Index = &DriverStateRecord::LookupIndexDescriptor;
  ZeroBytes(Index, sizeof(*Index));
  Carver Placing = {Buffer, 0, FALSE};
  LayOut(Placing, *Index, Pei, Dxe, RecordCount);

  // The lookups that later passes make go through DriverState, so the index is in place first.
  DriverState.LookupIndex = Index;
  DriverState.LookupIndexBlock = Buffer;
  DriverState.LookupIndexBytes = Sizing.Used;
  IndexImage(Index->Pei, TRUE);
  IndexImage(Index->Dxe, FALSE);
  // The DXE pass asks for PEI places, so PeiSpaceCount is set first.
  Index->PeiSpaceCount = IndexSpaces(Index->Pei, ViewOf(TRUE));
  Index->SpaceCount = Index->PeiSpaceCount + IndexSpaces(Index->Dxe, ViewOf(FALSE));
  VisitHiiRecords([Index](UINTN TokenNumber, BOOLEAN InPei, UINT32 Offset) {
    const UINT32 Record = Index->RecordCount++;
    Index->RecordToken[Record] = static_cast<UINT32>(TokenNumber);
    Index->RecordPlace[Record] = Offset | (InPei ? RecordPlaceInPei : 0);
  });
  for (UINT32 Record = Index->RecordCount; Record > 0; --Record) AddVariableRecord(*Index, Record);
  return EFI_SUCCESS;
}

void ReleaseLookupIndex() {
  if (DriverState.LookupIndexBlock != nullptr) (void)ReleaseBuffer(DriverState.LookupIndexBlock);
  ZeroBytes(&DriverStateRecord::LookupIndexDescriptor, sizeof(LookupIndexRecord));
  DriverState.LookupIndex = nullptr;
  DriverState.LookupIndexBlock = nullptr;
  DriverState.LookupIndexBytes = 0;
}
