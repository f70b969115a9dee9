// Start-up build of the variable part of the lookup index. The HII records are first chained by
// variable in a temporary pool buffer, which tells how many variables there are; the index then
// keeps only a table of the variables and, per variable, its tokens.
#pragma once

#include "database/index_carver.h"
#include "database/lookup_index.h"

#include <uefi/uefi.h>

// The HII records (every per-SKU element included) chained by the variable they name: a slot per
// variable holding its first record + 1, and per record the next record of its variable, its
// token number and its place. Chains follow token order.
struct VariableChains {
  UINT8 *Block;  // the temporary buffer; NULL when there are no HII records
  UINT32 RecordCount;
  UINT32 SlotCount;
  UINT32 *Slots;
  UINT32 *Next;
  UINT32 *Token;
  UINT32 *Place;
  UINT32 VariableCount;
  UINT32 TokenCount;  // the tokens of all chains, each counted once per variable
};

// Chains the records of the assembled images. EFI_OUT_OF_RESOURCES when the temporary buffer
// cannot be allocated, with nothing allocated.
[[nodiscard]] EFI_STATUS ChainVariableRecords(VariableChains *Chains);
void ReleaseVariableChains(VariableChains *Chains);

// Places the variable tables of the index, sized by the chains.
void LayOutVariables(Carver &Block, LookupIndexRecord &Index, const VariableChains &Chains);
// Fills them from the chains.
void IndexVariables(LookupIndexRecord &Index, const VariableChains &Chains);
