#include "access/default_variable.h"

#include "access/value_location.h"
#include "access/variable_identity.h"
#include "database/image_format.h"
#include "database/lookup_index.h"
#include "database/token_resolution.h"
#include "database/driver_state.h"
#include "platform/bytes.h"
#include "platform/guid.h"

namespace {

// The VariableRecord of token t when its current value lives in the named variable, else NULL.
const UINT8 *MatchingRecord(UINTN TokenNumber, const EFI_GUID *VendorGuid, const CHAR16 *VariableName,
                            UINT8 **Image, UINT32 *Kind) {
  const BOOLEAN InPei = TokenInPei(TokenNumber);
  const UINT32 Word = ResolveTokenWord(InPei, TokenNumber);
  *Kind = StorageKindOf(Word);
  if (Word == 0 || (*Kind != KindHii && *Kind != KindHiiString)) {
    return nullptr;
  }
  *Image = TokenImage(InPei);
  const UINT8 *Record = TokenPlace(*Image, Word);
  const EFI_GUID *Vendor = reinterpret_cast<const EFI_GUID *>(RecordVendorGuid(*Image, Record));
  if (!SameGuid(Vendor, VendorGuid) || !SameVariableName(RecordVariableName(*Image, Record), VariableName)) {
    return nullptr;
  }
  return Record;
}

}  // namespace

// Only the tokens that start-up found with some value in this variable can match: the index hands
// them out in token order, the order of a walk over every token.
void BuildDefaultVariable(const EFI_GUID *VendorGuid, const CHAR16 *VariableName, UINTN *Size, UINT8 *Buffer) {
  *Size = 0;
  UINTN Candidates = 0;
  const UINT32 *Tokens = IndexedVariableTokens(VendorGuid, VariableName, &Candidates);
  for (UINTN Position = 0; Position < Candidates; ++Position) {
    const UINTN TokenNumber = Tokens[Position];
    UINT8 *Image = nullptr;
    UINT32 Kind = 0;
    const UINT8 *Record = MatchingRecord(TokenNumber, VendorGuid, VariableName, &Image, &Kind);
    if (Record == nullptr) {
      continue;
    }
    const UINTN Field = LoadU16(Record + VariableFieldOffset);
    const UINTN ValueSize = TokenValueSize(TokenNumber);
    UINTN End = 0;
    if (__builtin_add_overflow(Field, ValueSize, &End)) {
      continue;  // a field no buffer can hold
    }
    if (End > *Size) {
      *Size = End;
    }
    if (Buffer != nullptr) {
      CopyBytes(Buffer + Field, HiiValueStorage(Image, Kind, Record), ValueSize);
    }
  }
}
