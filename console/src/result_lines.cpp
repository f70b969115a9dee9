#include <pcdb_console/result_lines.h>

#include <pcdb_console/values.h>

namespace pcdb::console {

void PutInfoLine(Writer &Out, EFI_STATUS Status, bool NullInfo, EFI_PCD_TYPE Type, UINTN Size, const char *Name,
                 const char *Member) {
  Out.Put("  ").Status(Status);
  if (Status == EFI_SUCCESS && !NullInfo) {
    Out.Put(": type ").Put(TypeName(Type)).Put(", size ").Decimal(Size).Put(", name ");
    Out.Put(Name != nullptr ? Name : "NULL");
  }
  Out.Put("  (").Put(Member).Put(NullInfo ? ", Info NULL" : "").Put(")").End();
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

}  // namespace pcdb::console
