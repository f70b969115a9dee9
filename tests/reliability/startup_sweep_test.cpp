// Fault-injection sweeps of start-up: every allocation in turn, the section read, the HOB list,
// CreateEvent and each protocol installation. Every run ends with its documented status and
// either everything published or nothing, and the pool holds exactly what a started driver keeps
// (nothing after a failed start).
#include "service_calls.h"

#include <driver_test.h>
#include <imagekit/generator.h>
#include <pcdb/guids.h>
#include <pcdb/write_guard_protocol.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <iostream>
#include <string>
#include <vector>

namespace {

using reliability::Service;
using reliability::ServiceCalls;

const EFI_GUID kPublished[] = {PCD_TOKEN_SERVICE_PROTOCOL_GUID, EFI_PCD_PROTOCOL_GUID, PCD_TOKEN_INFO_PROTOCOL_GUID,
                               EFI_GET_PCD_INFO_PROTOCOL_GUID};

struct Setting {
  const char *name;
  imagekit::Database database;
  bool peiHob;
  bool writeGuard;  // a guard provider installed before boot: start-up's signal makes the requests
};

imagekit::Database DxeOnly() {
  imagekit::GeneratorOptions options;
  options.peiFraction = 0;
  return imagekit::GenerateDatabase(11, options);
}

std::vector<Setting> Settings() {
  imagekit::GeneratorOptions noExternals;
  noExternals.externalFraction = 0;
  return {{"both images, a write guard", imagekit::GenerateDatabase(3), true, true},
          {"no PEI HOB", DxeOnly(), false, false},
          {"no external tokens", imagekit::GenerateDatabase(5, noExternals), true, false}};
}

// Wraps the write-guard provider's request: it counts the requests whose arguments are not
// naturally aligned (the UEFI calling convention requires it) before handing them on.
VARIABLE_WRITE_GUARD_REQUEST originalRequest = nullptr;
size_t misalignedRequests = 0;

EFI_STATUS EFIAPI CheckedRequest(VARIABLE_WRITE_GUARD_PROTOCOL *This, CHAR16 *VariableName, EFI_GUID *VendorGuid) {
  if (reinterpret_cast<uintptr_t>(VariableName) % alignof(CHAR16) != 0 ||
      reinterpret_cast<uintptr_t>(VendorGuid) % alignof(EFI_GUID) != 0) {
    ++misalignedRequests;
    return EFI_INVALID_PARAMETER;
  }
  return originalRequest(This, VariableName, VendorGuid);
}

// HandleProtocol and LocateProtocol of a platform, made to fail for one protocol: with `status`,
// or with EFI_SUCCESS and a NULL interface (a firmware that breaks its contract), or, for the
// volume, with a volume that reads no section.
struct ProtocolFault {
  EFI_GUID protocol{};
  EFI_STATUS status = EFI_SUCCESS;
  bool bufferlessVolume = false;  // hand over a volume whose ReadSection yields no buffer
};
ProtocolFault protocolFault;
EFI_HANDLE_PROTOCOL originalHandleProtocol = nullptr;
EFI_LOCATE_PROTOCOL originalLocateProtocol = nullptr;

bool Faulted(const EFI_GUID *protocol) { return std::memcmp(protocol, &protocolFault.protocol, sizeof(EFI_GUID)) == 0; }

// Its size claims a whole section, so that only the missing buffer can refuse it.
EFI_STATUS EFIAPI ReadNoSection(const EFI_FIRMWARE_VOLUME2_PROTOCOL *, const EFI_GUID *, EFI_SECTION_TYPE, UINTN,
                                void **buffer, UINTN *size, UINT32 *) {
  *buffer = nullptr;
  *size = 4096;
  return EFI_SUCCESS;
}
EFI_FIRMWARE_VOLUME2_PROTOCOL bufferlessVolume{};

EFI_STATUS EFIAPI FaultyHandleProtocol(EFI_HANDLE handle, EFI_GUID *protocol, void **interface) {
  if (!Faulted(protocol)) return originalHandleProtocol(handle, protocol, interface);
  bufferlessVolume.ReadSection = &ReadNoSection;
  *interface = protocolFault.bufferlessVolume ? &bufferlessVolume : nullptr;
  return protocolFault.status;
}

EFI_STATUS EFIAPI FaultyLocateProtocol(EFI_GUID *protocol, void *registration, void **interface) {
  if (!Faulted(protocol)) return originalLocateProtocol(protocol, registration, interface);
  *interface = nullptr;
  return protocolFault.status;
}

// Every Platform's table leads to the same hostfw entry points: the originals are kept once.
std::function<void(hostfw::Platform &)> FailHandleProtocol(EFI_GUID protocol, EFI_STATUS status) {
  return [=](hostfw::Platform &p) {
    protocolFault = {protocol, status};
    if (p.bootServices()->HandleProtocol != &FaultyHandleProtocol)
      originalHandleProtocol = p.bootServices()->HandleProtocol;
    p.bootServices()->HandleProtocol = &FaultyHandleProtocol;
  };
}

std::function<void(hostfw::Platform &)> FailLocateProtocol(EFI_GUID protocol, EFI_STATUS status) {
  return [=](hostfw::Platform &p) {
    protocolFault = {protocol, status};
    if (p.bootServices()->LocateProtocol != &FaultyLocateProtocol)
      originalLocateProtocol = p.bootServices()->LocateProtocol;
    p.bootServices()->LocateProtocol = &FaultyLocateProtocol;
  };
}

// The volume's HandleProtocol hands over one whose ReadSection reports success but no buffer.
std::function<void(hostfw::Platform &)> BufferlessVolume(EFI_GUID volume) {
  return [=](hostfw::Platform &p) {
    FailHandleProtocol(volume, EFI_SUCCESS)(p);
    protocolFault.bufferlessVolume = true;
  };
}

// CreateEvent that reports success but hands over no event.
EFI_STATUS EFIAPI CreateNoEvent(UINT32, EFI_TPL, EFI_EVENT_NOTIFY, void *, EFI_EVENT *event) {
  *event = nullptr;
  return EFI_SUCCESS;
}

void InstallCheckedWriteGuard(hostfw::Platform &platform) {
  platform.installWriteGuard();
  auto *guard = platform.locate<VARIABLE_WRITE_GUARD_PROTOCOL>(VARIABLE_WRITE_GUARD_PROTOCOL_GUID);
  originalRequest = guard->RequestWriteGuard;
  guard->RequestWriteGuard = CheckedRequest;
}

class StartupSweep : public pcdbtest::DriverTest {
 protected:
  void Boot(const Setting &setting, std::function<void(hostfw::Platform &)> fault) {
    setting_ = &setting;
    pcdbtest::DriverTest::Boot(setting.database, {.peiHob = setting.peiHob, .beforeBoot = [&](hostfw::Platform &p) {
                                                    calls.Watch(p);
                                                    if (setting.writeGuard) InstallCheckedWriteGuard(p);
                                                    if (fault) fault(p);
                                                  }});
  }

