/*
 * Exercises the protocol services of the boot services table: installing, reinstalling and
 * uninstalling interfaces, looking them up by handle or GUID, and being notified of new ones. The
 * fixture owns one platform, three ints whose addresses stand as distinct interfaces, and a log
 * filled by the recording notify function. Most tests change the database through a service, then
 * compare what the lookup services and the platform's own queries say. Failing calls are checked
 * for their side effects too: outputs set to null, handles unchanged and no half-finished
 * installs.
 */
#include "hostfw_test_support.h"

namespace hostfw::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

class ProtocolDatabaseTest : public ::testing::Test {
 protected:
  // The handle is a by-value copy that the service may fill in, so a caller passing null gets the
  // new handle only through the return value.
  EFI_HANDLE install(EFI_HANDLE handle, const EFI_GUID &protocol, void *interface) {
    EXPECT_EQ(bs->InstallProtocolInterface(&handle, mut(protocol), EFI_NATIVE_INTERFACE, interface), EFI_SUCCESS);
    return handle;
  }
  void *handleProtocol(EFI_HANDLE handle, const EFI_GUID &protocol, EFI_STATUS expected) {
    // Starts from a non-null dummy, so that a null result proves the service cleared the output
    // rather than left it alone.
    void *interface = reinterpret_cast<void *>(1);
    EXPECT_EQ(bs->HandleProtocol(handle, mut(protocol), &interface), expected);
    return interface;
  }

  Platform platform;
  // Initialised from platform, so it must stay declared after it: members are initialised in
  // declaration order.
  EFI_BOOT_SERVICES *bs = platform.bootServices();
  int a = 0, b = 0, c = 0;
  std::vector<NotifyCall> log;
};

TEST_F(ProtocolDatabaseTest, InstallWithANullHandleMakesOneThatHandleProtocolAnswersFor) {
  EFI_HANDLE handle = install(nullptr, kProtocolA, &a);
  ASSERT_NE(handle, nullptr);
  // Installing on an existing handle adds to it and gives the same handle back.
  EXPECT_EQ(install(handle, kProtocolB, &b), handle);
  EXPECT_EQ(handleProtocol(handle, kProtocolA, EFI_SUCCESS), &a);
  EXPECT_EQ(handleProtocol(handle, kProtocolB, EFI_SUCCESS), &b);
  // A known handle without the protocol is unsupported, while an address that is no handle is an
  // invalid parameter. Both clear the output.
  EXPECT_EQ(handleProtocol(handle, kProtocolC, EFI_UNSUPPORTED), nullptr);
  int notAHandle = 0;
  EXPECT_EQ(handleProtocol(&notAHandle, kProtocolA, EFI_INVALID_PARAMETER), nullptr);
  EXPECT_THAT(platform.protocolsOn(handle), ElementsAre(GuidIs(kProtocolA), GuidIs(kProtocolB)));
  EXPECT_THAT(platform.handlesWith(kProtocolB), ElementsAre(handle));
}

TEST_F(ProtocolDatabaseTest, InstallingAProtocolTwiceOnOneHandleIsInvalid) {
  EFI_HANDLE handle = install(nullptr, kProtocolA, &a);
  EXPECT_EQ(bs->InstallProtocolInterface(&handle, mut(kProtocolA), EFI_NATIVE_INTERFACE, &b), EFI_INVALID_PARAMETER);
  // The refused second install did not replace the first interface.
  EXPECT_EQ(handleProtocol(handle, kProtocolA, EFI_SUCCESS), &a);
}

TEST_F(ProtocolDatabaseTest, InstallMultipleInstallsEveryPairOnOneNewHandle) {
  EFI_HANDLE handle = nullptr;
  // The arguments are GUID and interface pairs ended by a null GUID; both pairs land on the one
  // handle created for the null input.
  ASSERT_EQ(bs->InstallMultipleProtocolInterfaces(&handle, mut(kProtocolA), &a, mut(kProtocolB), &b, nullptr),
            EFI_SUCCESS);
  ASSERT_NE(handle, nullptr);
  EXPECT_THAT(platform.protocolsOn(handle), ElementsAre(GuidIs(kProtocolA), GuidIs(kProtocolB)));
  ASSERT_EQ(bs->InstallMultipleProtocolInterfaces(&handle, mut(kProtocolC), &c, nullptr), EFI_SUCCESS);
  EXPECT_EQ(handleProtocol(handle, kProtocolC, EFI_SUCCESS), &c);
}

