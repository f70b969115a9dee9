/*
 * Checks how the simulated boot services move the TPL and when they run event notifications. Tests
 * create events whose NotifyRecorder appends a name and TPL to the shared log, raise the TPL to
 * hold notifications back, then signal and restore; the order of log entries shows what ran and
 * when. Misuse of the TPL does not stop a call but is recorded in platform.faults(), which the
 * tests inspect separately from returned statuses.
 */
#include "hostfw_test_support.h"

namespace hostfw::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

class EventsTest : public ::testing::Test {
 protected:
  Platform platform;
  // Initialised from platform, so it must stay declared after it: members are constructed in
  // declaration order.
  EFI_BOOT_SERVICES *bs = platform.bootServices();
  std::vector<NotifyCall> log;
};

TEST_F(EventsTest, RaiseAndRestoreInTheRightDirectionsReturnTheTplInForce) {
  EXPECT_EQ(platform.currentTpl(), TPL_APPLICATION);
  EXPECT_EQ(bs->RaiseTPL(TPL_CALLBACK), TPL_APPLICATION);
  EXPECT_EQ(bs->RaiseTPL(TPL_CALLBACK), TPL_CALLBACK);  // raising to the same TPL is allowed
  EXPECT_EQ(bs->RaiseTPL(TPL_HIGH_LEVEL), TPL_CALLBACK);
  bs->RestoreTPL(TPL_CALLBACK);
  bs->RestoreTPL(TPL_APPLICATION);
  EXPECT_EQ(platform.currentTpl(), TPL_APPLICATION);
  EXPECT_THAT(platform.faults(), IsEmpty());
}

TEST_F(EventsTest, MovingTheTplTheWrongWayIsAFault) {
  bs->RaiseTPL(TPL_NOTIFY);
  // The wrong move is recorded yet still takes effect: the TPL drops from 16 to 8, which is why
  // the next fault names 8 as the current TPL.
  bs->RaiseTPL(TPL_CALLBACK);
  EXPECT_THAT(platform.faults(), HasFaultContaining("RaiseTPL(8) below the current TPL 16"));
  // Drops the RaiseTPL fault so that the next check sees only what RestoreTPL reports.
  platform.clearFaults();
  bs->RestoreTPL(TPL_NOTIFY);
  EXPECT_THAT(platform.faults(), HasFaultContaining("RestoreTPL(16) above the current TPL 8"));
}

TEST_F(EventsTest, CallbackEventSignalledAtNotifyRunsOnlyWhenTheTplDropsBelowCallback) {
  NotifyRecorder recorder{&platform, "callback", &log};
  EFI_EVENT event = createRecordingEvent(platform, TPL_CALLBACK, recorder);
  const EFI_TPL application = bs->RaiseTPL(TPL_CALLBACK);
  const EFI_TPL callback = bs->RaiseTPL(TPL_NOTIFY);
  ASSERT_EQ(bs->SignalEvent(event), EFI_SUCCESS);
  EXPECT_THAT(log, IsEmpty());
  bs->RestoreTPL(callback);  // back at TPL_CALLBACK: not above it yet
  EXPECT_THAT(log, IsEmpty());
  // Going from TPL_CALLBACK to TPL_APPLICATION finally puts the current TPL below the event's own,
  // so the pending notification runs inside this call.
  bs->RestoreTPL(application);
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].tpl, TPL_CALLBACK);  // the notify function runs at its event's TPL
  EXPECT_EQ(platform.currentTpl(), TPL_APPLICATION);
  EXPECT_THAT(platform.faults(), IsEmpty());
}