  size_t Published() {
    size_t count = 0;
    for (const EFI_GUID &guid : kPublished) count += platform().handlesWith(guid).size();
    return count;
  }

  // A failed start: the documented status, nothing published, no event, nothing allocated.
  void ExpectRefused(EFI_STATUS status) {
    EXPECT_EQ(driver->status, status);
    EXPECT_EQ(Published(), 0u);
    EXPECT_EQ(platform().eventCount(), 0u);
    EXPECT_EQ(platform().pool().outstandingCount, 0u);
    EXPECT_THAT(platform().faults(), ::testing::IsEmpty());
  }

  // A successful start: all four protocols on one handle, and the driver serving token 1.
  void ExpectStarted(bool watching) {
    EXPECT_EQ(driver->status, EFI_SUCCESS);
    EXPECT_EQ(Published(), 4u);
    EXPECT_EQ(platform().protocolNotifyCount(), watching ? 1u : 0u);
    EXPECT_THAT(platform().faults(), ::testing::IsEmpty());
    ASSERT_NE(driver->service, nullptr);
    const imagekit::Database &database = setting_->database;
    for (size_t i = 0; i < database.tokens.size(); ++i) {
      if (driver->images.tokenNumber[i] != 1) continue;
      const imagekit::Token &token = database.tokens[i];
      const size_t width = imagekit::ValueWidth(token.type);
      EXPECT_EQ(driver->service->DirectGetSize(1), width != 0 ? width : token.values[0].bytes.size());
    }
  }

