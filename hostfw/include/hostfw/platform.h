// A host firmware environment in which a UEFI driver runs unchanged: boot services (pool, TPL and
// events, protocol database, configuration table), runtime variable services, a HOB list, one
// firmware volume, the driver's loaded image, a write-guard provider, a fixed VPD window and fault
// injection. It knows nothing of the driver it hosts beyond its image entry point.
//
// One Platform exists at a time in a process: the EFIAPI services find it through a process-wide
// pointer. Constructing a second one while the first lives throws std::logic_error.
//
// The services never throw into the hosted code. Misuse that real firmware would catch with an
// assertion (a TPL moved the wrong way, a double or foreign FreePool, a red-zone overrun, ...) is
// recorded in faults(); tests assert that it stays empty.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include <uefi/uefi.h>

#include <hostfw/hob_list_builder.h>

namespace hostfw {

// The VPD window: fixed, below 4 GiB, mapped once per process. The driver's host build uses
// kVpdWindowBase as its VpdRegionBase.
inline constexpr uintptr_t kVpdWindowBase = 0x70000000;
inline constexpr size_t kVpdWindowSize = 1 << 20;

// One section of a firmware file: its type and its content (without the section header).
struct Section {
  EFI_SECTION_TYPE type;
  std::vector<uint8_t> bytes;
};

struct PoolStats {
  size_t outstandingCount = 0;  // allocations not yet freed
  size_t outstandingBytes = 0;  // their requested sizes, summed
  size_t totalAllocations = 0;  // successful allocations since the Platform was made
};

// One outstanding pool allocation.
struct PoolBlock {
  const void *address;
  size_t size;
  EFI_MEMORY_TYPE type;
  std::string owner;  // "AllocatePool" for the service, or the hostfw service that allocated for its caller
};

// One call of a variable service, as the caller made it.
struct VariableCall {
  enum Kind { Get, Set, GetNext } kind;
  std::u16string name;  // for GetNext: the name passed in (empty when starting the walk)
  EFI_GUID guid;        // for GetNext: the GUID passed in
  EFI_TPL tpl;          // the TPL in force during the call
  EFI_STATUS status;    // what the service returned
};

class Platform {
 public:
  Platform();
  ~Platform();  // frees everything hostfw owns; pool blocks still outstanding are checked, then freed
  Platform(const Platform &) = delete;
  Platform &operator=(const Platform &) = delete;

  // ---- set-up before boot() ----
  // A file of the one firmware volume. Throws std::invalid_argument for a name already present.
  void addFirmwareFile(const EFI_GUID &fileName, std::vector<Section> sections);
  // The booted image was "loaded from" the volume: its loaded image's DeviceHandle is the volume
  // handle and its FilePath names this file.
  void setDriverFile(const EFI_GUID &fileName);
  // A GUID-extension HOB, in the order of the calls (PHIT first, end marker last).
  void addGuidHob(const EFI_GUID &name, std::vector<uint8_t> data);
  // A HOB of any type (generic header + body), in the same order as addGuidHob. The body of a
  // GUID-extension HOB starts with its name: a shorter one is refused (std::invalid_argument).
  void addHob(UINT16 type, std::vector<uint8_t> body);
  // No EFI_HOB_LIST_GUID entry in the configuration table.
  void omitHobList();
  // The image handle gets no EFI_LOADED_IMAGE_PROTOCOL.
  void omitLoadedImage();
  // The system table's Hdr.Revision (EFI_2_70_SYSTEM_TABLE_REVISION by default).
  void setSystemTableRevision(UINT32 revision);
  // Maps the VPD window (MAP_FIXED_NOREPLACE, once per process), zero-fills it, copies `bytes` to
  // its start and makes it read-only. Throws std::length_error past kVpdWindowSize and
  // std::runtime_error when the address range is taken.
  void fillVpdWindow(std::span<const uint8_t> bytes);

  // Runs `entry` like the DXE dispatcher, at TPL_APPLICATION, and returns its status. The first
  // call builds the HOB list, the configuration table and the volume handle; every call makes a new
  // image handle (imageHandle() is the latest).
  EFI_STATUS boot(EFI_IMAGE_ENTRY_POINT entry);

  // LocateProtocol without a registration; nullptr when absent.
  template <class T>
  T *locate(const EFI_GUID &protocol) {
    return static_cast<T *>(locateInterface(protocol));
  }

