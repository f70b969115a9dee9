// The result lines that both consoles (`pcdb boot` and pcdb-console.efi) print alike, from what the
// command found: each writes one whole line, its newline included (but the callback's).
#pragma once

#include <pcdb_console/slot_calls.h>
#include <pcdb_console/text.h>
#include <pcdb_console/values.h>

namespace pcdb::console {

// `info`: "  EFI_SUCCESS: type UINT8, size 1, name SPACE.NAME  (GetInfo)". `Name` null: PcdName was
// NULL. `Member` is the slot called ("GetInfo", "DirectGetInfo", ...). `BySpace`: the token was
// named with its space; without it, EFI_NOT_FOUND hints that external tokens need one.
void PutInfoLine(Writer &Out, EFI_STATUS Status, bool NullInfo, EFI_PCD_TYPE Type, UINTN Size, const char *Name,
                 const char *Member, bool BySpace);

// `next`: the walk's step from the cursor. A plain token's number is decimal, an external one's as
// a description writes it; `Name` (empty: none) is the token reached.
void PutNextLine(Writer &Out, EFI_STATUS Status, bool NullCursor, bool External, UINTN Number, Text Name);

// `nextspace`: the cursor as the walk left it (`Space` null: NULL; a GUID at any alignment, as the
// driver hands it out), with the space's name (empty: none) when the step succeeded.
void PutNextSpaceLine(Writer &Out, EFI_STATUS Status, bool NullCursor, const void *Space, Text Name);

// `sku` and `setsku`: the active SKU, and whether the one asked for (`Requested`) was taken.
void PutSkuLine(Writer &Out, bool Requested, UINTN Id, UINTN Active);

// `watch` and `unwatch`: "  EFI_SUCCESS: watching SPACE.NAME (callback NAME)". `Who` is the
// token's name, or TOKEN as written; `Callback` the callback function's name ("watch" is the
// default one and not shown).
void PutWatchLine(Writer &Out, EFI_STATUS Status, bool Watch, Text Who, Text Callback);

// A watched token's write ran the callback function `Callback`: its arguments (`Guid` null: NULL),
// the token's name (null or empty: none), and the first `Shown` bytes of the new value. The line is
// left open: the caller ends it (the laptop's console adds what `watch --overwrite` wrote first).
void PutCallbackLine(Writer &Out, const char *Callback, const char *Name, const EFI_GUID *Guid, UINTN Token, UINTN Size,
                     const UINT8 *Bytes, UINTN Shown);

// `get*`: "  WHO = VALUE  (TYPE through MEMBER, N bytes at PLACE)", the type said when GetInfo's
// type chose the slot (`Typed`); the size slot's "  WHO size N  (MEMBER)". `Member` writes the
// slot's member and `Place` where a pointer's bytes lie: each console its own way (inline, so the
// board's image keeps one copy).
template <typename MemberPrinter, typename PlacePrinter>
[[gnu::always_inline]] inline void PutGetLine(Writer &Out, Text Who, Slot Which, bool Typed, EFI_PCD_TYPE Type,
                                              const SlotValue &Value, const MemberPrinter &Member,
                                              const PlacePrinter &Place) {
  Out.Put("  ").Put(Who);
  if (Which == Slot::Size) {
    Out.Put(" size ").Decimal(Value.Number).Put("  (");
    Member(Out);
    Out.Put(")").End();
    return;
  }
  Out.Put(" = ");
  if (Value.Is == SlotValue::Kind::Number) {
    PutNumberWithDecimal(Out, Value.Number, Type);
  } else {
    PutSlotValue(Out, Value, Type, 0);
  }
  Out.Put("  (");
  if (Typed) Out.Put(TypeName(Type)).Put(" through ");
  Member(Out);
  if (Value.Is == SlotValue::Kind::Bytes) {
    Out.Put(", ").Decimal(Value.Size).Put(Value.Size == 1 ? " byte at " : " bytes at ");
    Place(Out);
  }
  Out.Put(")").End();
}

}  // namespace pcdb::console
