// The EFI_SYSTEM_TABLE, EFI_BOOT_SERVICES and EFI_RUNTIME_SERVICES that a hosted image gets, with
// a correctly typed EFIAPI function in every slot: the services hostfw models forward to the live
// environment; the others answer EFI_UNSUPPORTED.
#include <cstdarg>
#include <cstring>
#include <exception>

#include "crc32.h"
#include "environment.h"

namespace hostfw::detail {
namespace {

#if defined(__x86_64__)
// EFIAPI is the Microsoft ABI here, and so is the variadic list of InstallMultipleProtocolInterfaces.
#define HOSTFW_VA_LIST __builtin_ms_va_list
// The list type and its macros belong together: a System V va_list holds offsets into a register
// save area, while the Microsoft one is a plain pointer through the argument slots, so mixing the
// two would read the wrong places.
#define HOSTFW_VA_START(list, last) __builtin_ms_va_start(list, last)
#define HOSTFW_VA_END(list) __builtin_ms_va_end(list)
#else
// Other targets use the standard list. Both branches define the same three names, so
// readInterfacePairs and the two variadic services are written once.
#define HOSTFW_VA_LIST va_list
#define HOSTFW_VA_START(list, last) va_start(list, last)
#define HOSTFW_VA_END(list) va_end(list)
#endif

// A list without its NULL terminator would be read without end; no real caller installs this many.
constexpr size_t kMostInterfacePairs = 256;

// Nothing may unwind into the hosted image: a host-side exception becomes a fault and a status.
template <class Service>
EFI_STATUS shielded(const char *name, Service &&service) noexcept {
  // The function is noexcept, so an exception thrown while a handler below records the fault ends
  // the process instead of unwinding into the image.
  try {
    // Runs before shielded returns, which is why the lambdas may capture the caller's parameters
    // by reference. An error status that the service returns itself passes through with no fault
    // added here.
    return service();
  } catch (const std::exception &error) {
    // The text of the exception is an argument and not the format, so a percent sign in it is
    // printed as it stands.
    activeEnvironment().faults.add("%s: %s", name, error.what());
  } catch (...) {
    activeEnvironment().faults.add("%s: unknown exception", name);
  }
  // Reached only after an exception, whatever its type: the image sees one generic status, and the
  // reason is in the fault list.
  return EFI_OUT_OF_RESOURCES;
}

// ---- boot services ----

// RaiseTPL and RestoreTPL cost a few instructions when there is nothing to report or dispatch, as
// in a real DXE core. Their fast paths call nothing: an EFIAPI function that calls a host-ABI one
// must save the registers that only EFIAPI preserves, around every call. The checked paths are
// EFIAPI functions of their own, so they pay that only when they run.
__attribute__((noinline)) EFI_TPL EFIAPI raiseTplChecked(EFI_TPL newTpl) {
  // The return value is the previous level, an EFI_TPL and not a status, so this cannot go through
  // shielded as restoreTplChecked does.
  return activeEnvironment().events.raiseTpl(newTpl);
}

// A true from raiseUnchecked means that the level is already raised and the previous one is in
// `old`. With no live environment, or on false, the checked twin does the whole job and supplies
// the previous level.
EFI_TPL EFIAPI raiseTpl(EFI_TPL newTpl) {
  EFI_TPL old = 0;
  if (liveEnvironment != nullptr && liveEnvironment->events.raiseUnchecked(newTpl, &old)) return old;
  return raiseTplChecked(newTpl);
}

// RestoreTPL returns nothing, so the lambda yields EFI_SUCCESS just to fit shielded, and the
// status is dropped. An exception in here shows up only as a fault.
__attribute__((noinline)) void EFIAPI restoreTplChecked(EFI_TPL oldTpl) {
  shielded("RestoreTPL", [&] {
    activeEnvironment().events.restoreTpl(oldTpl);
    return EFI_SUCCESS;
  });
}

void EFIAPI restoreTpl(EFI_TPL oldTpl) {
  // The pointer is tested here because the fast path bypasses activeEnvironment(). A false from
  // restoreUnchecked must leave the work to the checked path, which starts again from the same
  // oldTpl.
  if (liveEnvironment != nullptr && liveEnvironment->events.restoreUnchecked(oldTpl)) return;
  restoreTplChecked(oldTpl);
}

// Unmodelled services keep their full parameter lists, unnamed because unused, so that the table
// slots are filled without casts and the compiler checks the signatures. They return before
// touching an output pointer and add no fault.
EFI_STATUS EFIAPI allocatePages(EFI_ALLOCATE_TYPE, EFI_MEMORY_TYPE, UINTN, EFI_PHYSICAL_ADDRESS *) {
  return EFI_UNSUPPORTED;
}
EFI_STATUS EFIAPI freePages(EFI_PHYSICAL_ADDRESS, UINTN) { return EFI_UNSUPPORTED; }
EFI_STATUS EFIAPI getMemoryMap(UINTN *, EFI_MEMORY_DESCRIPTOR *, UINTN *, UINTN *, UINT32 *) { return EFI_UNSUPPORTED; }

// The name is given twice: shielded puts it in the fault for an exception, and the pool receives
// it as an argument of its own. Size, type and buffer are left for the pool to judge.
EFI_STATUS EFIAPI allocatePool(EFI_MEMORY_TYPE type, UINTN size, void **buffer) {
  return shielded("AllocatePool",
                  [&] { return activeEnvironment().pool.allocate(type, size, buffer, "AllocatePool"); });
}

EFI_STATUS EFIAPI freePool(void *buffer) {
  return shielded("FreePool", [&] { return activeEnvironment().pool.free(buffer); });
}

EFI_STATUS EFIAPI createEvent(UINT32 type, EFI_TPL notifyTpl, EFI_EVENT_NOTIFY notifyFunction, void *notifyContext,
                              EFI_EVENT *event) {
  return shielded("CreateEvent", [&] {
    return activeEnvironment().events.createEvent(type, notifyTpl, notifyFunction, notifyContext, event);
  });
}

// The event stays as createEvent made it: an image that counts on a periodic tick has to cope with
// EFI_UNSUPPORTED here.
EFI_STATUS EFIAPI setTimer(EFI_EVENT, EFI_TIMER_DELAY, UINT64) { return EFI_UNSUPPORTED; }
EFI_STATUS EFIAPI waitForEvent(UINTN, EFI_EVENT *, UINTN *) { return EFI_UNSUPPORTED; }

EFI_STATUS EFIAPI signalEvent(EFI_EVENT event) {
  return shielded("SignalEvent", [&] { return activeEnvironment().events.signalEvent(event); });
}

EFI_STATUS EFIAPI closeEvent(EFI_EVENT event) {
  return shielded("CloseEvent", [&] { return activeEnvironment().events.closeEvent(event); });
}

EFI_STATUS EFIAPI checkEvent(EFI_EVENT) { return EFI_UNSUPPORTED; }

// The handle travels as a pointer because UEFI lets the caller pass a NULL handle in it and
// receive a new one. Arguments are not checked at this level; that is up to the protocol store.
EFI_STATUS EFIAPI installProtocolInterface(EFI_HANDLE *handle, EFI_GUID *protocol, EFI_INTERFACE_TYPE type,
                                           void *interface) {
  return shielded("InstallProtocolInterface", [&] {
    return activeEnvironment().protocols.installProtocolInterface(handle, protocol, type, interface);
  });
}

EFI_STATUS EFIAPI reinstallProtocolInterface(EFI_HANDLE handle, EFI_GUID *protocol, void *oldInterface,
                                             void *newInterface) {
  return shielded("ReinstallProtocolInterface", [&] {
    return activeEnvironment().protocols.reinstallProtocolInterface(handle, protocol, oldInterface, newInterface);
  });
}

EFI_STATUS EFIAPI uninstallProtocolInterface(EFI_HANDLE handle, EFI_GUID *protocol, void *interface) {
  return shielded("UninstallProtocolInterface", [&] {
    return activeEnvironment().protocols.uninstallProtocolInterface(handle, protocol, interface);
  });
}

EFI_STATUS EFIAPI handleProtocol(EFI_HANDLE handle, EFI_GUID *protocol, void **interface) {
  return shielded("HandleProtocol",
                  [&] { return activeEnvironment().protocols.handleProtocol(handle, protocol, interface); });
}

// By the UEFI contract the registration value handed back here is what the image later passes as
// searchKey to LocateHandle, or as registration to LocateProtocol.
EFI_STATUS EFIAPI registerProtocolNotify(EFI_GUID *protocol, EFI_EVENT event, void **registration) {
  return shielded("RegisterProtocolNotify",
                  [&] { return activeEnvironment().protocols.registerProtocolNotify(protocol, event, registration); });
}

// bufferSize counts bytes, whereas handleCount in locateHandleBuffer counts handles: on a 64-bit
// target three handles are 24 here and 3 there.
EFI_STATUS EFIAPI locateHandle(EFI_LOCATE_SEARCH_TYPE searchType, EFI_GUID *protocol, void *searchKey,
                               UINTN *bufferSize, EFI_HANDLE *buffer) {
  return shielded("LocateHandle", [&] {
    return activeEnvironment().protocols.locateHandle(searchType, protocol, searchKey, bufferSize, buffer);
  });
}

EFI_STATUS EFIAPI locateDevicePath(EFI_GUID *, EFI_DEVICE_PATH_PROTOCOL **, EFI_HANDLE *) { return EFI_UNSUPPORTED; }

EFI_STATUS EFIAPI installConfigurationTable(EFI_GUID *guid, void *table) {
  return shielded("InstallConfigurationTable", [&] { return activeEnvironment().configuration.install(guid, table); });
}

EFI_STATUS EFIAPI loadImage(BOOLEAN, EFI_HANDLE, EFI_DEVICE_PATH_PROTOCOL *, void *, UINTN, EFI_HANDLE *) {
  return EFI_UNSUPPORTED;
}
EFI_STATUS EFIAPI startImage(EFI_HANDLE, UINTN *, CHAR16 **) { return EFI_UNSUPPORTED; }
// On real firmware a successful Exit does not come back to the image that called it. Here control
// returns with EFI_UNSUPPORTED, so the code after the call runs.
EFI_STATUS EFIAPI exitImage(EFI_HANDLE, EFI_STATUS, UINTN, CHAR16 *) { return EFI_UNSUPPORTED; }
EFI_STATUS EFIAPI unloadImage(EFI_HANDLE) { return EFI_UNSUPPORTED; }
// The image stays in its boot-services phase. GetMemoryMap, the source of the map key that this
// call takes, is refused as well.
EFI_STATUS EFIAPI exitBootServices(EFI_HANDLE, UINTN) { return EFI_UNSUPPORTED; }

// Increments first and hands out the new value: from 5, the caller receives 6 and the environment
// keeps 6. A NULL pointer is refused before the counter moves.
EFI_STATUS EFIAPI getNextMonotonicCount(UINT64 *count) {
  if (count == nullptr) return EFI_INVALID_PARAMETER;
  *count = ++activeEnvironment().monotonicCount;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI stall(UINTN) { return EFI_SUCCESS; }  // host time need not pass
EFI_STATUS EFIAPI setWatchdogTimer(UINTN, UINT64, UINTN, CHAR16 *) { return EFI_UNSUPPORTED; }
EFI_STATUS EFIAPI connectController(EFI_HANDLE, EFI_HANDLE *, EFI_DEVICE_PATH_PROTOCOL *, BOOLEAN) {
  return EFI_UNSUPPORTED;
}
EFI_STATUS EFIAPI disconnectController(EFI_HANDLE, EFI_HANDLE, EFI_HANDLE) { return EFI_UNSUPPORTED; }

EFI_STATUS EFIAPI openProtocol(EFI_HANDLE handle, EFI_GUID *protocol, void **interface, EFI_HANDLE agent,
                               EFI_HANDLE controller, UINT32 attributes) {
  return shielded("OpenProtocol", [&] {
    return activeEnvironment().protocols.openProtocol(handle, protocol, interface, agent, controller, attributes);
  });
}

// OpenProtocol is modelled but its counterpart is not: an image that closes what it opened gets
// EFI_UNSUPPORTED, and nothing is undone.
EFI_STATUS EFIAPI closeProtocol(EFI_HANDLE, EFI_GUID *, EFI_HANDLE, EFI_HANDLE) { return EFI_UNSUPPORTED; }
EFI_STATUS EFIAPI openProtocolInformation(EFI_HANDLE, EFI_GUID *, EFI_OPEN_PROTOCOL_INFORMATION_ENTRY **, UINTN *) {
  return EFI_UNSUPPORTED;
}

EFI_STATUS EFIAPI protocolsPerHandle(EFI_HANDLE handle, EFI_GUID ***protocols, UINTN *count) {
  return shielded("ProtocolsPerHandle",
                  [&] { return activeEnvironment().protocols.protocolsPerHandle(handle, protocols, count); });
}

// The UEFI contract has the caller release the returned array with FreePool, so it has to come
// from the same pool that freePool serves. The same goes for the array of protocolsPerHandle.
EFI_STATUS EFIAPI locateHandleBuffer(EFI_LOCATE_SEARCH_TYPE searchType, EFI_GUID *protocol, void *searchKey,
                                     UINTN *handleCount, EFI_HANDLE **buffer) {
  return shielded("LocateHandleBuffer", [&] {
    return activeEnvironment().protocols.locateHandleBuffer(searchType, protocol, searchKey, handleCount, buffer);
  });
}

EFI_STATUS EFIAPI locateProtocol(EFI_GUID *protocol, void *registration, void **interface) {
  return shielded("LocateProtocol",
                  [&] { return activeEnvironment().protocols.locateProtocol(protocol, registration, interface); });
}

// Reads (GUID pointer, interface pointer) pairs up to the NULL GUID pointer; false when there is
// no terminator within kMostInterfacePairs pairs.
bool readInterfacePairs(HOSTFW_VA_LIST &arguments, std::vector<InterfacePair> &pairs) {
  // The terminator must be among the first 256 GUID pointers, so the longest list accepted has 255
  // pairs; with 256 pairs the loop ends before reading the pointer that follows them.
  for (size_t i = 0; i < kMostInterfacePairs; ++i) {
    auto *protocol = __builtin_va_arg(arguments, EFI_GUID *);
    // Tested before the interface is fetched, because the terminator is a single NULL with no
    // interface after it. Only the GUID pointer ends the list: (guidA, p, guidB, NULL, NULL) gives
    // two pairs, the second with a NULL interface.
    if (protocol == nullptr) return true;
    void *interface = __builtin_va_arg(arguments, void *);
    pairs.emplace_back(protocol, interface);
  }
  return false;
}

// Collects the complete list before the protocol store sees a pair, so a list without a terminator
// is refused with nothing installed.
EFI_STATUS EFIAPI installMultipleProtocolInterfaces(EFI_HANDLE *handle, ...) {
  std::vector<InterfacePair> pairs;
  HOSTFW_VA_LIST arguments;
  HOSTFW_VA_START(arguments, handle);
  const bool terminated = readInterfacePairs(arguments, pairs);
  // Ends the list ahead of the branch, so that both ways out of the function have done it.
  HOSTFW_VA_END(arguments);
  if (!terminated) {
    activeEnvironment().faults.add("InstallMultipleProtocolInterfaces: no NULL terminator among %zu pairs",
                                   kMostInterfacePairs);
    return EFI_INVALID_PARAMETER;
  }
  // The pairs go over in one call, which leaves the store to treat them as a unit.
  return shielded("InstallMultipleProtocolInterfaces",
                  [&] { return activeEnvironment().protocols.installMultipleProtocolInterfaces(handle, pairs); });
}

// Same path as the install variant, except that the handle comes by value: an uninstall has no new
// handle to give back.
EFI_STATUS EFIAPI uninstallMultipleProtocolInterfaces(EFI_HANDLE handle, ...) {
  std::vector<InterfacePair> pairs;
  HOSTFW_VA_LIST arguments;
  HOSTFW_VA_START(arguments, handle);
  const bool terminated = readInterfacePairs(arguments, pairs);
  HOSTFW_VA_END(arguments);
  if (!terminated) {
    activeEnvironment().faults.add("UninstallMultipleProtocolInterfaces: no NULL terminator among %zu pairs",
                                   kMostInterfacePairs);
    return EFI_INVALID_PARAMETER;
  }
  return shielded("UninstallMultipleProtocolInterfaces",
                  [&] { return activeEnvironment().protocols.uninstallMultipleProtocolInterfaces(handle, pairs); });
}

// The result is stored only after the bytes have been read, so crc may point into data itself, as
// with a UEFI table header. The caller must then have zeroed that field first.
EFI_STATUS EFIAPI calculateCrc32(void *data, UINTN size, UINT32 *crc) {
  if (data == nullptr || size == 0 || crc == nullptr) return EFI_INVALID_PARAMETER;
  *crc = crc32(data, size);
  return EFI_SUCCESS;
}

// CopyMem allows overlapping buffers, hence memmove and not memcpy. The length test keeps a NULL
// pointer with length 0 away from the C library, where it would be undefined.
void EFIAPI copyMem(void *destination, void *source, UINTN length) {
  if (length != 0) std::memmove(destination, source, length);
}

// SetMem takes the size before the value, the reverse of memset; swapping them would still
// compile.
void EFIAPI setMem(void *buffer, UINTN size, UINT8 value) {
  if (size != 0) std::memset(buffer, value, size);
}

EFI_STATUS EFIAPI createEventEx(UINT32 type, EFI_TPL notifyTpl, EFI_EVENT_NOTIFY notifyFunction,
                                const void *notifyContext, const EFI_GUID *eventGroup, EFI_EVENT *event) {
  if (eventGroup != nullptr) return EFI_UNSUPPORTED;  // event groups are not modelled
  // Without a group this is CreateEvent under another name. The cast drops const only because
  // createEvent takes the context as a plain pointer.
  return shielded("CreateEventEx", [&] {
    return activeEnvironment().events.createEvent(type, notifyTpl, notifyFunction, const_cast<void *>(notifyContext),
                                                  event);
  });
}

// ---- runtime services ----

EFI_STATUS EFIAPI getTime(EFI_TIME *, EFI_TIME_CAPABILITIES *) { return EFI_UNSUPPORTED; }
EFI_STATUS EFIAPI setTime(EFI_TIME *) { return EFI_UNSUPPORTED; }
EFI_STATUS EFIAPI getWakeupTime(BOOLEAN *, BOOLEAN *, EFI_TIME *) { return EFI_UNSUPPORTED; }
EFI_STATUS EFIAPI setWakeupTime(BOOLEAN, EFI_TIME *) { return EFI_UNSUPPORTED; }
// This and ConvertPointer make up the switch to virtual addresses. Both are refused, so a runtime
// driver goes on with the addresses it has.
EFI_STATUS EFIAPI setVirtualAddressMap(UINTN, UINTN, UINT32, void *) { return EFI_UNSUPPORTED; }
EFI_STATUS EFIAPI convertPointer(UINTN, void **) { return EFI_UNSUPPORTED; }

EFI_STATUS EFIAPI getVariable(CHAR16 *name, EFI_GUID *guid, UINT32 *attributes, UINTN *dataSize, void *data) {
  return shielded("GetVariable",
                  [&] { return activeEnvironment().variables.getVariable(name, guid, attributes, dataSize, data); });
}

// nameSize is in bytes and includes the terminator, as UEFI defines it: "Boot" needs 10. The
// caller walks the store by passing back the previous name and GUID, so both are input as well as
// output.
EFI_STATUS EFIAPI getNextVariableName(UINTN *nameSize, CHAR16 *name, EFI_GUID *guid) {
  return shielded("GetNextVariableName",
                  [&] { return activeEnvironment().variables.getNextVariableName(nameSize, name, guid); });
}

// UEFI deletes a variable through a write of size 0, so a zero dataSize is not turned away here.
EFI_STATUS EFIAPI setVariable(CHAR16 *name, EFI_GUID *guid, UINT32 attributes, UINTN dataSize, void *data) {
  return shielded("SetVariable",
                  [&] { return activeEnvironment().variables.setVariable(name, guid, attributes, dataSize, data); });
}

EFI_STATUS EFIAPI getNextHighMonotonicCount(UINT32 *) { return EFI_UNSUPPORTED; }

// On real firmware this does not return. The status is printed with its high error bit:
// EFI_ABORTED on a 64-bit target reads 0x8000000000000015.
void EFIAPI resetSystem(EFI_RESET_TYPE type, EFI_STATUS status, UINTN, void *) {
  // A driver under test has no business resetting the machine; the test carries on and fails.
  activeEnvironment().faults.add("ResetSystem(%d, 0x%zx) called", int(type), size_t(status));
}

EFI_STATUS EFIAPI updateCapsule(void **, UINTN, EFI_PHYSICAL_ADDRESS) { return EFI_UNSUPPORTED; }
EFI_STATUS EFIAPI queryCapsuleCapabilities(void **, UINTN, UINT64 *, EFI_RESET_TYPE *) { return EFI_UNSUPPORTED; }

EFI_STATUS EFIAPI queryVariableInfo(UINT32 attributes, UINT64 *maximumStorage, UINT64 *remainingStorage,
                                    UINT64 *maximumVariable) {
  return shielded("QueryVariableInfo", [&] {
    return activeEnvironment().variables.queryVariableInfo(attributes, maximumStorage, remainingStorage,
                                                           maximumVariable);
  });
}

// Has static storage, so the pointer placed in the system table stays valid for as long as the
// process runs.
constexpr char16_t kFirmwareVendor[] = u"hostfw";

}  // namespace

// Fills the three tables in place. The services find their state through the live environment and
// not through the table they were called from, so building the tables does not by itself connect
// them to this environment.
void buildServiceTables(Environment &environment) {
  // Designated initializers must follow the declaration order of the struct, and a slot left out
  // becomes NULL without an error, so a service added to the struct needs its line here.
  environment.bootServices = EFI_BOOT_SERVICES{
      .Hdr = {EFI_BOOT_SERVICES_SIGNATURE, EFI_2_70_SYSTEM_TABLE_REVISION, sizeof(EFI_BOOT_SERVICES), 0, 0},
      .RaiseTPL = raiseTpl,
      .RestoreTPL = restoreTpl,
      .AllocatePages = allocatePages,
      .FreePages = freePages,
      .GetMemoryMap = getMemoryMap,
      .AllocatePool = allocatePool,
      .FreePool = freePool,
      .CreateEvent = createEvent,
      .SetTimer = setTimer,
      .WaitForEvent = waitForEvent,
      .SignalEvent = signalEvent,
      .CloseEvent = closeEvent,
      .CheckEvent = checkEvent,
      .InstallProtocolInterface = installProtocolInterface,
      .ReinstallProtocolInterface = reinstallProtocolInterface,
      .UninstallProtocolInterface = uninstallProtocolInterface,
      .HandleProtocol = handleProtocol,
      .Reserved = nullptr,
      .RegisterProtocolNotify = registerProtocolNotify,
      .LocateHandle = locateHandle,
      .LocateDevicePath = locateDevicePath,
      .InstallConfigurationTable = installConfigurationTable,
      .LoadImage = loadImage,
      .StartImage = startImage,
      .Exit = exitImage,
      .UnloadImage = unloadImage,
      .ExitBootServices = exitBootServices,
      .GetNextMonotonicCount = getNextMonotonicCount,
      .Stall = stall,
      .SetWatchdogTimer = setWatchdogTimer,
      .ConnectController = connectController,
      .DisconnectController = disconnectController,
      .OpenProtocol = openProtocol,
      .CloseProtocol = closeProtocol,
      .OpenProtocolInformation = openProtocolInformation,
      .ProtocolsPerHandle = protocolsPerHandle,
      .LocateHandleBuffer = locateHandleBuffer,
      .LocateProtocol = locateProtocol,
      .InstallMultipleProtocolInterfaces = installMultipleProtocolInterfaces,
      .UninstallMultipleProtocolInterfaces = uninstallMultipleProtocolInterfaces,
      .CalculateCrc32 = calculateCrc32,
      .CopyMem = copyMem,
      .SetMem = setMem,
      .CreateEventEx = createEventEx,
  };
  // Comes after the last slot is set: a UEFI header CRC covers the whole table, taken with its own
  // field at 0, as initialized above. Changing a slot later makes the CRC stale.
  sealTableHeader(environment.bootServices);

  environment.runtimeServices = EFI_RUNTIME_SERVICES{
      .Hdr = {EFI_RUNTIME_SERVICES_SIGNATURE, EFI_2_70_SYSTEM_TABLE_REVISION, sizeof(EFI_RUNTIME_SERVICES), 0, 0},
      .GetTime = getTime,
      .SetTime = setTime,
      .GetWakeupTime = getWakeupTime,
      .SetWakeupTime = setWakeupTime,
      .SetVirtualAddressMap = setVirtualAddressMap,
      .ConvertPointer = convertPointer,
      .GetVariable = getVariable,
      .GetNextVariableName = getNextVariableName,
      .SetVariable = setVariable,
      .GetNextHighMonotonicCount = getNextHighMonotonicCount,
      .ResetSystem = resetSystem,
      .UpdateCapsule = updateCapsule,
      .QueryCapsuleCapabilities = queryCapsuleCapabilities,
      .QueryVariableInfo = queryVariableInfo,
  };
  sealTableHeader(environment.runtimeServices);

  EFI_SYSTEM_TABLE &system = environment.systemTable;
  // Unlike the two tables above, this one is set field by field, so members not assigned here keep
  // the values they had.
  system.Hdr = {EFI_SYSTEM_TABLE_SIGNATURE, EFI_2_70_SYSTEM_TABLE_REVISION, sizeof(EFI_SYSTEM_TABLE), 0, 0};
  // The cast is needed because the UEFI field is not const; the string must still not be written
  // to.
  system.FirmwareVendor = const_cast<CHAR16 *>(kFirmwareVendor);
  system.FirmwareRevision = 0x00010000;
  // No consoles: ConIn, ConOut and StdErr stay NULL.
  system.RuntimeServices = &environment.runtimeServices;
  // Both pointers lead to tables held by the environment, so it must outlive the image's use of
  // them and stay at the same address.
  system.BootServices = &environment.bootServices;
  sealTableHeader(system);
}

}  // namespace hostfw::detail
