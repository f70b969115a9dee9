// The command table, the get/set/info/walk/SKU commands, help, and one line's run.
#include <pcdb_console/result_lines.h>
#include <pcdb_console/values.h>
#include "console_internal.h"

namespace pcdb::console {
namespace {

LineResult RunGet(Console &State, const CommandSpec &Command, const Call &Line);
LineResult RunSet(Console &State, const CommandSpec &Command, const Call &Line);
LineResult RunInfo(Console &State, const CommandSpec &Command, const Call &Line);
LineResult RunNext(Console &State, const CommandSpec &Command, const Call &Line);
LineResult RunNextSpace(Console &State, const CommandSpec &Command, const Call &Line);
LineResult RunSku(Console &State, const CommandSpec &Command, const Call &Line);
LineResult RunSetSku(Console &State, const CommandSpec &Command, const Call &Line);
LineResult RunHelp(Console &State, const CommandSpec &Command, const Call &Line);

// A command's name, arguments, help and example in one string, each ended by NUL.
#define CommandTexts(Name, Arguments, Help, Example) Name "\0" Arguments "\0" Help "\0" Example

constexpr CommandSpec CommandTable[] = {
    {CommandTexts("list", "", "every token the walks reach: number, name, type, size, value", "list"), RunList, 0, 0,
     Slot::Typed, false},
    {CommandTexts("get", "TOKEN", "the value, read through the slot of the token's type",
                  "get gBoardTokenSpace.BoardName"),
     RunGet, 1, 1, Slot::Typed, false},
    {CommandTexts("get8", "TOKEN", "the value through Get8 / DirectGet8", "get8 ConsoleColumns"), RunGet, 1, 1,
     Slot::U8, false},
    {CommandTexts("get16", "TOKEN", "the value through Get16 / DirectGet16", "get16 BootTimeout"), RunGet, 1, 1,
     Slot::U16, false},
    {CommandTexts("get32", "TOKEN", "the value through Get32 / DirectGet32", "get32 24"), RunGet, 1, 1, Slot::U32,
     false},
    {CommandTexts("get64", "TOKEN", "the value through Get64 / DirectGet64", "get64 gMemoryTokenSpace:0x11"), RunGet, 1,
     1, Slot::U64, false},
    {CommandTexts("getbool", "TOKEN", "the value through GetBool / DirectGetBool: TRUE or FALSE",
                  "getbool BootLogoEnabled"),
     RunGet, 1, 1, Slot::Bool, false},
    {CommandTexts("getptr", "TOKEN", "the bytes through GetPtr / DirectGetPtr (as many as the size slot says)",
                  "getptr BoardName"),
     RunGet, 1, 1, Slot::Ptr, false},
    {CommandTexts("getsize", "TOKEN", "the size through GetSize / DirectGetSize", "getsize SmbiosProductName"), RunGet,
     1, 1, Slot::Size, false},
    {CommandTexts("set", "TOKEN VALUE",
                  "write through the slot of the token's type; prints the status (--size as for setptr)",
                  "set BootTimeout 10"),
     RunSet, 2, 2, Slot::Typed, true},
    {CommandTexts("set8", "TOKEN VALUE", "write through Set8 / DirectSet8", "set8 ConsoleTerminalType 2"), RunSet, 2, 2,
     Slot::U8, false},
    {CommandTexts("set16", "TOKEN VALUE", "write through Set16 / DirectSet16", "set16 BootTimeout 0x1E"), RunSet, 2, 2,
     Slot::U16, false},
    {CommandTexts("set32", "TOKEN VALUE", "write through Set32 / DirectSet32", "set32 ConsoleColumns 132"), RunSet, 2,
     2, Slot::U32, false},
    {CommandTexts("set64", "TOKEN VALUE", "write through Set64 / DirectSet64",
                  "set64 gMemoryTokenSpace:0x11 0x80000000"),
     RunSet, 2, 2, Slot::U64, false},
    {CommandTexts("setbool", "TOKEN VALUE", "write through SetBool / DirectSetBool", "setbool BootLogoEnabled false"),
     RunSet, 2, 2, Slot::Bool, false},
    {CommandTexts(
         "setptr", "TOKEN VALUE|null [--size N|null]",
         "write bytes through SetPtr / DirectSetPtr, with the size N (the value's own by default); prints the size the "
         "slot left",
         "setptr BoardName \"Example Board\""),
     RunSet, 2, 2, Slot::Ptr, true},
    {CommandTexts("info", "TOKEN [null]",
                  "GetInfo: type, size and name (SPACE:0 gives the space name; null: a NULL Info)",
                  "info gSecurityTokenSpace:0"),
     RunInfo, 1, 2, Slot::Typed, false},
    {CommandTexts("next", "[SPACE|null] NUMBER|null",
                  "GetNextToken from NUMBER (0 starts the walk; null: a NULL cursor)", "next gConsoleTokenSpace 0"),
     RunNext, 1, 2, Slot::Typed, false},
    {CommandTexts("nextspace", "[SPACE|null]",
                  "GetNextTokenSpace from SPACE (none starts the walk; null: a NULL cursor pointer)",
                  "nextspace gBoardTokenSpace"),
     RunNextSpace, 0, 1, Slot::Typed, false},
    {CommandTexts("sku", "", "GetSku: the active SKU", "sku"), RunSku, 0, 0, Slot::Typed, false},
    {CommandTexts("setsku", "ID", "SetSku, then the active SKU", "setsku 2"), RunSetSku, 1, 1, Slot::Typed, false},
    {CommandTexts("watch", "TOKEN [NAME|null]",
                  "CallbackOnSet with the callback function NAME (one of 8; null: NULL): it reports each write",
                  "watch BootTimeout"),
     RunWatch, 1, 2, Slot::Typed, false},
    {CommandTexts("unwatch", "TOKEN [NAME|null]", "CancelCallback with the callback function NAME",
                  "unwatch BootTimeout"),
     RunWatch, 1, 2, Slot::Typed, false},
    {CommandTexts("help", "[COMMAND]", "the commands, or one command explained with an example", "help setptr"),
     RunHelp, 0, 1, Slot::Typed, false},
};

constexpr const char *QuitSynopsis = "quit";
constexpr const char *QuitHelp = "end the session (also exit, or the end of input)";
constexpr const char *TokenForms =
    "  TOKEN: a token number, SPACE.NAME, NAME, GUID:NUMBER, SPACENAME:NUMBER or null:NUMBER\n";
constexpr const char *ValueForms =
    "  VALUE: 42, 0x2A, true, false, \"ascii\", L\"utf16\", {0x01, 0x02}, a GUID, UINT32{1, 2}, null\n";

// The commands of `pcdb boot` that only hostfw can answer.
constexpr const char *HostOnly[] = {"via", "vars", "setvar", "delvar", "guards", "lock"};

// The name of a token for the result lines: GetInfo's, or the token as the command wrote it.
__attribute__((noinline)) Text NameFor(const Console &State, const TokenAddress &Token, Text Written, TokenInfo &Info) {
  Info = QueryInfo(State, Token);
  return Info.Status == EFI_SUCCESS && Info.HasName ? Info.NameText() : Written;
}

__attribute__((noinline)) bool ParseCount(const Console &State, Text Word, const char *What, UINTN &Count) {
  UINT64 Value = 0;
  if (ParseNumber(Word, Value)) {
    Count = UINTN(Value);
    return true;
  }
  ErrorLine(State).Put(What).Put(" '").Put(Word).Put("' is not a number").End();
  return false;
}

// The type a `get` or `set` reads or writes as: GetInfo's answer.
__attribute__((noinline)) bool RequireType(const Console &State, const TokenInfo &Info, Text Word, const char *Slots,
                                           EFI_PCD_TYPE &Type) {
  if (!EFI_ERROR(Info.Status)) {
    Type = Info.Type;
    return true;
  }
  ErrorLine(State)
      .Put("GetInfo answers ")
      .Status(Info.Status)
      .Put(" for ")
      .Put(Word)
      .Put("; name the slot (")
      .Put(Slots)
      .Put(")")
      .End();
  return false;
}

LineResult RunGet(Console &State, const CommandSpec &Command, const Call &Line) {
  TokenAddress Token;
  EFI_STATUS Failure;
  if (!ResolveToken(State, Line.Args[0], Token, Failure)) return Failed(Failure);
  TokenInfo Info;
  const Text Who = NameFor(State, Token, Line.Args[0], Info);
  Slot Which = Command.Which;
  EFI_PCD_TYPE Type = Which == Slot::Size ? EFI_PCD_TYPE_64 : SlotType(Which);
  if (Which == Slot::Typed) {
    if (!RequireType(State, Info, Line.Args[0], "get8 ... getptr", Type)) return Failed(EFI_NOT_FOUND);
    Which = SlotForType(Type);
  }
  const SlotValue Value = ReadSlot(State, Token, Which);
  Writer Out = Output(State);
  PutGetLine(
      Out, Who, Which, Command.Which == Slot::Typed, Type, Value,
      [&](Writer &W) { PutSlotMember(W, Which, Token, false); },
      // Where the pointer points: an address on the board (the laptop names the image it lies in).
      [&](Writer &W) { W.Hex(UINT64(reinterpret_cast<UINTN>(Value.Bytes))); });
  return Done;
}

// Hands the value to the slot; for a pointer write `Size` is the size argument (NULL for none),
// left as the slot left it.
EFI_STATUS WriteSlot(Console &State, const TokenAddress &Token, Slot Which, UINT64 Number, UINTN *Size, bool NullBuffer,
                     UINTN Readable) {
  // Read before the state changes below: a flag's store could alias them and force reloads.
  const EFI_PCD_PROTOCOL &Pcd = *State.Firmware.Pcd;
  const PCD_TOKEN_SERVICE_PROTOCOL &Direct = *State.Firmware.TokenService;
  const EFI_GUID *Guid = Token.Guid();
  const UINTN N = Token.Number;
  const bool ByGuid = Token.GuidSlots();
  // A callback that the write runs reads no more of the buffer than this write hands over.
  const UINTN OuterSize = State.PendingWriteSize;
  const bool OuterWrite = State.WriteInProgress;
  State.PendingWriteSize = Readable;
  State.WriteInProgress = true;
  const EFI_STATUS Status =
      CallSetSlot(Pcd, Direct, ByGuid, Guid, N, Which, Number, Size, NullBuffer ? nullptr : State.Value);
  State.PendingWriteSize = OuterSize;
  State.WriteInProgress = OuterWrite;
  return Status;
}

UINT64 LittleEndian(const UINT8 *Bytes, UINTN Size) {
  UINT64 Value = 0;
  for (UINTN I = Size; I-- > 0;) Value = Value << 8 | Bytes[I];
  return Value;
}

LineResult RunSet(Console &State, const CommandSpec &Command, const Call &Line) {
  TokenAddress Token;
  EFI_STATUS Failure;
  if (!ResolveToken(State, Line.Args[0], Token, Failure)) return Failed(Failure);
  TokenInfo Info;
  const Text Who = NameFor(State, Token, Line.Args[0], Info);
  Slot Which = Command.Which;
  if (Which == Slot::Typed) {
    EFI_PCD_TYPE Type;
    if (!RequireType(State, Info, Line.Args[0], "set8 ... setptr", Type)) return Failed(EFI_NOT_FOUND);
    Which = SlotForType(Type);
  }
  const EFI_PCD_TYPE Type = SlotType(Which);
  bool NullSize = false;
  bool HasSize = false;
  UINTN GivenSize = 0;
  bool NullBuffer = false;
  if (Which == Slot::Ptr) {
    if (Line.HasSize && IsNull(Line.Size)) {
      NullSize = true;
    } else if (Line.HasSize) {
      if (!ParseCount(State, Line.Size, "size", GivenSize)) return Failed(EFI_INVALID_PARAMETER);
      HasSize = true;
    }
    NullBuffer = IsNull(Line.Args[1]);
  } else if (Line.HasSize) {
    ErrorLine(State).Put("--size belongs to pointer writes (set of a VOID* token, or setptr)").End();
    return Failed(EFI_INVALID_PARAMETER);
  }
  UINTN ValueSize = 0;
  if (!NullBuffer) {
    const ParsedValue Parsed = ParseValue(Line.Args[1], Type, State.Value, sizeof State.Value);
    if (Parsed.Error != nullptr) {
      Writer Error = ErrorLine(State);
      PutValueError(Error, Parsed);
      Error.End();
      return Failed(EFI_INVALID_PARAMETER);
    }
    ValueSize = Parsed.Size;
  }
  UINTN Size = HasSize ? GivenSize : ValueSize;
  // The slot may read as far as the size says: zeros after the value, up to the buffer's end.
  UINTN Readable = ValueSize;
  if (Which == Slot::Ptr) {
    const UINTN Reach = Size < sizeof State.Value ? Size : sizeof State.Value;
    for (UINTN I = ValueSize; I < Reach; ++I) State.Value[I] = 0;
    Readable = NullBuffer ? 0 : (Reach > ValueSize ? Reach : ValueSize);
    if (!NullBuffer && Readable == 0) Readable = 1;
  }
  const UINT64 Number = LittleEndian(State.Value, Which == Slot::Ptr ? 0 : ValueSize);
  const EFI_STATUS Status = WriteSlot(State, Token, Which, Number, NullSize ? nullptr : &Size, NullBuffer, Readable);

  Writer Out = Output(State);
  Out.Put("  ").Put(Who).Put(" <- ");
  if (NullBuffer) {
    Out.Put("NULL");
  } else if (Type == EFI_PCD_TYPE_PTR) {
    PutBytes(Out, State.Value, ValueSize, 0);
  } else {
    PutNumberWithDecimal(Out, Number, Type);
  }
  // A size other than the value's own is said, as is a NULL size.
  const UINTN SizeGiven = HasSize ? GivenSize : ValueSize;
  if (Type == EFI_PCD_TYPE_PTR && (NullSize || SizeGiven != ValueSize)) {
    Out.Put(" with size ");
    if (NullSize) {
      Out.Put("NULL");
    } else {
      Out.Decimal(SizeGiven);
    }
  }
  Out.Put("  ").Put(EFI_ERROR(Status) ? "refused: " : "").Status(Status);
  if (Which == Slot::Ptr && !NullSize) Out.Put(", size ").Decimal(Size);
  Out.Put("  (");
  PutSlotMember(Out, Which, Token, true);
  Out.Put(")").End();
  return EFI_ERROR(Status) ? LineResult{LineOutcome::Refused, Status} : Done;
}

LineResult RunInfo(Console &State, const CommandSpec &, const Call &Line) {
  const bool NullInfo = Line.Count == 2;
  if (NullInfo && !IsNull(Line.Args[1])) {
    ErrorLine(State).Put("the second argument of info is null (a NULL Info pointer)").End();
    return Failed(EFI_INVALID_PARAMETER);
  }
  TokenAddress Token;
  EFI_STATUS Failure;
  if (!ResolveToken(State, Line.Args[0], Token, Failure)) return Failed(Failure);
  const TokenInfo Info = QueryInfo(State, Token, !NullInfo);
  Writer Out = Output(State);
  PutInfoLine(Out, Info.Status, NullInfo, Info.Type, Info.Size, Info.HasName ? Info.Name : nullptr, "GetInfo",
              Token.HasSpace);
  return Done;
}

LineResult RunNext(Console &State, const CommandSpec &, const Call &Line) {
  TokenAddress Token{};
  if (Line.Count == 2 && !IsNull(Line.Args[0])) {
    if (!SpaceArgument(State, Line.Args[0], Token.Space)) return Failed(EFI_NOT_FOUND);
    Token.HasSpace = true;
  }
  const Text Cursor = Line.Args[Line.Count - 1];
  const bool NullCursor = IsNull(Cursor);
  if (!NullCursor && !ParseCount(State, Cursor, "token number", Token.Number)) return Failed(EFI_INVALID_PARAMETER);
  const EFI_STATUS Status = State.Firmware.Pcd->GetNextToken(Token.Guid(), NullCursor ? nullptr : &Token.Number);
  TokenInfo Info;  // the name of the token the walk reached; the rest is not read
  Info.HasName = false;
  if (Status == EFI_SUCCESS && !NullCursor) Info = QueryInfo(State, Token);
  Writer Out = Output(State);
  PutNextLine(Out, Status, NullCursor, Token.HasSpace, Token.Number, Info.NameText());
  return Done;
}

LineResult RunNextSpace(Console &State, const CommandSpec &, const Call &Line) {
  const bool NullCursor = Line.Count == 1 && IsNull(Line.Args[0]);
  EFI_GUID From{};
  if (Line.Count == 1 && !NullCursor && !SpaceArgument(State, Line.Args[0], From)) return Failed(EFI_NOT_FOUND);
  const EFI_GUID *Cursor = Line.Count == 1 && !NullCursor ? &From : nullptr;
  const EFI_STATUS Status = State.Firmware.Pcd->GetNextTokenSpace(NullCursor ? nullptr : &Cursor);
  // The cursor the driver hands back points into its own image: copied, never loaded in place.
  TokenInfo Info;  // the name of the space the walk reached; the rest is not read
  Info.HasName = false;
  if (Status == EFI_SUCCESS && Cursor != nullptr)
    Info = QueryInfo(State, TokenAddress{true, CopiedGuid(Cursor), 0, false});
  Writer Out = Output(State);
  PutNextSpaceLine(Out, Status, NullCursor, Cursor, Info.NameText());
  return Done;
}

LineResult RunSku(Console &State, const CommandSpec &, const Call &) {
  Writer Out = Output(State);
  PutSkuLine(Out, false, 0, State.Firmware.PcdInfo->GetSku());
  return Done;
}

LineResult RunSetSku(Console &State, const CommandSpec &, const Call &Line) {
  UINTN Id = 0;
  if (!ParseCount(State, Line.Args[0], "SKU id", Id)) return Failed(EFI_INVALID_PARAMETER);
  State.Firmware.Pcd->SetSku(Id);
  Writer Out = Output(State);
  PutSkuLine(Out, true, Id, State.Firmware.PcdInfo->GetSku());
  return Done;
}

void PutSynopsis(Writer &Out, const CommandSpec &Command) {
  Out.Put(Command.Name());
  if (Command.Arguments()[0] != '\0') Out.Char(' ').Put(Command.Arguments());
}

LineResult RunHelp(Console &State, const CommandSpec &, const Call &Line) {
  Writer Out = Output(State);
  if (Line.Count == 1) {
    const Text Name = Line.Args[0];
    for (const CommandSpec &Command : CommandTable) {
      if (!Name.Is(Command.Name())) continue;
      Out.Put("  ");
      PutSynopsis(Out, Command);
      Out.Put("\n    ").Put(Command.Help()).Put("\n  example:\n    ").Put(Command.Example()).End();
      if (AsciiText(Command.Arguments()).StartsWith("TOKEN")) Out.Put(TokenForms);
      for (UINTN I = 0; Command.Arguments()[I] != '\0'; ++I) {
        if (AsciiText(Command.Arguments() + I).StartsWith("VALUE")) {
          Out.Put(ValueForms);
          break;
        }
      }
      return Done;
    }
    if (Name.Is("quit") || Name.Is("exit")) {
      Out.Put("  ").Put(QuitSynopsis).Put("\n    ").Put(QuitHelp).Put("\n  example:\n    quit").End();
      return Done;
    }
    ErrorLine(State).Put("no command named '").Put(Name).Put("' (help lists the commands)").End();
    return Failed(EFI_INVALID_PARAMETER);
  }
  UINTN Width = AsciiLength(QuitSynopsis);
  for (const CommandSpec &Command : CommandTable) {
    const UINTN Length = MeasuredLength([&](Writer &Count) { PutSynopsis(Count, Command); });
    if (Length > Width) Width = Length;
  }
  for (const CommandSpec &Command : CommandTable) {
    Out.Put("  ");
    const UINTN Before = Out.Written();
    PutSynopsis(Out, Command);
    Out.Spaces(Width - (Out.Written() - Before)).Put("  ").Put(Command.Help()).End();
  }
  Out.Put("  ").Put(QuitSynopsis).Spaces(Width - AsciiLength(QuitSynopsis)).Put("  ").Put(QuitHelp).End();
  Out.Put(TokenForms).Put(ValueForms);
  return Done;
}

void PutUsage(Writer &Out, const CommandSpec &Command) {
  Out.Put("usage: ");
  PutSynopsis(Out, Command);
}

LineResult RunWords(Console &State, const Words &Line) {
  const Text Name = Line.Word[0];
  for (const CommandSpec &Command : CommandTable) {
    if (!Name.Is(Command.Name())) continue;
    Call Arguments{};
    for (UINTN I = 1; I < Line.Count; ++I) {
      const Text Word = Line.Word[I];
      if (Word.StartsWith("--") && Word.Is("--size") && Command.TakesSize) {
        if (I + 1 == Line.Count) {
          ErrorLine(State).Put("--size needs a value").End();
          return Failed(EFI_INVALID_PARAMETER);
        }
        Arguments.HasSize = true;
        Arguments.Size = Line.Word[++I];
      } else if (Word.StartsWith("--")) {
        Writer Error = ErrorLine(State);
        Error.Put("unknown option ").Put(Word).Put(" (");
        PutUsage(Error, Command);
        Error.Put(")").End();
        return Failed(EFI_INVALID_PARAMETER);
      } else {
        Arguments.Args[Arguments.Count++] = Word;
      }
    }
    if (Arguments.Count < Command.MinArguments || Arguments.Count > Command.MaxArguments) {
      Writer Error = ErrorLine(State);
      PutUsage(Error, Command);
      Error.End();
      return Failed(EFI_INVALID_PARAMETER);
    }
    return Command.Run(State, Command, Arguments);
  }
  for (const char *Host : HostOnly) {
    if (!Name.Is(Host)) continue;
    ErrorLine(State)
        .Put(Host)
        .Put(" is a command of pcdb boot on the host (hostfw's variable store and protocols)")
        .End();
    return Failed(EFI_UNSUPPORTED);
  }
  ErrorLine(State).Put("unknown command '").Put(Name).Put("' (help lists the commands)").End();
  return Failed(EFI_INVALID_PARAMETER);
}

}  // namespace

CommandList Commands() { return {CommandTable, sizeof CommandTable / sizeof CommandTable[0]}; }

__attribute__((noinline)) Writer ErrorLine(const Console &State) {
  Writer Out(&State.Out);
  Out.Put("error: ");
  return Out;
}

bool IsCommandName(const char *Word, UINTN Length) {
  const Text Name{Word, Length};
  if (Name.Is("quit") || Name.Is("exit")) return true;
  for (const CommandSpec &Command : CommandTable) {
    if (Name.Is(Command.Name())) return true;
  }
  for (const char *Host : HostOnly) {
    if (Name.Is(Host)) return true;
  }
  return false;
}

void ReportError(Console &State, const char *Message) { ErrorLine(State).Put(Message).End(); }

LineResult RunLine(Console &State, const char *Chars, UINTN Length, bool Echo) {
  const Text Line{Chars, Length};
  Text Comment;
  if (IsCommentLine(Line, Comment)) {
    // A script's narration parts its transcript: a comment block opens with a blank line.
    if (Echo) {
      if (State.Started && !State.InComment) Output(State).End();
      Output(State).Put("# ").Put(Comment).End();
      State.Started = State.InComment = true;
    }
    return Done;
  }
  Words Split;
  const SplitError Error = SplitWords(Line, Split);
  if (Error == SplitError::None && Split.Count == 0) {
    if (Echo && Trimmed(Line).Length == 0) State.InComment = false;
    return Done;
  }
  const bool Quits = Error == SplitError::None && (Split.Word[0].Is("quit") || Split.Word[0].Is("exit"));
  if (Quits && Split.Count == 1) return {LineOutcome::Quit, EFI_SUCCESS};
  // A line that cannot run is still shown, so that the transcript says which line failed.
  if (Echo) Output(State).Put("> ").Put(Trimmed(Line)).End();
  State.Started = true;
  State.InComment = false;
  if (Error != SplitError::None) {
    ReportError(State, SplitErrorText(Error));
    return Failed(EFI_INVALID_PARAMETER);
  }
  if (Quits) {
    ErrorLine(State).Put("usage: ").Put(Split.Word[0]).End();
    return Failed(EFI_INVALID_PARAMETER);
  }
  return RunWords(State, Split);
}

}  // namespace pcdb::console
