// Tokens as commands name them, and what the driver's GetInfo tells of them. Names come from the
// protocols alone: a database without names is reached by numbers.
#pragma once

#include <pcdb_console/text.h>

namespace pcdb::console {

// A token number (the token-number slots), or a space GUID and an external number (the GUID
// slots); `NullGuid`: the GUID slots with a NULL GUID.
struct TokenAddress {
  bool HasSpace;
  EFI_GUID Space;
  UINTN Number;
  bool NullGuid;
  bool GuidSlots() const { return HasSpace || NullGuid; }
  const EFI_GUID *Guid() const { return HasSpace ? &Space : nullptr; }
};

// GetInfo's answer, with PcdName copied into `Name` (cut at its limit) and the pool buffer given
// back.
inline constexpr UINTN NameLimit = 256;
struct TokenInfo {
  EFI_STATUS Status;
  EFI_PCD_TYPE Type;
  UINTN Size;
  bool HasName;
  char Name[NameLimit + 1];
  Text NameText() const { return {Name, HasName ? AsciiLength(Name) : 0}; }
};

// GetInfo of EFI_GET_PCD_INFO_PROTOCOL; `Record` false passes NULL for the record.
TokenInfo QueryInfo(const Console &State, const TokenAddress &Token, bool Record = true);

// Resolves TOKEN: a number, SPACE.NAME, NAME (when one token has it), GUID:NUMBER,
// SPACENAME:NUMBER or null:NUMBER. On failure the error line is written and false returned.
bool ResolveToken(Console &State, Text Word, TokenAddress &Token, EFI_STATUS &Failure);
// A GUID or a token-space name (GetInfo of (space, 0)). Writes nothing.
bool ResolveSpace(const Console &State, Text Word, EFI_GUID &Space);
// The same for a command's SPACE: on failure the error line is written.
bool SpaceArgument(const Console &State, Text Word, EFI_GUID &Space);

// Walk steps through EFI_PCD_PROTOCOL; each walk stops at its end, at a cursor the driver refuses,
// or after more steps than any database can have.
inline constexpr UINTN WalkLimit = 2 * 65536 + 2;
template <typename Visitor>
void ForEachToken(const Console &State, const EFI_GUID *Space, const Visitor &Visit) {
  UINTN Number = 0;
  for (UINTN Step = 0; Step < WalkLimit && State.Firmware.Pcd->GetNextToken(Space, &Number) == EFI_SUCCESS; ++Step)
    Visit(Number);
}
template <typename Visitor>
void ForEachSpace(const Console &State, const Visitor &Visit) {
  const EFI_GUID *Cursor = nullptr;
  for (UINTN Step = 0;
       Step < WalkLimit && State.Firmware.Pcd->GetNextTokenSpace(&Cursor) == EFI_SUCCESS && Cursor != nullptr; ++Step)
    Visit(CopiedGuid(Cursor));
}

}  // namespace pcdb::console
