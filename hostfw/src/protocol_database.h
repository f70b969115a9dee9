// Handles and the protocol interfaces installed on them, protocol-notify registrations, and the
// lookups. Changes run under a lock at TPL_NOTIFY as in the DXE core, so a notification signalled
// by an install runs when the service drops back to its caller's TPL, after the whole change.
#pragma once

#include <cstdint>
#include <list>
#include <memory>
#include <span>
#include <unordered_set>
#include <utility>
#include <vector>

#include <uefi/uefi.h>

#include "events.h"
#include "fault_log.h"
#include "pool.h"

namespace hostfw::detail {

using InterfacePair = std::pair<const EFI_GUID *, void *>;

class ProtocolDatabase {
 public:
  ProtocolDatabase(EventSystem &events, Pool &pool, FaultLog &faults);

  // The services. `counted` calls take part in failInstall's count.
  EFI_STATUS installProtocolInterface(EFI_HANDLE *handle, const EFI_GUID *protocol, EFI_INTERFACE_TYPE type,
                                      void *interface, bool counted = true);
  EFI_STATUS installMultipleProtocolInterfaces(EFI_HANDLE *handle, std::span<const InterfacePair> pairs);
  EFI_STATUS uninstallMultipleProtocolInterfaces(EFI_HANDLE handle, std::span<const InterfacePair> pairs);
  EFI_STATUS reinstallProtocolInterface(EFI_HANDLE handle, const EFI_GUID *protocol, void *oldInterface,
                                        void *newInterface);
  EFI_STATUS uninstallProtocolInterface(EFI_HANDLE handle, const EFI_GUID *protocol, void *interface);
  EFI_STATUS handleProtocol(EFI_HANDLE handle, const EFI_GUID *protocol, void **interface);
  EFI_STATUS openProtocol(EFI_HANDLE handle, const EFI_GUID *protocol, void **interface, EFI_HANDLE agent,
                          EFI_HANDLE controller, UINT32 attributes);
  EFI_STATUS registerProtocolNotify(const EFI_GUID *protocol, EFI_EVENT event, void **registration);
  EFI_STATUS locateProtocol(const EFI_GUID *protocol, void *registration, void **interface);
  EFI_STATUS locateHandle(EFI_LOCATE_SEARCH_TYPE searchType, const EFI_GUID *protocol, void *searchKey,
                          UINTN *bufferSize, EFI_HANDLE *buffer);
  EFI_STATUS locateHandleBuffer(EFI_LOCATE_SEARCH_TYPE searchType, const EFI_GUID *protocol, void *searchKey,
                                UINTN *handleCount, EFI_HANDLE **buffer);
  EFI_STATUS protocolsPerHandle(EFI_HANDLE handle, EFI_GUID ***protocols, UINTN *count);

  // A handle that stays valid with no protocol on it (an image handle without a loaded image).
  EFI_HANDLE createPinnedHandle();
  bool isHandle(EFI_HANDLE handle) const { return liveSet_.count(static_cast<Handle *>(handle)) != 0; }
  std::vector<EFI_HANDLE> handlesWith(const EFI_GUID &protocol) const;
  std::vector<EFI_GUID> protocolsOn(EFI_HANDLE handle) const;
  size_t notifyCount() const { return registrations_.size(); }
  // Called when an event is closed: its registrations go with it.
  void eventClosed(EFI_EVENT event);

  void failInstall(size_t nth, EFI_STATUS status);
  void clearInjection();

 private:
  struct Interface {
    const EFI_GUID *protocol;  // interned, stable for the database's life
    void *interface;
    uint64_t sequence;  // when it was installed or last reinstalled
  };
  struct Handle {
    std::vector<Interface> interfaces;
    bool pinned = false;
  };
  struct Registration {
    const EFI_GUID *protocol;
    EFI_EVENT event;
    uint64_t seen;  // the last sequence handed out through this registration
  };

  const EFI_GUID *intern(const EFI_GUID &guid);
  Handle *findHandle(EFI_HANDLE handle) const;
  Registration *findRegistration(void *registration) const;
  Interface *findInterface(Handle *handle, const EFI_GUID &protocol) const;
  Handle *newHandle();
  void dropIfEmpty(Handle *handle);
  void notify(const EFI_GUID *protocol);
  bool injectFailure(EFI_STATUS *status);
  // The next interface of the registration's protocol installed or reinstalled since the
  // registration last handed one out; the registration advances when `advance`.
  std::pair<Handle *, Interface *> nextNew(Registration &registration, bool advance);
  std::vector<Handle *> search(EFI_LOCATE_SEARCH_TYPE searchType, const EFI_GUID *protocol, void *searchKey,
                               bool advance, EFI_STATUS *status);

  EventSystem &events_;
  Pool &pool_;
  FaultLog &faults_;
  std::list<EFI_GUID> guids_;
  std::vector<Handle *> live_;  // in creation order
  std::unordered_set<Handle *> liveSet_;
  std::vector<std::unique_ptr<Handle>> allHandles_;  // never freed before the database: addresses stay unique
  std::vector<Registration *> registrations_;
  std::vector<std::unique_ptr<Registration>> allRegistrations_;
  uint64_t sequence_ = 0;
  size_t installCountdown_ = 0;
  EFI_STATUS installStatus_ = EFI_SUCCESS;
};

}  // namespace hostfw::detail