TEST_F(ProtocolDatabaseTest, InstallMultipleIsAllOrNothing) {
  // Holds B beforehand, so in the first case A could be installed but B collides, and A must not
  // remain.
  EFI_HANDLE existing = install(nullptr, kProtocolB, &b);
  struct Case {
    const char *name;
    bool onExisting;
    const EFI_GUID *first;
    const EFI_GUID *second;
  };
  const Case cases[] = {
      {"second GUID already on the handle", true, &kProtocolA, &kProtocolB},
      {"one GUID twice in the call", false, &kProtocolA, &kProtocolA},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    EFI_HANDLE handle = c.onExisting ? existing : nullptr;
    EXPECT_EQ(bs->InstallMultipleProtocolInterfaces(&handle, mut(*c.first), &a, mut(*c.second), &b, nullptr),
              EFI_INVALID_PARAMETER);
    // On failure the caller's handle keeps its value, so no new handle shows up for a call that
    // installed nothing.
    EXPECT_EQ(handle, c.onExisting ? existing : nullptr);
    EXPECT_THAT(platform.handlesWith(kProtocolA), IsEmpty());
  }
  EXPECT_THAT(platform.protocolsOn(existing), ElementsAre(GuidIs(kProtocolB)));
}

TEST_F(ProtocolDatabaseTest, NotificationsRunOnInstallAndReinstallAfterTheWholeCall) {
  // The event stores this object's address as its context, so the recorder has to stay alive while
  // the event can still be signalled.
  NotifyRecorder recorder{&platform, "A", &log};
  std::vector<size_t> protocolsSeen;
  // Runs inside the notification and counts the handles that carry B at that moment: 1 if the
  // whole call had finished, 0 if the signal came between A and B.
  recorder.action = [&] { protocolsSeen.push_back(platform.handlesWith(kProtocolB).size()); };
  EFI_EVENT event = createRecordingEvent(platform, TPL_CALLBACK, recorder);
  void *registration = nullptr;
  ASSERT_EQ(bs->RegisterProtocolNotify(mut(kProtocolA), event, &registration), EFI_SUCCESS);
  EXPECT_EQ(platform.protocolNotifyCount(), 1u);

  EFI_HANDLE handle = nullptr;
  ASSERT_EQ(bs->InstallMultipleProtocolInterfaces(&handle, mut(kProtocolA), &a, mut(kProtocolB), &b, nullptr),
            EFI_SUCCESS);
  // The notification ran once, and only after B, installed after A in the same call, was there.
  EXPECT_THAT(protocolsSeen, ElementsAre(1u));
  // The notify function ran at the TPL the event was created with.
  EXPECT_EQ(log[0].tpl, TPL_CALLBACK);

  // Replacing an interface signals like an install, which brings the log to two entries.
  ASSERT_EQ(bs->ReinstallProtocolInterface(handle, mut(kProtocolA), &a, &c), EFI_SUCCESS);
  EXPECT_EQ(log.size(), 2u);
  install(nullptr, kProtocolB, &b);                                                     // another protocol: no signal
  ASSERT_EQ(bs->UninstallProtocolInterface(handle, mut(kProtocolA), &c), EFI_SUCCESS);  // no signal
  EXPECT_EQ(log.size(), 2u);
}

TEST_F(ProtocolDatabaseTest, LocateProtocolWithARegistrationYieldsEachNewInstanceOnce) {
  install(nullptr, kProtocolA, &a);  // before the registration: never yielded through it
  NotifyRecorder recorder{&platform, "A", &log};
  EFI_EVENT event = createRecordingEvent(platform, TPL_CALLBACK, recorder);
  void *registration = nullptr;
  ASSERT_EQ(bs->RegisterProtocolNotify(mut(kProtocolA), event, &registration), EFI_SUCCESS);
  // Each successful call moves the registration on by one instance, so the order of the calls
  // below matters. The dummy start value shows that a miss clears the output.
  auto next = [&](EFI_STATUS expected) {
    void *interface = reinterpret_cast<void *>(1);
    EXPECT_EQ(bs->LocateProtocol(mut(kProtocolA), registration, &interface), expected);
    return interface;
  };
  EXPECT_EQ(next(EFI_NOT_FOUND), nullptr);
  EFI_HANDLE second = install(nullptr, kProtocolA, &b);
  install(nullptr, kProtocolA, &c);
  EXPECT_EQ(next(EFI_SUCCESS), &b);
  EXPECT_EQ(next(EFI_SUCCESS), &c);
  EXPECT_EQ(next(EFI_NOT_FOUND), nullptr);
  // Old and new interface are the same here, yet the reinstall makes the instance count as new, so
  // the registration yields it once more.
  ASSERT_EQ(bs->ReinstallProtocolInterface(second, mut(kProtocolA), &b, &b), EFI_SUCCESS);
  EXPECT_EQ(next(EFI_SUCCESS), &b);
  EXPECT_EQ(next(EFI_NOT_FOUND), nullptr);
}

