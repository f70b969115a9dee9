// watch and unwatch: CallbackOnSet and CancelCallback with one of the console's callback
// functions, each known by a name, and the line each prints when a write runs it.
#include <pcdb_console/result_lines.h>
#include <pcdb_console/values.h>
#include "console_internal.h"

namespace pcdb::console {
namespace {

// The console the callbacks report to: a callback gets no context of its own.
Console *ActiveConsole = nullptr;

void CallbackRan(UINTN Function, const EFI_GUID *Guid, UINTN Token, void *Data, UINTN Size) {
  Console *State = ActiveConsole;
  if (State == nullptr || Function >= CallbackFunctions || !State->Watchers[Function].Named) return;
  const Watcher &Which = State->Watchers[Function];
  TokenAddress Address{};
  if (Guid != nullptr) {
    Address.HasSpace = true;
    Address.Space = CopiedGuid(Guid);
  }
  Address.Number = Token;
  const TokenInfo Info = QueryInfo(*State, Address);
  // The driver hands over the buffer of the write in progress (the caller's, or the slot's own
  // temporary of the typed width): readable as far as the write's size reaches, and only then.
  UINTN Readable = State->WriteInProgress && Data != nullptr ? State->PendingWriteSize : 0;
  if (Size < Readable) Readable = Size;
  Writer Out = Output(*State);
  PutCallbackLine(Out, Which.Name, Info.HasName ? Info.Name : nullptr, Guid != nullptr ? &Address.Space : nullptr,
                  Token, Size, static_cast<const UINT8 *>(Data), Readable);
  Out.End();
}

template <UINTN K>
void EFIAPI OnTokenSet(const EFI_GUID *Guid, UINTN Token, void *Data, UINTN Size) {
  CallbackRan(K, Guid, Token, Data, Size);
}

template <UINTN... K>
struct CallbackTable {
  static constexpr EFI_PCD_PROTOCOL_CALLBACK Functions[] = {&OnTokenSet<K>...};
};
using Callbacks = CallbackTable<0, 1, 2, 3, 4, 5, 6, 7>;
static_assert(sizeof Callbacks::Functions / sizeof Callbacks::Functions[0] == CallbackFunctions);

// The callback function called `Name` ("watch" when none is given), named now when new; NULL for
// "null". False, with the error written, when every function has a name or the name is too long.
bool CallbackNamed(Console &State, Text Name, EFI_PCD_PROTOCOL_CALLBACK &Function) {
  Function = nullptr;
  if (Name.Is("null")) return true;
  UINTN Free = CallbackFunctions;
  for (UINTN I = 0; I < CallbackFunctions; ++I) {
    Watcher &Each = State.Watchers[I];
    if (Each.Named && AsciiText(Each.Name).Equals(Name)) {
      Function = Callbacks::Functions[I];
      return true;
    }
    if (!Each.Named && Free == CallbackFunctions) Free = I;
  }
  if (Name.Length > CallbackNameLimit) {
    ErrorLine(State).Put("a callback name has at most ").Decimal(CallbackNameLimit).Put(" characters").End();
    return false;
  }
  if (Free == CallbackFunctions) {
    ErrorLine(State).Put("at most ").Decimal(CallbackFunctions).Put(" callbacks; unwatch one").End();
    return false;
  }
  Watcher &New = State.Watchers[Free];
  CopyBytes(New.Name, Name.Chars, Name.Length);
  New.Name[Name.Length] = '\0';
  New.Named = true;
  New.Registrations = 0;
  Function = Callbacks::Functions[Free];
  return true;
}

// Counts the registration a watch made or an unwatch cancelled; a function no token is
// registered with any more gives its name up, for another to take.
void CountRegistration(Console &State, EFI_PCD_PROTOCOL_CALLBACK Function, bool Watch, EFI_STATUS Status) {
  for (UINTN I = 0; Function != nullptr && I < CallbackFunctions; ++I) {
    if (Callbacks::Functions[I] != Function) continue;
    Watcher &Each = State.Watchers[I];
    if (Status == EFI_SUCCESS && Watch) ++Each.Registrations;
    if (Status == EFI_SUCCESS && !Watch && Each.Registrations != 0) --Each.Registrations;
    if (Each.Registrations == 0) Each.Named = false;
  }
}

}  // namespace

void StartConsole(Console &State, const Protocols &Firmware, const Sink &Out) {
  State.Firmware = Firmware;
  State.Out = Out;
  for (Watcher &Each : State.Watchers) Each.Named = false;
  State.PendingWriteSize = 0;
  State.WriteInProgress = false;
  State.Started = State.InComment = false;
  ActiveConsole = &State;
}

LineResult RunWatch(Console &State, const CommandSpec &Command, const Call &Line) {
  TokenAddress Token;
  EFI_STATUS Failure;
  if (!ResolveToken(State, Line.Args[0], Token, Failure)) return Failed(Failure);
  const Text Name = Line.Count == 2 ? Line.Args[1] : AsciiText("watch");
  // A name never watched still names a function of its own, one the driver has not seen.
  EFI_PCD_PROTOCOL_CALLBACK Function;
  if (!CallbackNamed(State, Name, Function)) return Failed(EFI_OUT_OF_RESOURCES);
  const bool Watch = AsciiText(Command.Name()).Is("watch");
  const EFI_STATUS Status = Watch ? State.Firmware.Pcd->CallbackOnSet(Token.Guid(), Token.Number, Function)
                                  : State.Firmware.Pcd->CancelCallback(Token.Guid(), Token.Number, Function);
  CountRegistration(State, Function, Watch, Status);
  const TokenInfo Info = QueryInfo(State, Token);
  Writer Out = Output(State);
  PutWatchLine(Out, Status, Watch, Info.Status == EFI_SUCCESS && Info.HasName ? Info.NameText() : Line.Args[0], Name);
  return EFI_ERROR(Status) ? LineResult{LineOutcome::Refused, Status} : Done;
}

}  // namespace pcdb::console
