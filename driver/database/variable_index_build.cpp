#include "database/variable_index_build.h"

#include <pcdb_format/image_format.h>
#include "database/driver_state.h"
#include "database/lookup_keys.h"
#include "database/token_resolution.h"
#include "platform/bytes.h"
#include "platform/pool.h"

namespace {

// Calls Visit(Token, Image, RecordOffset) for every VariableRecord that an HII token of either
// image may use, in token order: its one record, or every element of its per-SKU value area. The
// DXE image's token numbers follow the PEI image's.
template <class Visitor>
void VisitHiiRecords(Visitor &&Visit) {
  GlobalTokenNumber Token = {1};
  const ImageChoice Images[] = {ImageChoice::Pei, ImageChoice::Dxe};
  for (ImageChoice Image : Images) {
    const ImageView View = TokenImage(Image);
    const UINT32 TokenCount = View.TokenCount();
    for (LocalTokenIndex Local = {0}; Local.Value < TokenCount; ++Local.Value, ++Token.Value) {
      const UINT32 Word = View.TokenWord(Local);
      const UINT32 Kind = StorageKindOf(Word) & ~KindSku;
      if (Kind != KindHii && Kind != KindHiiString) continue;
      if (!HasKindSku(Word)) {
        Visit(Token, Image, RecordOffsetOf(Word));
        continue;
      }
      const UINT32 Values = View.SkuValuesOffset(RecordOffsetOf(Word));
      const UINT64 Count = View.SkuList(RecordOffsetOf(Word)).Count();
      // The structural check has placed every element inside the image, below 16 MiB.
      for (UINT64 Position = 0; Position < Count; ++Position) {
        Visit(Token, Image, static_cast<UINT32>(Values + Position * VariableRecordSize));
      }
    }
  }
}

void LayOutChains(Carver &Block, VariableChains &Chains) {
  Chains.SlotCount = SlotsFor(Chains.RecordCount);
  Chains.Slots = Block.Take<UINT32>(Chains.SlotCount);
  Chains.Next = Block.Take<UINT32>(Chains.RecordCount);
  Chains.Token = Block.Take<UINT32>(Chains.RecordCount);
  Chains.Place = Block.Take<UINT32>(Chains.RecordCount);
}

// Puts the record at the head of its variable's chain, or starts a new variable with it. Records
// are taken last to first, so each chain ends up in token order and each slot holds the first.
void ChainRecord(VariableChains &Chains, UINT32 Record) {
  const VariableKey Key = VariableKeyAt(Chains.Place[Record - 1]);
  UINT32 &Slot = Chains.Slots[VariableSlot(Chains.Slots, Chains.SlotCount, Chains.Place, Key.Vendor, Key.Name)];
  if (Slot == 0) ++Chains.VariableCount;
  Chains.Next[Record - 1] = Slot;  // 0 ends a new chain
  Slot = Record;
}

// Calls Visit(TokenNumber) for each token of the chain that starts at Record, once per run of
// records of one token (the SKU elements of one token lie next to each other in token order).
template <class Visitor>
void VisitChainTokens(const VariableChains &Chains, UINT32 Record, Visitor &&Visit) {
  UINT32 Previous = 0;
  for (; Record != 0; Record = Chains.Next[Record - 1]) {
    const UINT32 Token = Chains.Token[Record - 1];
    if (Token != Previous) Visit(Token);
    Previous = Token;
  }
}

}  // namespace

EFI_STATUS ChainVariableRecords(VariableChains *Chains) {
  ZeroBytes(Chains, sizeof(*Chains));
  VisitHiiRecords([Chains](GlobalTokenNumber, ImageChoice, UINT32) { ++Chains->RecordCount; });
  if (Chains->RecordCount == 0) return EFI_SUCCESS;
  Carver Sizing = {nullptr, 0, FALSE};
  LayOutChains(Sizing, *Chains);
  // Coverage: the sizing of 16-bit counts never overflows (see Carver).
  if (Sizing.Overflow) return EFI_OUT_OF_RESOURCES;  // GCOVR_EXCL_BR_LINE
  Chains->Block = static_cast<UINT8 *>(AllocateZeroedBuffer(Sizing.Used));
  if (Chains->Block == nullptr) return EFI_OUT_OF_RESOURCES;
  Carver Placing = {Chains->Block, 0, FALSE};
  LayOutChains(Placing, *Chains);

  UINT32 Visited = 0;
  VisitHiiRecords([Chains, &Visited](GlobalTokenNumber Token, ImageChoice Image, UINT32 Offset) {
    Chains->Token[Visited] = static_cast<UINT32>(Token.Value);
    Chains->Place[Visited] = Offset | (Image == ImageChoice::Pei ? RecordPlaceInPei : 0);
    ++Visited;
  });
  for (UINT32 Record = Chains->RecordCount; Record > 0; --Record) ChainRecord(*Chains, Record);
  for (UINT32 Slot = 0; Slot < Chains->SlotCount; ++Slot) {
    VisitChainTokens(*Chains, Chains->Slots[Slot], [Chains](UINT32) { ++Chains->TokenCount; });
  }
  return EFI_SUCCESS;
}

void ReleaseVariableChains(VariableChains *Chains) {
  if (Chains->Block != nullptr) (void)ReleaseBuffer(Chains->Block);
  ZeroBytes(Chains, sizeof(*Chains));
}

void LayOutVariables(Carver &Block, LookupIndexRecord &Index, const VariableChains &Chains) {
  Index.VariableCount = Chains.VariableCount;
  Index.VariableSlotCount = SlotsFor(Chains.VariableCount);
  Index.VariableSlots = Block.Take<UINT32>(Index.VariableSlotCount);
  Index.VariablePlace = Block.Take<UINT32>(Chains.VariableCount);
  Index.VariableFirst = Block.Take<UINT32>(Chains.VariableCount > 0 ? Chains.VariableCount + 1 : 0);
  Index.VariableTokens = Block.Take<UINT32>(Chains.TokenCount);
}

// Variables are numbered in the order of the chains' slots; each keeps the place of its first
// record as its key, and its tokens follow the previous variable's.
void IndexVariables(LookupIndexRecord &Index, const VariableChains &Chains) {
  UINT32 Variable = 0;
  UINT32 Listed = 0;
  for (UINT32 Slot = 0; Slot < Chains.SlotCount; ++Slot) {
    const UINT32 First = Chains.Slots[Slot];
    if (First == 0) continue;
    const UINT32 Place = Chains.Place[First - 1];
    const VariableKey Key = VariableKeyAt(Place);
    // Every variable is new to the table, so the probe ends at an empty slot.
    Index.VariableSlots[VariableSlot(Index.VariableSlots, Index.VariableSlotCount, Index.VariablePlace, Key.Vendor,
                                     Key.Name)] = Variable + 1;
    Index.VariablePlace[Variable] = Place;
    Index.VariableFirst[Variable] = Listed;
    VisitChainTokens(Chains, First, [&Index, &Listed](UINT32 Token) { Index.VariableTokens[Listed++] = Token; });
    ++Variable;
  }
  if (Variable > 0) Index.VariableFirst[Variable] = Listed;
}
