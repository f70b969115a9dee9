// The ServiceLock raises the TPL to TPL_NOTIFY and gives back exactly the caller's TPL: a
// TPL_CALLBACK event signalled by a caller at TPL_CALLBACK stays pending through every service
// call and runs when the caller lowers the TPL. Set callbacks run outside the lock: an event
// signalled inside one, from TPL_APPLICATION, runs at once, before the value is stored.
#include "app/checks.h"
#include "app/expect.h"
#include "app/services.h"
#include "app/slots.h"

namespace e2e {
namespace {

// Reset just before the event is signalled, so it counts the runs of that one event: zero while
// the caller stays at TPL_CALLBACK, one after RestoreTPL.
constinit UINTN PendingRuns = 0;

void EFIAPI CountRun(EFI_EVENT, void *) { ++PendingRuns; }

struct InCallbackRecord {
  EFI_EVENT Event;
  const FixtureToken *Token;
  bool EventRan;  // the event's notification has run
  bool RanBeforeSignalReturned;
  UINT64 ValueSeenByEvent;  // what the notification read through the driver
  EFI_TPL TplInCallback;
  EFI_TPL TplInEvent;
};

// Shared state of the two functions below and the check that drives them, none of which passes a
// context pointer. Event and Token must be set before the write that triggers the callback.
constinit InCallbackRecord InCallback = {};

// Reads eight bytes through the driver while the set that led here is still in progress, so Token
// must be a 64-bit token.
void EFIAPI ReadFromEvent(EFI_EVENT, void *) {
  InCallback.EventRan = true;
  InCallback.TplInEvent = CurrentTpl();
  InCallback.ValueSeenByEvent = ReadTyped(Route::Direct, *InCallback.Token, 8);
}

// Copies EventRan right after SignalEvent returns. Had the event only been queued, the copy would
// stay false even if the notification ran later.
void EFIAPI SignalFromCallback(const EFI_GUID *, UINTN, void *, UINTN) {
  InCallback.TplInCallback = CurrentTpl();
  Firmware.Boot->SignalEvent(InCallback.Event);
  InCallback.RanBeforeSignalReturned = InCallback.EventRan;
}

void EFIAPI IgnoreSet(const EFI_GUID *, UINTN, void *, UINTN) {}

void ServiceCallsReturnTheCallersTpl(Check &C) {
  const PCD_TOKEN_SERVICE_PROTOCOL &S = *Firmware.TokenService;
  const FixtureToken *Data = Need(C, "E2eCommon.DxeU32");
  const FixtureToken *Hii = Need(C, "E2eCommon.PeiHiiU16");
  if (Data == nullptr || Hii == nullptr) return;
  EFI_EVENT Event = nullptr;
  if (!C.ExpectStatus(Firmware.Boot->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, CountRun, nullptr, &Event),
                      EFI_SUCCESS, "CreateEvent"))
    return;
  PendingRuns = 0;
  // An event notifies only when the current TPL is below its own, so at TPL_CALLBACK the signal
  // just queues it.
  const EFI_TPL Old = Firmware.Boot->RaiseTPL(TPL_CALLBACK);
  Firmware.Boot->SignalEvent(Event);
  // Taken before any service call, to tell a run caused by the signal itself from one caused by a
  // service.
  const UINTN RunsAtSignal = PendingRuns;
  // Each call that takes the ServiceLock, on each kind of path: data, variable fetch, variable
  // store, callback list.
  struct Step {
    const char *Name;
    int Which;
  } const Steps[] = {
      {"DirectGet32 (data)", 0},
      {"DirectGet16 (variable read)", 1},
      {"DirectSet32 (data)", 2},
      {"DirectSet16 (variable write)", 3},
      {"CallbackOnSet", 4},
      {"CancelCallback", 5},
      {"GetInfo", 6},
  };
  // The order matters for the callback steps: CancelCallback removes what CallbackOnSet registered
  // one step earlier. Results are dropped because only the TPL and the run count are judged here.
  for (const Step &Each : Steps) {
    switch (Each.Which) {
      case 0:
        (void)ReadTyped(Route::Direct, *Data, 4);
        break;
      case 1:
        (void)ReadTyped(Route::Direct, *Hii, 2);
        break;
      case 2:
        (void)WriteTyped(Route::Direct, *Data, 4, 0x7B7B7B7B);
        break;
      case 3:
        (void)WriteTyped(Route::Direct, *Hii, 2, 0x7B7B);
        break;
      case 4:
        (void)S.CallbackOnSet(nullptr, Data->Number, IgnoreSet);
        break;
      case 5:
        (void)S.CancelCallback(nullptr, Data->Number, IgnoreSet);
        break;
      default: {
        EFI_PCD_INFO Info = {};
        // The name comes back in a pool buffer that the caller has to free.
        if (Firmware.TokenInfo->DirectGetInfo(Data->Number, &Info) == EFI_SUCCESS && Info.PcdName != nullptr)
          Firmware.Boot->FreePool(Info.PcdName);
      }
    }
    const EFI_TPL Now = CurrentTpl();
    // A lock that restored TPL_APPLICATION instead of the caller's level would release the queued
    // event, and PendingRuns would be 1 here.
    if (Now != TPL_CALLBACK || PendingRuns != 0) {
      C.Fail()
          .Text("after ")
          .Text(Each.Name)
          .Text(" at TPL_CALLBACK: TPL ")
          .Decimal(Now)
          .Text(", pending event ran ")
          .Decimal(PendingRuns)
          .Text(" times");
      // Leaves the loop, not the function, so the TPL is still restored and the event closed.
      break;
    }
  }
  // Lowering the TPL dispatches the queued event before this call returns, so the count can be
  // compared straight away.
  Firmware.Boot->RestoreTPL(Old);
  C.ExpectEqual(RunsAtSignal, 0, "runs of the TPL_CALLBACK event signalled at TPL_CALLBACK");
  C.ExpectEqual(PendingRuns, 1, "runs of the pending event once the caller lowered the TPL");
  C.ExpectEqual(ReadTyped(Route::Direct, *Data, 4), 0x7B7B7B7B, "DirectGet32 of the value set at TPL_CALLBACK");
  C.ExpectEqual(ReadTyped(Route::Direct, *Hii, 2), 0x7B7B, "DirectGet16 of the variable set at TPL_CALLBACK");
  // At TPL_NOTIFY, the highest level callers may use, the lock raises to the same level.
  const EFI_TPL Before = Firmware.Boot->RaiseTPL(TPL_NOTIFY);
  (void)ReadTyped(Route::Direct, *Data, 4);
  // Sampled before RestoreTPL, which would otherwise hide a level that the read left changed.
  const EFI_TPL AtNotify = CurrentTpl();
  Firmware.Boot->RestoreTPL(Before);
  C.ExpectEqual(AtNotify, TPL_NOTIFY, "TPL after DirectGet32 at TPL_NOTIFY");
  C.ExpectEqual(CurrentTpl(), TPL_APPLICATION, "TPL at the end");
  Firmware.Boot->CloseEvent(Event);
}

void EventSignalledInsideSetCallbackRunsBeforeTheStore(Check &C) {
  const PCD_TOKEN_SERVICE_PROTOCOL &S = *Firmware.TokenService;
  const FixtureToken *T = Need(C, "E2eCommon.DxeU64");
  if (T == nullptr) return;
  InCallback = {};
  // Set after the reset, which would clear it; CreateEvent then fills in Event for the same
  // reason.
  InCallback.Token = T;
  if (!C.ExpectStatus(
          Firmware.Boot->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, ReadFromEvent, nullptr, &InCallback.Event),
          EFI_SUCCESS, "CreateEvent"))
    return;
  const UINT64 Old = ReadTyped(Route::Direct, *T, 8);
  // Differs from Old in every bit, so the value the event saw cannot be mistaken for the new one.
  const UINT64 New = ~Old;
  C.ExpectStatus(S.CallbackOnSet(nullptr, T->Number, SignalFromCallback), EFI_SUCCESS, "CallbackOnSet");
  // This one call runs the whole chain: the driver calls SignalFromCallback, whose signal runs
  // ReadFromEvent, which reads Old; then both return and New is stored.
  C.ExpectStatus(WriteTyped(Route::Direct, *T, 8, New), EFI_SUCCESS, "DirectSet64");
  // Without this, a later write to the token would signal an event that has been closed.
  C.ExpectStatus(S.CancelCallback(nullptr, T->Number, SignalFromCallback), EFI_SUCCESS, "CancelCallback");
  C.ExpectEqual(InCallback.TplInCallback, TPL_APPLICATION, "TPL inside the set callback");
  C.Expect(InCallback.RanBeforeSignalReturned,
           "the TPL_CALLBACK event signalled inside the callback did not run at once (callback under the lock?)");
  C.ExpectEqual(InCallback.TplInEvent, TPL_CALLBACK, "TPL inside the event notification");
  C.ExpectEqual(InCallback.ValueSeenByEvent, Old, "value the event read inside the callback");
  C.ExpectEqual(ReadTyped(Route::Direct, *T, 8), New, "value after the write");
  Firmware.Boot->CloseEvent(InCallback.Event);
}

}  // namespace

// Expects to start at TPL_APPLICATION with the driver's protocols located. The written values are
// not put back: DxeU32 stays 0x7B7B7B7B, PeiHiiU16 stays 0x7B7B and DxeU64 stays inverted. The
// PeiHiiU16 write also goes to its variable, so checks that need that variable absent must run
// earlier.
void RunTplChecks() {
  static constexpr NamedCheck Checks[] = {
      {"tpl.service-calls-return-the-callers-tpl", ServiceCallsReturnTheCallersTpl},
      {"tpl.event-signalled-inside-set-callback-runs-before-the-store",
       EventSignalledInsideSetCallbackRunsBeforeTheStore},
  };
  RunChecks(Checks);
}

}  // namespace e2e