  const Setting *setting_ = nullptr;
  ServiceCalls calls;
  size_t injected = 0;
};

TEST_F(StartupSweep, EveryFailedAllocationRefusesTheStartOrOnlyCostsAGuardCopy) {
  for (const Setting &setting : Settings()) {
    SCOPED_TRACE(setting.name);
    Boot(setting, nullptr);
    ExpectStarted(true);
    const size_t allocations = platform().pool().totalAllocations;
    const size_t kept = platform().pool().outstandingCount;
    const size_t requests = setting.writeGuard ? platform().writeGuardRequests().size() : 0;
    // k runs until a start sees no failure: past the last allocation start-up makes.
    size_t k = 1;
    for (;; ++k) {
      SCOPED_TRACE("allocation " + std::to_string(k));
      Boot(setting, [k](hostfw::Platform &p) { p.failAllocation(k); });
      if (driver->status == EFI_SUCCESS && platform().pool().totalAllocations == allocations) break;
      ++injected;
      if (driver->status == EFI_SUCCESS) {
        // The failed allocation was a write-guard argument copy: that one request waits for a
        // later run (it is not made with a misaligned argument), and the start is whole.
        ASSERT_TRUE(setting.writeGuard);
        ExpectStarted(true);
        EXPECT_EQ(platform().writeGuardRequests().size(), requests - 1);
        // The request's copy is made on a later request of the same variable, or not at all.
        EXPECT_GE(platform().pool().outstandingCount + 1, kept);
        EXPECT_LE(platform().pool().outstandingCount, kept);
      } else {
        ExpectRefused(EFI_OUT_OF_RESOURCES);
      }
      ASSERT_LE(k, allocations) << "a start that keeps failing past its allocations";
    }
    EXPECT_EQ(k, allocations + 1);
  }
  EXPECT_EQ(misalignedRequests, 0u) << "write-guard requests with misaligned arguments";
  std::cout << "[ sweep    ] start-up allocations: " << injected << " injected faults, "
            << calls.Sites(Service::Allocation).size() << " distinct allocation call sites\n";
}

TEST_F(StartupSweep, EveryOtherFirmwareFailureEndsWithItsDocumentedStatus) {
  struct Case {
    const char *name;
    std::function<void(hostfw::Platform &)> fault;
    EFI_STATUS status;  // EFI_SUCCESS: the start is whole
    bool watching = true;
    bool peiTokens = true;      // the setting with PEI tokens (and a write guard), or the DXE-only one
    bool guardRequests = true;  // a started driver made its write-guard requests
  };
  const EFI_GUID loadedImage = EFI_LOADED_IMAGE_PROTOCOL_GUID;
  const EFI_GUID volume = EFI_FIRMWARE_VOLUME2_PROTOCOL_GUID;
  const EFI_GUID writeGuard = VARIABLE_WRITE_GUARD_PROTOCOL_GUID;
  const Case cases[] = {
      {"section read: device error", [](hostfw::Platform &p) { p.failReadSection(EFI_DEVICE_ERROR); },
       EFI_DEVICE_ERROR},
      {"section read: not found", [](hostfw::Platform &p) { p.failReadSection(EFI_NOT_FOUND); }, EFI_NOT_FOUND},
      {"section read: out of resources", [](hostfw::Platform &p) { p.failReadSection(EFI_OUT_OF_RESOURCES); },
       EFI_OUT_OF_RESOURCES},
      {"no loaded image protocol", [](hostfw::Platform &p) { p.omitLoadedImage(); }, EFI_NOT_FOUND},
      {"loaded image: HandleProtocol fails", FailHandleProtocol(loadedImage, EFI_UNSUPPORTED), EFI_NOT_FOUND},
      {"loaded image: HandleProtocol hands over NULL", FailHandleProtocol(loadedImage, EFI_SUCCESS), EFI_NOT_FOUND},
      {"firmware volume: HandleProtocol fails", FailHandleProtocol(volume, EFI_UNSUPPORTED), EFI_NOT_FOUND},
      {"firmware volume: HandleProtocol hands over NULL", FailHandleProtocol(volume, EFI_SUCCESS), EFI_NOT_FOUND},
      {"firmware volume: ReadSection succeeds without a buffer", BufferlessVolume(volume), EFI_VOLUME_CORRUPTED},
      // The provider's signal finds no provider: no request, and a later installation signals again.
      {"write guard: LocateProtocol fails", FailLocateProtocol(writeGuard, EFI_NOT_FOUND), EFI_SUCCESS, true, true,
       false},
      {"write guard: LocateProtocol hands over NULL", FailLocateProtocol(writeGuard, EFI_SUCCESS), EFI_SUCCESS, true,
       true, false},
      {"no HOB list, a DXE-only build", [](hostfw::Platform &p) { p.omitHobList(); }, EFI_SUCCESS, true, false},
      // The DXE image of a build with PEI tokens numbers its map past them: without the PEI image
      // its map names tokens it does not have.
      {"no HOB list, a build with PEI tokens", [](hostfw::Platform &p) { p.omitHobList(); }, EFI_VOLUME_CORRUPTED},
      {"CreateEvent fails", [](hostfw::Platform &p) { p.failCreateEvent(EFI_OUT_OF_RESOURCES); }, EFI_SUCCESS, false},
      {"CreateEvent hands over no event", [](hostfw::Platform &p) { p.bootServices()->CreateEvent = &CreateNoEvent; },
       EFI_SUCCESS, false},
      {"first installation: out of resources",
       [](hostfw::Platform &p) { p.failInstallProtocol(1, EFI_OUT_OF_RESOURCES); }, EFI_OUT_OF_RESOURCES},
      {"first installation: invalid parameter",
       [](hostfw::Platform &p) { p.failInstallProtocol(1, EFI_INVALID_PARAMETER); }, EFI_INVALID_PARAMETER},
      {"second installation: out of resources",
       [](hostfw::Platform &p) { p.failInstallProtocol(2, EFI_OUT_OF_RESOURCES); }, EFI_OUT_OF_RESOURCES},
      {"second installation: access denied", [](hostfw::Platform &p) { p.failInstallProtocol(2, EFI_ACCESS_DENIED); },
       EFI_ACCESS_DENIED},
  };
  const std::vector<Setting> settings = Settings();
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const Setting &setting = c.peiTokens ? settings[0] : settings[1];
    Boot(setting, c.fault);
    ++injected;
    if (c.status == EFI_SUCCESS) {
      ExpectStarted(c.watching);
      EXPECT_EQ(platform().pool().outstandingCount, driver->keptAllocations);
      if (setting.writeGuard) {
        // Without the watch nothing asks the provider either.
        EXPECT_EQ(platform().writeGuardRequests().empty(), !(c.watching && c.guardRequests));
      }
    } else {
      ExpectRefused(c.status);
    }
    protocolFault = {};
  }
  std::cout << "[ sweep    ] start-up firmware failures: " << injected << " injected faults\n";
}

}  // namespace
