// Everything one Platform owns. The EFIAPI services reach the live one through activeEnvironment().
#pragma once

#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include <uefi/uefi.h>

#include "configuration_table.h"
#include "events.h"
#include "fault_log.h"
#include "firmware_volume.h"
#include "loaded_image.h"
#include "pool.h"
#include "protocol_database.h"
#include "variable_store.h"
#include "write_guard.h"

namespace hostfw::detail {

struct Environment {
  Environment();
  ~Environment();
  Environment(const Environment &) = delete;
  Environment &operator=(const Environment &) = delete;

  FaultLog faults;
  EventSystem events{faults};
  Pool pool{faults, [this] { return events.current(); }};
  ProtocolDatabase protocols{events, pool, faults};
  EFI_SYSTEM_TABLE systemTable{};
  EFI_BOOT_SERVICES bootServices{};
  EFI_RUNTIME_SERVICES runtimeServices{};
  ConfigurationTable configuration{systemTable};
  FirmwareVolume volume{pool};
  WriteGuardProvider guards;
  VariableStore variables{events, guards, faults};

  // What boot() assembles.
  std::vector<std::pair<UINT16, std::vector<uint8_t>>> hobs;  // type and body, in order
  bool omitHobList = false;
  bool omitLoadedImage = false;
  std::optional<EFI_GUID> driverFile;
  std::vector<uint64_t> hobList;  // 8-byte aligned storage of the built list
  bool booted = false;
  EFI_HANDLE volumeHandle = nullptr;
  EFI_HANDLE imageHandle = nullptr;
  std::vector<std::unique_ptr<LoadedImage>> loadedImages;
  bool vpdFilled = false;
  uint64_t monotonicCount = 0;
};

// Whether an Environment exists (the Platform constructor refuses a second one).
bool environmentAlive();
// The live environment; aborts with a message when a service is called with no Platform alive.
Environment &activeEnvironment();
// The live environment or nullptr, without a call: for the services' inline fast paths.
extern Environment *liveEnvironment;

// Fills the three tables (headers, CRCs, every service) of `environment`.
void buildServiceTables(Environment &environment);

}  // namespace hostfw::detail
