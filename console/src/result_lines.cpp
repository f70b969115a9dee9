#include <pcdb_console/result_lines.h>

#include <pcdb_console/values.h>

namespace pcdb::console {

void PutInfoLine(Writer &Out, EFI_STATUS Status, bool NullInfo, EFI_PCD_TYPE Type, UINTN Size, const char *Name,
                 const char *Member, bool BySpace) {
  Out.Put("  ").Status(Status);
  if (Status == EFI_SUCCESS && !NullInfo) {
    Out.Put(": type ").Put(TypeName(Type)).Put(", size ").Decimal(Size).Put(", name ");
    Out.Put(Name != nullptr ? Name : "NULL");
  }
  Out.Put("  (").Put(Member).Put(NullInfo ? ", Info NULL" : "");
  // A token number without its space reaches no external token, which users often mean.
  if (Status == EFI_NOT_FOUND && !BySpace) Out.Put("; an external token is found by its space: info SPACE:N");
  Out.Put(")").End();
}

void PutNextLine(Writer &Out, EFI_STATUS Status, bool NullCursor, bool External, UINTN Number, Text Name) {
  Out.Put("  ").Status(Status).Put(": ");
  if (NullCursor) {
    Out.Put("cursor NULL");
  } else if (Status != EFI_SUCCESS && Number == 0) {
    Out.Put("cursor 0, the walk has ended");
  } else {
    Out.Put(Status == EFI_SUCCESS ? "next " : "cursor left at ");
    External ? Out.Number(Number) : Out.Decimal(Number);
    if (Status == EFI_SUCCESS && Name.Length > 0) Out.Put(" (").Put(Name).Put(")");
  }
  Out.End();
}

void PutNextSpaceLine(Writer &Out, EFI_STATUS Status, bool NullCursor, const void *Space, Text Name) {
  Out.Put("  ").Status(Status).Put(": ");
  if (NullCursor) {
    Out.Put("cursor pointer NULL");
  } else if (Space == nullptr) {
    Out.Put("cursor NULL, the walk has ended");
  } else {
    Out.Put(Status == EFI_SUCCESS ? "next " : "cursor left at ");
    if (Status == EFI_SUCCESS && Name.Length > 0) Out.Put(Name).Put("  ");
    Out.Guid(CopiedGuid(Space));
  }
  Out.End();
}

void PutSkuLine(Writer &Out, bool Requested, UINTN Id, UINTN Active) {
  if (Requested && Active != Id) {
    Out.Put("  SKU ").Number(Id).Put(" is not listed; active SKU ");
  } else {
    Out.Put("  active SKU ");
  }
  Out.Number(Active).End();
}

void PutWatchLine(Writer &Out, EFI_STATUS Status, bool Watch, Text Who, Text Callback) {
  Out.Put("  ").Status(Status);
  if (Status == EFI_SUCCESS) Out.Put(Watch ? ": watching " : ": stopped watching ").Put(Who);
  if (!Callback.Is("watch")) Out.Put(" (callback ").Put(Callback).Put(")");
  Out.End();
}

void PutCallbackLine(Writer &Out, const char *Callback, const char *Name, const EFI_GUID *Guid, UINTN Token, UINTN Size,
                     const UINT8 *Bytes, UINTN Shown) {
  Out.Put("  callback ");
  if (!AsciiText(Callback).Is("watch")) Out.Put(Callback).Char(' ');
  if (Name != nullptr && Name[0] != '\0') Out.Put(Name).Put(": ");
  Out.Put("guid ");
  if (Guid != nullptr) {
    Out.Guid(*Guid).Put(", token ").Number(Token);
  } else {
    Out.Put("NULL, token ").Decimal(Token);
  }
  Out.Put(", size ").Decimal(Size).Put(", data ");
  PutBytes(Out, Bytes, Shown, 0);
}

}  // namespace pcdb::console