TEST_F(EventsTest, PendingEventsRunHighestTplFirstAndInSignalOrderWithinOne) {
  NotifyRecorder first{&platform, "callback 1", &log};
  NotifyRecorder second{&platform, "callback 2", &log};
  NotifyRecorder notify{&platform, "notify", &log};
  EFI_EVENT a = createRecordingEvent(platform, TPL_CALLBACK, first);
  EFI_EVENT b = createRecordingEvent(platform, TPL_CALLBACK, second);
  EFI_EVENT c = createRecordingEvent(platform, TPL_NOTIFY, notify);
  // At TPL_HIGH_LEVEL none of the three can run, so all are pending together and the single
  // restore below has to choose their order. The signals come as a, b, c, a, but c runs first for
  // its higher TPL, then a and b.
  const EFI_TPL old = bs->RaiseTPL(TPL_HIGH_LEVEL);
  bs->SignalEvent(a);
  bs->SignalEvent(b);
  bs->SignalEvent(c);
  bs->SignalEvent(a);  // already pending: runs once
  bs->RestoreTPL(old);
  EXPECT_THAT(names(log), ElementsAre("notify", "callback 1", "callback 2"));
  EXPECT_EQ(log[0].tpl, TPL_NOTIFY);
  EXPECT_EQ(log[1].tpl, TPL_CALLBACK);
}

TEST_F(EventsTest, SignalAboveTheCurrentTplRunsBeforeSignalEventReturns) {
  NotifyRecorder recorder{&platform, "callback", &log};
  EFI_EVENT event = createRecordingEvent(platform, TPL_CALLBACK, recorder);
  // The test is still at TPL_APPLICATION, below the event's TPL, so nothing holds the notification
  // back. The second signal runs it again because the first is no longer pending by then.
  bs->SignalEvent(event);
  EXPECT_THAT(names(log), ElementsAre("callback"));
  bs->SignalEvent(event);
  EXPECT_THAT(names(log), ElementsAre("callback", "callback"));
  EXPECT_EQ(platform.currentTpl(), TPL_APPLICATION);
}

TEST_F(EventsTest, AHigherEventSignalledInsideANotificationPreemptsIt) {
  NotifyRecorder inner{&platform, "notify", &log};
  EFI_EVENT high = createRecordingEvent(platform, TPL_NOTIFY, inner);
  // The recorder logs its own name before it runs this action. The action then signals the higher
  // event and adds a third entry, so "notify" landing between the two proves that the nested
  // notification finished before SignalEvent returned.
  NotifyRecorder outer{&platform, "callback", &log, [&] {
                         bs->SignalEvent(high);
                         log.push_back(NotifyCall{"callback after signal", platform.currentTpl()});
                       }};
  EFI_EVENT low = createRecordingEvent(platform, TPL_CALLBACK, outer);
  bs->SignalEvent(low);
  EXPECT_THAT(names(log), ElementsAre("callback", "notify", "callback after signal"));
  // The TPL is back at the outer event's level after the nested notification, not left at
  // TPL_NOTIFY.
  EXPECT_EQ(log[2].tpl, TPL_CALLBACK);
}

TEST_F(EventsTest, AClosedEventNeverRunsAndIsNoLongerAnEvent) {
  NotifyRecorder recorder{&platform, "callback", &log};
  EFI_EVENT event = createRecordingEvent(platform, TPL_CALLBACK, recorder);
  EXPECT_EQ(platform.eventCount(), 1u);
  // Holds the signalled event pending, so that CloseEvent has a queued notification to discard; at
  // TPL_APPLICATION it would have run before the close.
  const EFI_TPL old = bs->RaiseTPL(TPL_NOTIFY);
  bs->SignalEvent(event);
  EXPECT_EQ(bs->CloseEvent(event), EFI_SUCCESS);
  bs->RestoreTPL(old);
  EXPECT_THAT(log, IsEmpty());
  EXPECT_EQ(platform.eventCount(), 0u);
  EXPECT_EQ(bs->SignalEvent(event), EFI_INVALID_PARAMETER);
  EXPECT_EQ(bs->CloseEvent(event), EFI_INVALID_PARAMETER);
}

TEST_F(EventsTest, ClosingOnePendingEventLeavesTheOthersOfItsTplPending) {
  NotifyRecorder first{&platform, "callback 1", &log};
  NotifyRecorder second{&platform, "callback 2", &log};
  EFI_EVENT a = createRecordingEvent(platform, TPL_CALLBACK, first);
  EFI_EVENT b = createRecordingEvent(platform, TPL_CALLBACK, second);
  const EFI_TPL old = bs->RaiseTPL(TPL_NOTIFY);
  bs->SignalEvent(a);
  bs->SignalEvent(b);
  // Closes the earlier of two events queued at the same TPL, so the later one must survive the
  // removal of the entry ahead of it.
  EXPECT_EQ(bs->CloseEvent(a), EFI_SUCCESS);
  bs->RestoreTPL(old);
  EXPECT_THAT(names(log), ElementsAre("callback 2"));
}

