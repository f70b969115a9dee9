#include "access/default_variable.h"

#include "access/value_location.h"
#include "database/lookup_index.h"
#include "database/token_resolution.h"
#include "database/variable_record.h"
#include "platform/bytes.h"
#include "platform/guid.h"

namespace {

// The place of token t's VariableRecord when its current value lives in the named variable, else
// FALSE.
BOOLEAN MatchingRecord(GlobalTokenNumber Token, const EFI_GUID *VendorGuid, const CHAR16 *VariableName,
                       UINT32 *RecordPlace, UINT32 *Kind) {
  const ImageChoice Image = ImageOfToken(Token);
  const UINT32 Word = ResolveTokenWord(Image, Token);
  *Kind = StorageKindOf(Word);
  if (Word == 0 || (*Kind != KindHii && *Kind != KindHiiString)) {
    return FALSE;
  }
  const ImageView View = TokenImage(Image);
  *RecordPlace = ValuePlace(Word);
  return SameGuid(View.VariableVendorGuid(*RecordPlace), VendorGuid) &&
         SameVariableName(View.VariableName(*RecordPlace), VariableName);
}

}  // namespace

// Only the tokens that start-up found with some value in this variable can match: the index hands
// them out in token order, the order of a walk over every token.
void BuildDefaultVariable(const EFI_GUID *VendorGuid, const CHAR16 *VariableName, UINTN *Size, UINT8 *Buffer) {
  *Size = 0;
  UINTN Candidates = 0;
  const UINT32 *Tokens = IndexedVariableTokens(VendorGuid, VariableName, &Candidates);
  for (UINTN Position = 0; Position < Candidates; ++Position) {
    const GlobalTokenNumber Token = {Tokens[Position]};
    UINT32 Record = 0;
    UINT32 Kind = 0;
    if (!MatchingRecord(Token, VendorGuid, VariableName, &Record, &Kind)) {
      continue;
    }
    const ImageView View = TokenImage(ImageOfToken(Token));
    const UINTN Field = View.VariableFieldOffsetAt(Record);
    const UINTN ValueSize = TokenValueSize(Token);
    UINTN End = 0;
    // Coverage: a 16-bit field offset plus a token's size never overflows UINTN.
    if (__builtin_add_overflow(Field, ValueSize, &End)) {  // GCOVR_EXCL_BR_LINE
      continue;                                            // GCOVR_EXCL_LINE: a field no buffer can hold
    }
    if (End > *Size) {
      *Size = End;
    }
    if (Buffer != nullptr) {
      CopyBytes(Buffer + Field, HiiValueStorage(View, Kind, Record), ValueSize);
    }
  }
}