TEST_F(ProtocolDatabaseTest, LocateProtocolWithoutARegistrationFindsTheFirstInstalled) {
  void *interface = reinterpret_cast<void *>(1);
  EXPECT_EQ(bs->LocateProtocol(mut(kProtocolA), nullptr, &interface), EFI_NOT_FOUND);
  EXPECT_EQ(interface, nullptr);
  install(nullptr, kProtocolA, &a);
  install(nullptr, kProtocolA, &b);
  // Without a registration nothing is used up: this call and the locate below both find the first
  // instance.
  EXPECT_EQ(bs->LocateProtocol(mut(kProtocolA), nullptr, &interface), EFI_SUCCESS);
  EXPECT_EQ(interface, &a);
  EXPECT_EQ(platform.locate<int>(kProtocolA), &a);
  // The platform's own lookup reports a missing protocol as a null pointer.
  EXPECT_EQ(platform.locate<int>(kProtocolC), nullptr);
}

TEST_F(ProtocolDatabaseTest, ClosingTheEventEndsItsRegistrations) {
  NotifyRecorder recorder{&platform, "A", &log};
  EFI_EVENT event = createRecordingEvent(platform, TPL_CALLBACK, recorder);
  void *registration = nullptr;
  ASSERT_EQ(bs->RegisterProtocolNotify(mut(kProtocolA), event, &registration), EFI_SUCCESS);
  ASSERT_EQ(bs->CloseEvent(event), EFI_SUCCESS);
  // Closing the event drops the registration with it, so the install that follows has nothing to
  // signal.
  EXPECT_EQ(platform.protocolNotifyCount(), 0u);
  install(nullptr, kProtocolA, &a);
  EXPECT_THAT(log, IsEmpty());
  void *interface = nullptr;
  // The old registration value is refused, and its use is also recorded as a fault.
  EXPECT_EQ(bs->LocateProtocol(mut(kProtocolA), registration, &interface), EFI_INVALID_PARAMETER);
  EXPECT_THAT(platform.faults(), HasFaultContaining("registration"));
}

TEST_F(ProtocolDatabaseTest, ReinstallAndUninstallNeedTheInstalledInterface) {
  EFI_HANDLE handle = install(nullptr, kProtocolA, &a);
  install(handle, kProtocolB, &b);
  // The old interface must match what is installed: A holds &a, so naming &b finds nothing. The
  // three refused calls change nothing, as the reinstall from &a then shows.
  EXPECT_EQ(bs->ReinstallProtocolInterface(handle, mut(kProtocolA), &b, &c), EFI_NOT_FOUND);
  EXPECT_EQ(bs->UninstallProtocolInterface(handle, mut(kProtocolA), &b), EFI_NOT_FOUND);
  EXPECT_EQ(bs->UninstallProtocolInterface(handle, mut(kProtocolC), &c), EFI_NOT_FOUND);
  EXPECT_EQ(bs->ReinstallProtocolInterface(handle, mut(kProtocolA), &a, &c), EFI_SUCCESS);
  EXPECT_EQ(handleProtocol(handle, kProtocolA, EFI_SUCCESS), &c);
  // After the reinstall the entry is known by &c, so that is the pointer to uninstall it with.
  EXPECT_EQ(bs->UninstallProtocolInterface(handle, mut(kProtocolA), &c), EFI_SUCCESS);
  EXPECT_EQ(bs->UninstallProtocolInterface(handle, mut(kProtocolB), &b), EFI_SUCCESS);
  // The last protocol took the handle with it.
  handleProtocol(handle, kProtocolA, EFI_INVALID_PARAMETER);
}

TEST_F(ProtocolDatabaseTest, UninstallMultipleIsAllOrNothing) {
  EFI_HANDLE handle = nullptr;
  ASSERT_EQ(bs->InstallMultipleProtocolInterfaces(&handle, mut(kProtocolA), &a, mut(kProtocolB), &b, nullptr),
            EFI_SUCCESS);
  // The first pair is right, but B was installed with &b, not &c, so A has to stay as well. The
  // status is an invalid parameter here, where the single uninstall reports not found.
  EXPECT_EQ(bs->UninstallMultipleProtocolInterfaces(handle, mut(kProtocolA), &a, mut(kProtocolB), &c, nullptr),
            EFI_INVALID_PARAMETER);
  EXPECT_THAT(platform.protocolsOn(handle), ElementsAre(GuidIs(kProtocolA), GuidIs(kProtocolB)));
  EXPECT_EQ(bs->UninstallMultipleProtocolInterfaces(handle, mut(kProtocolA), &a, mut(kProtocolB), &b, nullptr),
            EFI_SUCCESS);
  EXPECT_THAT(platform.handlesWith(kProtocolA), IsEmpty());
}