TEST_F(EventsTest, CreateEventChecksItsArguments) {
  struct Case {
    const char *name;
    UINT32 type;
    EFI_TPL tpl;
    bool withFunction;
    EFI_STATUS expected;
  };
  const Case cases[] = {
      {"notify signal at TPL_CALLBACK", EVT_NOTIFY_SIGNAL, TPL_CALLBACK, true, EFI_SUCCESS},
      {"notify signal at TPL_NOTIFY", EVT_NOTIFY_SIGNAL, TPL_NOTIFY, true, EFI_SUCCESS},
      {"plain event", 0, 0, false, EFI_SUCCESS},
      {"no notify function", EVT_NOTIFY_SIGNAL, TPL_CALLBACK, false, EFI_INVALID_PARAMETER},
      {"notify at TPL_APPLICATION", EVT_NOTIFY_SIGNAL, TPL_APPLICATION, true, EFI_INVALID_PARAMETER},
      {"notify at TPL_HIGH_LEVEL", EVT_NOTIFY_SIGNAL, TPL_HIGH_LEVEL, true, EFI_INVALID_PARAMETER},
      {"timer", EVT_TIMER | EVT_NOTIFY_SIGNAL, TPL_CALLBACK, true, EFI_UNSUPPORTED},
      {"unknown type bits", 0x00000400u, TPL_CALLBACK, true, EFI_INVALID_PARAMETER},
  };
  NotifyRecorder recorder{&platform, "x", &log};
  size_t created = 0;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    EFI_EVENT event = nullptr;
    EXPECT_EQ(bs->CreateEvent(c.type, c.tpl, c.withFunction ? recordingNotify : nullptr, &recorder, &event),
              c.expected);
    // Events are not closed between cases, so the count accumulates: it reaches 3 after the first
    // three rows and must stay 3 through the five rejected ones, which shows that a failed call
    // leaves no event behind.
    if (c.expected == EFI_SUCCESS) ++created;
    EXPECT_EQ(platform.eventCount(), created);
  }
  // The other arguments match a row that succeeds, so the missing output pointer alone causes the
  // rejection.
  EXPECT_EQ(bs->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, recordingNotify, &recorder, nullptr),
            EFI_INVALID_PARAMETER);
}

TEST_F(EventsTest, FailCreateEventMakesEveryCreateEventFailUntilCleared) {
  platform.failCreateEvent(EFI_OUT_OF_RESOURCES);
  NotifyRecorder recorder{&platform, "x", &log};
  EFI_EVENT event = nullptr;
  // Two attempts show that the injected failure persists and is not used up by the first call.
  for (int i = 0; i < 2; ++i)
    EXPECT_EQ(bs->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, recordingNotify, &recorder, &event),
              EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(platform.eventCount(), 0u);
  platform.clearFaultInjection();
  EXPECT_EQ(bs->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, recordingNotify, &recorder, &event), EFI_SUCCESS);
}

// Its context is the Platform itself, not a NotifyRecorder as with recordingNotify. It leaves the
// TPL at TPL_HIGH_LEVEL, the 31 in the expected fault.
void EFIAPI raiseAndForget(EFI_EVENT, void *context) {
  static_cast<Platform *>(context)->bootServices()->RaiseTPL(TPL_HIGH_LEVEL);
}

TEST_F(EventsTest, ANotificationThatReturnsAtAnotherTplIsAFault) {
  EFI_EVENT event = nullptr;
  ASSERT_EQ(bs->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, raiseAndForget, &platform, &event), EFI_SUCCESS);
  bs->SignalEvent(event);
  EXPECT_THAT(platform.faults(), HasFaultContaining("returned at TPL 31"));
  // Despite the fault, the dispatcher puts the TPL back to where it was before the signal.
  EXPECT_EQ(platform.currentTpl(), TPL_APPLICATION);
}

}  // namespace
}  // namespace hostfw::testing