  // ---- inspection ----
  EFI_SYSTEM_TABLE *systemTable();
  EFI_BOOT_SERVICES *bootServices();
  EFI_RUNTIME_SERVICES *runtimeServices();
  EFI_HANDLE imageHandle();   // NULL before boot()
  EFI_HANDLE volumeHandle();  // NULL before boot()
  EFI_TPL currentTpl() const;
  std::vector<EFI_HANDLE> handlesWith(const EFI_GUID &protocol);  // in the order the handles were made
  std::vector<EFI_GUID> protocolsOn(EFI_HANDLE handle);           // in install order; empty for a stale handle
  size_t eventCount() const;                                      // events created and not closed
  size_t protocolNotifyCount() const;                             // RegisterProtocolNotify registrations of open events
  PoolStats pool() const;
  std::vector<PoolBlock> outstandingBlocks() const;
  // Checks the red zones of every outstanding block now (FreePool and the destructor do it anyway).
  void checkPool();
  const std::vector<std::string> &faults() const;
  void clearFaults();

  // ---- fault injection ----
  // Counters start at the moment of the call; "nth" is 1-based.
  void failAllocation(size_t nth);          // the nth pool allocation from now fails with EFI_OUT_OF_RESOURCES
  void failAllocationsAfter(size_t n);      // every pool allocation after the next n fails
  void failReadSection(EFI_STATUS status);  // every ReadSection from now returns `status`
  void failCreateEvent(EFI_STATUS status);  // every CreateEvent from now returns `status`
  // The nth InstallProtocolInterface or InstallMultipleProtocolInterfaces call from now returns
  // `status` and installs nothing.
  void failInstallProtocol(size_t nth, EFI_STATUS status);
  void failGetVariable(size_t nth, EFI_STATUS status);  // the nth GetVariable from now returns `status`
  void failSetVariable(size_t nth,
                       EFI_STATUS status);  // the nth SetVariable from now returns `status`, storing nothing
  // The nth SetVariable from now fails when it saves the backing file, as on a full disk: it
  // returns EFI_DEVICE_ERROR and the store keeps what it held before the call. (A call that
  // saves nothing, a volatile variable's or one refused before the save, is not affected.)
  void failVariableSave(size_t nth);
  void clearFaultInjection();

  // ---- variables ----
  // Set-up and inspection of the variable store. setVariable follows SetVariable's rules but is
  // neither recorded in variableCalls(), nor subject to fault injection or write guards.
  EFI_STATUS setVariable(const std::u16string &name, const EFI_GUID &guid, UINT32 attributes,
                         std::span<const uint8_t> data);
  std::optional<std::pair<UINT32, std::vector<uint8_t>>> variable(const std::u16string &name,
                                                                  const EFI_GUID &guid) const;
  std::vector<std::tuple<std::u16string, EFI_GUID, UINT32, std::vector<uint8_t>>> variables() const;
  // Bytes the store may hold: each variable counts its name (UTF-16, with terminator) plus its data.
  void setVariableQuota(size_t bytes);
  // Loads the non-volatile variables of `path` now if it exists, and saves them there after every
  // change (replacing the file atomically). The format is described in hostfw/README.md. Throws
  // std::runtime_error, and writes nothing, for a file that cannot be read or holds a malformed
  // line, a variable given twice, or attributes without non-volatile and boot-service access.
  void useBackingFile(const std::string &path);
  const std::vector<VariableCall> &variableCalls() const;
  // Called inside each variable service, after it has done its work and before it returns.
  void onVariableCall(std::function<void(const VariableCall &)> hook);

  // ---- write-guard provider (VARIABLE_WRITE_GUARD_PROTOCOL) ----
  // Installs a new instance on a new handle; before boot, after it, or again for a second instance.
  EFI_HANDLE installWriteGuard();
  // Every RequestWriteGuard made to instance `instance` (in install order), in call order.
  // Throws std::out_of_range for an instance never installed.
  const std::vector<std::pair<std::u16string, EFI_GUID>> &writeGuardRequests(size_t instance = 0) const;
  // The lock point: from now SetVariable refuses every variable requested before it with
  // EFI_WRITE_PROTECTED, and new requests are refused with EFI_ACCESS_DENIED (still recorded).
  void lockWriteGuards();

 private:
  void *locateInterface(const EFI_GUID &protocol);

  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace hostfw