TEST_F(ProtocolDatabaseTest, LocateHandleBufferComesFromThePool) {
  EFI_HANDLE first = install(nullptr, kProtocolA, &a);
  EFI_HANDLE second = install(nullptr, kProtocolA, &b);
  // On a handle of its own, so it is left out of the search by protocol A but counted among all
  // handles: 2 and 3.
  install(nullptr, kProtocolB, &b);
  UINTN count = 0;
  EFI_HANDLE *buffer = nullptr;
  ASSERT_EQ(bs->LocateHandleBuffer(ByProtocol, mut(kProtocolA), nullptr, &count, &buffer), EFI_SUCCESS);
  ASSERT_EQ(count, 2u);
  EXPECT_EQ(buffer[0], first);
  EXPECT_EQ(buffer[1], second);
  // The buffer is the first tracked block, labelled with the service that allocated it. The caller
  // owns it and returns it through FreePool.
  EXPECT_EQ(platform.outstandingBlocks().at(0).owner, "LocateHandleBuffer");
  EXPECT_EQ(bs->FreePool(buffer), EFI_SUCCESS);

  ASSERT_EQ(bs->LocateHandleBuffer(AllHandles, nullptr, nullptr, &count, &buffer), EFI_SUCCESS);
  EXPECT_EQ(count, 3u);
  EXPECT_EQ(bs->FreePool(buffer), EFI_SUCCESS);
  EXPECT_EQ(bs->LocateHandleBuffer(ByProtocol, mut(kProtocolC), nullptr, &count, &buffer), EFI_NOT_FOUND);
  // The failed search overwrote the pointer, which until then still held the buffer freed above.
  EXPECT_EQ(buffer, nullptr);
  // Makes the next pool allocation fail, which is the one for the handle buffer. The checks after
  // it show that no block leaked and that an injected failure is not a fault.
  platform.failAllocation(1);
  EXPECT_EQ(bs->LocateHandleBuffer(ByProtocol, mut(kProtocolA), nullptr, &count, &buffer), EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(platform.pool().outstandingCount, 0u);
  EXPECT_THAT(platform.faults(), IsEmpty());
}

TEST_F(ProtocolDatabaseTest, LocateHandleAnswersASizeProbe) {
  EFI_HANDLE handle = install(nullptr, kProtocolA, &a);
  // A size of zero with no buffer asks how much room is needed; the service answers in bytes, not
  // in handles.
  UINTN size = 0;
  EXPECT_EQ(bs->LocateHandle(ByProtocol, mut(kProtocolA), nullptr, &size, nullptr), EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(size, sizeof(EFI_HANDLE));
  EFI_HANDLE found[2] = {};
  // Offers room for two handles; on return the size has shrunk to the one handle found.
  size = sizeof found;
  EXPECT_EQ(bs->LocateHandle(ByProtocol, mut(kProtocolA), nullptr, &size, found), EFI_SUCCESS);
  EXPECT_EQ(size, sizeof(EFI_HANDLE));
  EXPECT_EQ(found[0], handle);
}

TEST_F(ProtocolDatabaseTest, OpenProtocolGetsTheInterfaceAndRefusesDriverModelOpens) {
  EFI_HANDLE handle = install(nullptr, kProtocolA, &a);
  void *interface = nullptr;
  EXPECT_EQ(bs->OpenProtocol(handle, mut(kProtocolA), &interface, nullptr, nullptr, EFI_OPEN_PROTOCOL_GET_PROTOCOL),
            EFI_SUCCESS);
  EXPECT_EQ(interface, &a);
  EXPECT_EQ(bs->OpenProtocol(handle, mut(kProtocolB), &interface, nullptr, nullptr, EFI_OPEN_PROTOCOL_GET_PROTOCOL),
            EFI_UNSUPPORTED);
  EXPECT_EQ(interface, nullptr);
  // The protocol is present, so it is the attribute that gets this refused.
  EXPECT_EQ(bs->OpenProtocol(handle, mut(kProtocolA), &interface, nullptr, nullptr, EFI_OPEN_PROTOCOL_BY_DRIVER),
            EFI_UNSUPPORTED);
}

TEST_F(ProtocolDatabaseTest, FailInstallProtocolFailsTheNthInstallCallOfEitherKind) {
  // Both kinds of install share one count: install() below is the first call, the multiple install
  // the second and failing one, and its repeat succeeds because the request is used up.
  platform.failInstallProtocol(2, EFI_OUT_OF_RESOURCES);
  EFI_HANDLE first = install(nullptr, kProtocolA, &a);
  EFI_HANDLE handle = nullptr;
  EXPECT_EQ(bs->InstallMultipleProtocolInterfaces(&handle, mut(kProtocolB), &b, nullptr), EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(handle, nullptr);
  EXPECT_THAT(platform.handlesWith(kProtocolB), IsEmpty());
  EXPECT_EQ(bs->InstallMultipleProtocolInterfaces(&handle, mut(kProtocolB), &b, nullptr), EFI_SUCCESS);
  EXPECT_NE(first, nullptr);
}

}  // namespace
}  // namespace hostfw::testing
