// list: every token the walks reach, in one table whose columns are as wide as their widest cell
// (headings do not widen them; the value, the last column, is never padded). The table is walked
// twice: once to measure, once to print.
#include <pcdb_console/values.h>
#include "console_internal.h"

namespace pcdb::console {
namespace {

constexpr UINTN ListBytes = 16;  // bytes of a byte-list value that `list` shows

struct Columns {
  UINTN Number, Name, Type, Size;
};

struct Row {
  TokenAddress Address;
  TokenInfo Info;
  EFI_PCD_TYPE Type;
  UINTN Size;
};

// GetInfo's type, size and name; a token the walk yields but GetInfo refuses is shown by its size
// slot alone.
Row ReadRow(const Console &State, const TokenAddress &Address) {
  Row Token{Address, QueryInfo(State, Address), EFI_PCD_TYPE_8, 0};
  Token.Type = Token.Info.Type;
  Token.Size = Token.Info.Size;
  if (EFI_ERROR(Token.Info.Status)) {
    Token.Type = EFI_PCD_TYPE_PTR;
    Token.Size = ReadSlot(State, Address, Slot::Size).Number;
  }
  return Token;
}

Text RowName(const Row &Token) {
  return Token.Info.Status == EFI_SUCCESS && Token.Info.HasName && Token.Info.Name[0] != '\0' ? Token.Info.NameText()
                                                                                              : AsciiText("(no name)");
}

void PutRowNumber(Writer &Out, const Row &Token) {
  Token.Address.HasSpace ? Out.Number(Token.Address.Number) : Out.Decimal(Token.Address.Number);
}

void Widen(UINTN &Width, UINTN Length) {
  if (Length > Width) Width = Length;
}

void Measure(Columns &Width, const Row &Token) {
  Widen(Width.Number, MeasuredLength([&](Writer &Count) { PutRowNumber(Count, Token); }));
  Widen(Width.Name, RowName(Token).Length);
  Widen(Width.Type, AsciiLength(TypeName(Token.Type)));
  Widen(Width.Size, MeasuredLength([&](Writer &Count) { Count.Decimal(Token.Size); }));
}

// One row's cells, padded: the number and the size to the right, the name and the type to the left.
template <typename NumberPrinter, typename SizePrinter, typename ValuePrinter>
void PutCells(Writer &Out, const Columns &Width, const NumberPrinter &Number, Text Name, Text Type,
              const SizePrinter &Size, const ValuePrinter &Value) {
  Out.Put("  ").Spaces(Width.Number - MeasuredLength(Number));
  Number(Out);
  Out.Put("  ").Put(Name).Spaces(Width.Name - Name.Length).Put("  ").Put(Type).Spaces(Width.Type - Type.Length);
  Out.Put("  ").Spaces(Width.Size - MeasuredLength(Size));
  Size(Out);
  Out.Put("  ");
  Value(Out);
  Out.End();
}

void PutHeader(Writer &Out, const Columns &Width, const char *First) {
  auto Label = [](const char *Text) { return [Text](Writer &W) { W.Put(Text); }; };
  PutCells(Out, Width, Label(First), AsciiText("NAME"), AsciiText("TYPE"), Label("SIZE"),
           [](Writer &W) { W.Put("VALUE"); });
}

void PutRow(const Console &State, Writer &Out, const Columns &Width, const Row &Token) {
  const SlotValue Value = ReadSlot(State, Token.Address, SlotForType(Token.Type));
  PutCells(
      Out, Width, [&](Writer &W) { PutRowNumber(W, Token); }, RowName(Token), AsciiText(TypeName(Token.Type)),
      [&](Writer &W) { W.Decimal(Token.Size); }, [&](Writer &W) { PutSlotValue(W, Value, Token.Type, ListBytes); });
}

struct Counts {
  UINTN Plain, External, Spaces;
};

// Walks the table: measuring when `Out` is null, printing otherwise.
Counts WalkTable(const Console &State, Columns &Width, Writer *Out, const Counts &Known) {
  Counts Seen{};
  if (Out) Out->Put("Tokens by number: ").Decimal(Known.Plain).End();
  if (Out) PutHeader(*Out, Width, "TOKEN");
  ForEachToken(State, nullptr, [&](UINTN Number) {
    const Row Token = ReadRow(State, TokenAddress{false, {}, Number, false});
    ++Seen.Plain;
    Out ? PutRow(State, *Out, Width, Token) : Measure(Width, Token);
  });
  ForEachSpace(State, [&](const EFI_GUID &Space) {
    ++Seen.Spaces;
    UINTN InSpace = 0;
    ForEachToken(State, &Space, [&](UINTN) { ++InSpace; });
    if (Out) {
      const TokenInfo Info = QueryInfo(State, TokenAddress{true, Space, 0, false});
      Out->End().Put("Token space ");
      if (Info.Status == EFI_SUCCESS && Info.HasName && Info.Name[0] != '\0') Out->Put(Info.NameText()).Char(' ');
      Out->Guid(Space).Put(", by external number: ").Decimal(InSpace).End();
      PutHeader(*Out, Width, "NUMBER");
    } else {
      Widen(Width.Number, AsciiLength("NUMBER"));
    }
    ForEachToken(State, &Space, [&](UINTN Number) {
      const Row Token = ReadRow(State, TokenAddress{true, Space, Number, false});
      ++Seen.External;
      Out ? PutRow(State, *Out, Width, Token) : Measure(Width, Token);
    });
  });
  return Seen;
}

}  // namespace

LineResult RunList(Console &State, const CommandSpec &, const Call &) {
  Columns Width{AsciiLength("TOKEN"), AsciiLength("NAME"), AsciiLength("TYPE"), AsciiLength("SIZE")};
  const Counts Total = WalkTable(State, Width, nullptr, Counts{});
  Writer Out = Output(State);
  WalkTable(State, Width, &Out, Total);
  Out.End()
      .Decimal(Total.Plain + Total.External)
      .Put(" tokens: ")
      .Decimal(Total.Plain)
      .Put(" by number, ")
      .Decimal(Total.External)
      .Put(" in ")
      .Decimal(Total.Spaces)
      .Put(Total.Spaces == 1 ? " token space" : " token spaces")
      .End();
  return Done;
}

}  // namespace pcdb::console
