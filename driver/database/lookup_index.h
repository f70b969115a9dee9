// The lookup index: what the token lookups would otherwise rescan on every call, computed once at
// start-up in one linear pass over each image, in one pool buffer. The stored words, records, maps,
// GUID arrays and maximum sizes never change after start-up, so neither does the index; every
// answer it gives is the one the scans give, first-match rules included.
#pragma once

#include <pcdb_format/token_numbers.h>

#include <uefi/uefi.h>

// A map entry, a GUID index, a space position or a variable number as the index stores it: the
// value + 1, so that the zero-filled buffer means "none" everywhere.
constexpr UINT16 NoIndexEntry = 0;
// Bit 31 of a record place: the record lies in the PEI image.
constexpr UINT32 RecordPlaceInPei = 0x80000000u;

// One image's part of the index.
struct ImageLookup {
  UINT32 TokenCount;
  // Pointer tokens (ValueWidth 0): a bit per token, the count of pointer tokens before each 64-token
  // word, and each pointer token's first SizeArray entry in LocalIndex order, followed by the
  // total number of entries.
  UINT64 *PointerBits;
  UINT32 *PointerRank;
  UINT32 *FirstSizeEntry;
  // GUIDs: an open-addressing table (probe_table.h) of the first GuidArray entry of every
  // distinct GUID.
  UINT32 GuidCount;
  UINT32 GuidSlotCount;
  UINT16 *GuidSlots;
  // Per GuidIndex g: the first map entry with GuidIndex g (DXE image only: in the PEI image every
  // such entry is one a walk yields, so it is SpaceFirstReached's), and the first one a walk of
  // the space yields.
  UINT16 *SpaceFirstEntry;
  UINT16 *SpaceFirstReached;
  // Per GuidIndex, the place of a space in the space list, 1-based, 0 for none: the PEI image's
  // places count from the list's start, the DXE image's from its first space new to the DXE map
  // (PeiSpaceCount), and spaces the PEI map carries have none in the DXE image. A place is kept
  // at the first copy of the space's GUID, which lookups find, and at the copy the space's first
  // map entry names, which the list points to; no other copy has one.
  UINT16 *SpacePosition;
  // Map entries: an open-addressing table of the first entry of every (GuidIndex, ExternalNumber)
  // pair, and for each entry the next entry of the same GuidIndex that a walk yields.
  UINT32 EntryCount;
  UINT32 PairSlotCount;
  UINT16 *PairSlots;
  UINT16 *NextReached;
};

struct LookupIndexRecord {
  ImageLookup Pei;
  ImageLookup Dxe;
  // Spaces with external tokens, PEI spaces first; PeiSpaceCount of them come from the PEI map.
  UINT32 SpaceCount;
  UINT32 PeiSpaceCount;
  // The variables that HII records name (every per-SKU element included), told apart by (vendor
  // GUID, name) by value: an open-addressing table of variable numbers + 1; per variable, the
  // place of one of its records (image offset, RecordPlaceInPei for the PEI image), which gives
  // its key, and where its tokens start in VariableTokens (VariableFirst[VariableCount] ends the
  // last); the tokens of each variable in token order, each once. A variable's tokens are a
  // superset of those whose current value lives in it.
  UINT32 VariableCount;
  UINT32 VariableSlotCount;
  UINT32 *VariableSlots;
  UINT32 *VariablePlace;
  UINT32 *VariableFirst;
  UINT32 *VariableTokens;
};

// Builds the index of the assembled images: the descriptor in DriverState (DriverState.LookupIndex)
// and its tables in one new pool buffer (DriverState.LookupIndexBlock, LookupIndexBytes), by way
// of a temporary one that is given back. Requires images that passed the structural check.
// EFI_OUT_OF_RESOURCES when a buffer cannot be allocated, with nothing left allocated.
[[nodiscard]] EFI_STATUS BuildLookupIndex();
// Gives the buffer back and clears the descriptor (a start-up that fails after the build).
void ReleaseLookupIndex();

// Index of a pointer token's first SizeArray entry: the sum of the group sizes of every earlier
// token of its image (LocalIndex may be TokenCount: the SizeArray's length).
UINT64 IndexedSizeEntries(ImageChoice Image, LocalTokenIndex Local);
// The position of the first GuidArray entry equal to Guid (NULL compares as the all-zero GUID).
BOOLEAN IndexedGuidIndex(ImageChoice Image, const EFI_GUID *Guid, UINTN *GuidIndex);
// The first map entry, in map order, with GuidIndex and Number; EntryCount when there is none.
UINTN IndexedPairEntry(ImageChoice Image, UINTN GuidIndex, UINT32 Number);
// The first map entry with GuidIndex (EntryCount when none), the first one a walk of that space
// yields, and the one a walk yields after Entry (both EntryCount at the end).
UINTN IndexedFirstSpaceEntry(ImageChoice Image, UINTN GuidIndex);
UINTN IndexedFirstReachedEntry(ImageChoice Image, UINTN GuidIndex);
UINTN IndexedNextReachedEntry(ImageChoice Image, UINTN Entry);
// Fills List (SpaceCount pointers) with the spaces in list order, each pointing at the GuidArray
// entry that the space's first map entry names.
void IndexedSpaceList(const EFI_GUID **List);
// The place of the space Guid (by value) in the space list, 0-based; FALSE when it is no space.
BOOLEAN IndexedSpacePosition(const EFI_GUID *Guid, UINTN *Position);
// The tokens that may keep a value in the variable (VendorGuid, Name), in token order, each once:
// *Count of them (0, with NULL, when no HII record names the variable).
const UINT32 *IndexedVariableTokens(const EFI_GUID *VendorGuid, const CHAR16 *Name, UINTN *Count);
