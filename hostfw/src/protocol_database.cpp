/*
 * Keeps handles as heap objects, each with a list of interfaces, and answers installs, removals
 * and lookups on them. A service first validates its arguments, then takes DatabaseLock, edits the
 * list and signals the events registered for that GUID. GUIDs are interned, so registrations and
 * interfaces can be matched by pointer. A single counter, sequence_, stamps each install and
 * reinstall; locateProtocol() orders by it and a registration uses it to remember how far it has
 * read. Handles and registrations that go out of use leave the live lists but keep their memory,
 * so old pointers are recognised as stale.
 */
#include "protocol_database.h"

#include <algorithm>
#include <cstring>

#include <hostfw/guid_text.h>

namespace hostfw::detail {
namespace {

// The DXE core's protocol lock: the database changes at TPL_NOTIFY, and notifications signalled
// meanwhile run when the caller's TPL is restored.
class DatabaseLock {
 public:
  // Services construct the lock after their checks, so a rejected call leaves the TPL alone. The
  // destructor restores the saved TPL on return, after the result has been stored.
  explicit DatabaseLock(EventSystem &events) : events_(events), previous_(events.enter(TPL_NOTIFY)) {}
  ~DatabaseLock() { events_.leave(previous_); }
  DatabaseLock(const DatabaseLock &) = delete;
  DatabaseLock &operator=(const DatabaseLock &) = delete;

 private:
  EventSystem &events_;
  EFI_TPL previous_;
};

}  // namespace

ProtocolDatabase::ProtocolDatabase(EventSystem &events, Pool &pool, FaultLog &faults)
    : events_(events), pool_(pool), faults_(faults) {}

// The list never moves its elements as it grows, so the returned pointer stays good. Two equal
// GUIDs give the same pointer, which notify() and nextNew() rely on.
const EFI_GUID *ProtocolDatabase::intern(const EFI_GUID &guid) {
  for (const EFI_GUID &known : guids_)
    if (sameGuid(known, guid)) return &known;
  return &guids_.emplace_back(guid);
}

// Looks the pointer up without dereferencing it, so null, a dropped handle or an arbitrary value
// simply gives nullptr.
ProtocolDatabase::Handle *ProtocolDatabase::findHandle(EFI_HANDLE handle) const {
  auto *candidate = static_cast<Handle *>(handle);
  return liveSet_.count(candidate) != 0 ? candidate : nullptr;
}

// Compares addresses only, as findHandle() does. A registration whose event was closed is no
// longer in the list and gives nullptr.
ProtocolDatabase::Registration *ProtocolDatabase::findRegistration(void *registration) const {
  auto it = std::find(registrations_.begin(), registrations_.end(), static_cast<Registration *>(registration));
  return it != registrations_.end() ? *it : nullptr;
}

// The installs refuse a GUID already on the handle, so the first match is the only one. The
// pointer leads into the handle's vector and goes stale once an interface is added or removed.
ProtocolDatabase::Interface *ProtocolDatabase::findInterface(Handle *handle, const EFI_GUID &protocol) const {
  for (Interface &entry : handle->interfaces)
    if (sameGuid(*entry.protocol, protocol)) return &entry;
  return nullptr;
}

// The new handle has no interfaces yet; callers add one at once or pin it, because dropIfEmpty()
// looks only at handles losing an interface.
ProtocolDatabase::Handle *ProtocolDatabase::newHandle() {
  Handle *handle = allHandles_.emplace_back(std::make_unique<Handle>()).get();
  live_.push_back(handle);
  liveSet_.insert(handle);
  return handle;
}

EFI_HANDLE ProtocolDatabase::createPinnedHandle() {
  Handle *handle = newHandle();
  handle->pinned = true;
  return handle;
}

// Ends the life of a handle whose last interface is gone, unless it is pinned. Only the two live
// indexes forget it; allHandles_ keeps the object, so a later handle cannot take its address and
// revive an old EFI_HANDLE. The handle must still be live.
void ProtocolDatabase::dropIfEmpty(Handle *handle) {
  if (!handle->interfaces.empty() || handle->pinned) return;
  live_.erase(std::find(live_.begin(), live_.end(), handle));
  liveSet_.erase(handle);
}

// Expects an interned pointer, since registrations are matched by address rather than by GUID
// content.
void ProtocolDatabase::notify(const EFI_GUID *protocol) {
  // A notification function may register or close while another is signalled: walk a copy.
  std::vector<EFI_EVENT> events;
  for (Registration *registration : registrations_)
    if (registration->protocol == protocol) events.push_back(registration->event);
  for (EFI_EVENT event : events) events_.signalEvent(event);
}

// Zero means off. With failInstall(2, status) the first counted call takes the countdown from 2 to
// 1 and passes, the second takes it to 0 and fails with that status, and later ones pass.
bool ProtocolDatabase::injectFailure(EFI_STATUS *status) {
  if (installCountdown_ == 0 || --installCountdown_ != 0) return false;
  *status = installStatus_;
  return true;
}

void ProtocolDatabase::failInstall(size_t nth, EFI_STATUS status) {
  installCountdown_ = nth;
  installStatus_ = status;
}

void ProtocolDatabase::clearInjection() {
  installCountdown_ = 0;
  installStatus_ = EFI_SUCCESS;
}

EFI_STATUS ProtocolDatabase::installProtocolInterface(EFI_HANDLE *handle, const EFI_GUID *protocol,
                                                      EFI_INTERFACE_TYPE type, void *interface, bool counted) {
  if (events_.current() > TPL_NOTIFY)
    faults_.add("InstallProtocolInterface at TPL %zu, above TPL_NOTIFY", size_t(events_.current()));
  if (handle == nullptr || protocol == nullptr || type != EFI_NATIVE_INTERFACE) return EFI_INVALID_PARAMETER;
  // Uncounted calls skip the countdown altogether. A counted call with an unknown handle still
  // uses up one count, as the handle is looked up afterwards.
  if (EFI_STATUS status; counted && injectFailure(&status)) return status;
  Handle *target = nullptr;
  if (*handle != nullptr) {
    target = findHandle(*handle);
    if (target == nullptr || findInterface(target, *protocol) != nullptr) return EFI_INVALID_PARAMETER;
  }
  DatabaseLock lock(events_);
  // A null *handle asks for a new handle. It is created only once nothing can be refused any more,
  // so a failed call leaves no empty handle behind.
  if (target == nullptr) {
    target = newHandle();
    *handle = target;
  }
  const EFI_GUID *interned = intern(*protocol);
  // The interface goes in before the signal, so a notification function finds it. The first stamp
  // is 1, above the 0 that a registration made on an empty database starts from.
  target->interfaces.push_back(Interface{interned, interface, ++sequence_});
  notify(interned);
  return EFI_SUCCESS;
}

EFI_STATUS ProtocolDatabase::installMultipleProtocolInterfaces(EFI_HANDLE *handle,
                                                               std::span<const InterfacePair> pairs) {
  if (events_.current() > TPL_NOTIFY)
    faults_.add("InstallMultipleProtocolInterfaces at TPL %zu, above TPL_NOTIFY", size_t(events_.current()));
  if (handle == nullptr) return EFI_INVALID_PARAMETER;
  // The whole call counts as one attempt, however many pairs it carries.
  if (EFI_STATUS status; injectFailure(&status)) return status;
  Handle *target = nullptr;
  if (*handle != nullptr && (target = findHandle(*handle)) == nullptr) return EFI_INVALID_PARAMETER;
  // All or nothing: every GUID is checked before the first is installed.
  for (size_t i = 0; i < pairs.size(); ++i) {
    if (target != nullptr && findInterface(target, *pairs[i].first) != nullptr) return EFI_INVALID_PARAMETER;
    // Catches a GUID listed twice in the same call, which the handle lookup above cannot see
    // because neither is installed yet.
    for (size_t j = 0; j < i; ++j)
      if (sameGuid(*pairs[j].first, *pairs[i].first)) return EFI_INVALID_PARAMETER;
  }
  // With no pairs the call succeeds without creating a handle, and a null *handle stays null.
  if (pairs.empty()) return EFI_SUCCESS;
  DatabaseLock lock(events_);
  if (target == nullptr) {
    target = newHandle();
    *handle = target;
  }
  for (const auto &[protocol, interface] : pairs) {
    const EFI_GUID *interned = intern(*protocol);
    // Each pair gets its own stamp, so the order of the pairs is also the order in which lookups
    // by sequence return them.
    target->interfaces.push_back(Interface{interned, interface, ++sequence_});
    notify(interned);
  }
  return EFI_SUCCESS;
}

EFI_STATUS ProtocolDatabase::uninstallMultipleProtocolInterfaces(EFI_HANDLE handle,
                                                                 std::span<const InterfacePair> pairs) {
  Handle *target = findHandle(handle);
  if (target == nullptr) return EFI_INVALID_PARAMETER;
  // Both the GUID and the interface pointer must match, and all pairs are compared before the
  // first removal.
  for (const auto &[protocol, interface] : pairs) {
    const Interface *entry = findInterface(target, *protocol);
    if (entry == nullptr || entry->interface != interface) return EFI_INVALID_PARAMETER;
  }
  DatabaseLock lock(events_);
  for (const InterfacePair &pair : pairs) {
    auto &list = target->interfaces;
    list.erase(std::find_if(list.begin(), list.end(),
                            [&](const Interface &entry) { return sameGuid(*entry.protocol, *pair.first); }));
  }
  // Runs after the last removal, as the handle must stay live while its list is still being
  // edited.
  dropIfEmpty(target);
  return EFI_SUCCESS;
}

// Swaps the pointer in place, so the entry keeps its position on the handle but gets a new stamp.
// Registrations for the GUID therefore see it as new again, even when the old and new pointers are
// equal.
EFI_STATUS ProtocolDatabase::reinstallProtocolInterface(EFI_HANDLE handle, const EFI_GUID *protocol, void *oldInterface,
                                                        void *newInterface) {
  Handle *target = findHandle(handle);
  if (target == nullptr || protocol == nullptr) return EFI_INVALID_PARAMETER;
  Interface *entry = findInterface(target, *protocol);
  if (entry == nullptr || entry->interface != oldInterface) return EFI_NOT_FOUND;
  DatabaseLock lock(events_);
  entry->interface = newInterface;
  entry->sequence = ++sequence_;
  notify(entry->protocol);
  return EFI_SUCCESS;
}

// The caller must name the interface pointer actually installed; a mismatch gives EFI_NOT_FOUND,
// as an absent protocol does. No registration is signalled on removal.
EFI_STATUS ProtocolDatabase::uninstallProtocolInterface(EFI_HANDLE handle, const EFI_GUID *protocol, void *interface) {
  Handle *target = findHandle(handle);
  if (target == nullptr || protocol == nullptr) return EFI_INVALID_PARAMETER;
  const Interface *entry = findInterface(target, *protocol);
  if (entry == nullptr || entry->interface != interface) return EFI_NOT_FOUND;
  DatabaseLock lock(events_);
  // Turns the entry's address back into an index, because erase takes an iterator. The entry
  // pointer is stale afterwards.
  target->interfaces.erase(target->interfaces.begin() + (entry - target->interfaces.data()));
  dropIfEmpty(target);
  return EFI_SUCCESS;
}

// The output is cleared before the handle is looked up, so an unknown handle or a missing protocol
// leaves null in it.
EFI_STATUS ProtocolDatabase::handleProtocol(EFI_HANDLE handle, const EFI_GUID *protocol, void **interface) {
  if (protocol == nullptr || interface == nullptr) return EFI_INVALID_PARAMETER;
  *interface = nullptr;
  Handle *target = findHandle(handle);
  if (target == nullptr) return EFI_INVALID_PARAMETER;
  const Interface *entry = findInterface(target, *protocol);
  if (entry == nullptr) return EFI_UNSUPPORTED;
  *interface = entry->interface;
  return EFI_SUCCESS;
}

EFI_STATUS ProtocolDatabase::openProtocol(EFI_HANDLE handle, const EFI_GUID *protocol, void **interface,
                                          EFI_HANDLE agent, EFI_HANDLE controller, UINT32 attributes) {
  // A test open only asks whether the protocol is there: it accepts a null interface pointer and
  // does not write through one that is given.
  const bool test = attributes == EFI_OPEN_PROTOCOL_TEST_PROTOCOL;
  if (protocol == nullptr || (interface == nullptr && !test)) return EFI_INVALID_PARAMETER;
  Handle *target = findHandle(handle);
  if (target == nullptr) return EFI_INVALID_PARAMETER;
  // Driver-model opens (by driver, by child, exclusive) are not modelled.
  if (attributes != EFI_OPEN_PROTOCOL_GET_PROTOCOL && attributes != EFI_OPEN_PROTOCOL_BY_HANDLE_PROTOCOL && !test)
    return EFI_UNSUPPORTED;
  const Interface *entry = findInterface(target, *protocol);
  // A get for a protocol that is absent stores null and returns EFI_UNSUPPORTED. No record of the
  // open is kept, whatever the result.
  if (interface != nullptr && !test) *interface = entry != nullptr ? entry->interface : nullptr;
  return entry != nullptr ? EFI_SUCCESS : EFI_UNSUPPORTED;
}

// The GUID is interned even if nobody has installed it yet, so a later install yields the same
// pointer. Starting from the current sequence_ means interfaces already present are not handed
// out: registered at 5, the first one reported has stamp 6 or higher.
EFI_STATUS ProtocolDatabase::registerProtocolNotify(const EFI_GUID *protocol, EFI_EVENT event, void **registration) {
  if (protocol == nullptr || registration == nullptr || !events_.isEvent(event)) return EFI_INVALID_PARAMETER;
  Registration *created =
      allRegistrations_.emplace_back(std::make_unique<Registration>(Registration{intern(*protocol), event, sequence_}))
          .get();
  registrations_.push_back(created);
  *registration = created;
  return EFI_SUCCESS;
}

// Takes the registrations off the active list, while allRegistrations_ keeps the objects. A key
// the caller still holds thus cannot match a newer registration by address.
void ProtocolDatabase::eventClosed(EFI_EVENT event) {
  registrations_.erase(std::remove_if(registrations_.begin(), registrations_.end(),
                                      [&](const Registration *registration) { return registration->event == event; }),
                       registrations_.end());
}

// Picks the lowest stamp above `seen`, across all live handles. With seen at 4 and matching
// entries at 7 and 5, it returns 5; if advancing, seen becomes 5 and the next call returns 7. With
// nothing new, both pointers are null and seen is unchanged.
std::pair<ProtocolDatabase::Handle *, ProtocolDatabase::Interface *> ProtocolDatabase::nextNew(
    Registration &registration, bool advance) {
  std::pair<Handle *, Interface *> next{nullptr, nullptr};
  for (Handle *handle : live_)
    for (Interface &entry : handle->interfaces)
      if (entry.protocol == registration.protocol && entry.sequence > registration.seen &&
          (next.second == nullptr || entry.sequence < next.second->sequence))
        next = {handle, &entry};
  if (advance && next.second != nullptr) registration.seen = next.second->sequence;
  return next;
}

EFI_STATUS ProtocolDatabase::locateProtocol(const EFI_GUID *protocol, void *registration, void **interface) {
  if (interface == nullptr) return EFI_INVALID_PARAMETER;
  *interface = nullptr;
  // With a registration, the GUID argument is ignored and may be null. Each successful call
  // consumes one interface, so repeated calls walk through the new ones until EFI_NOT_FOUND.
  if (registration != nullptr) {
    Registration *known = findRegistration(registration);
    if (known == nullptr) {
      faults_.add(
          "LocateProtocol with a registration that RegisterProtocolNotify did not return (or whose event is closed)");
      return EFI_INVALID_PARAMETER;
    }
    Interface *entry = nextNew(*known, true).second;
    if (entry == nullptr) return EFI_NOT_FOUND;
    *interface = entry->interface;
    return EFI_SUCCESS;
  }
  if (protocol == nullptr) return EFI_INVALID_PARAMETER;
  // The first in the order of installation; a reinstall moves an interface last, as in the DXE core.
  const Interface *first = nullptr;
  // Handle order does not decide. If A has stamp 1 and B stamp 2, A is returned; after A is
  // reinstalled with stamp 3, B is.
  for (Handle *handle : live_)
    if (const Interface *entry = findInterface(handle, *protocol);
        entry != nullptr && (first == nullptr || entry->sequence < first->sequence))
      first = entry;
  if (first == nullptr) return EFI_NOT_FOUND;
  *interface = first->interface;
  return EFI_SUCCESS;
}

// Shared by both handle lookups. The result is in creation order, except that a notify search
// yields at most one handle. An empty result becomes EFI_NOT_FOUND, so on EFI_SUCCESS the callers
// can count on at least one handle. `advance` matters only to the notify search.
std::vector<ProtocolDatabase::Handle *> ProtocolDatabase::search(EFI_LOCATE_SEARCH_TYPE searchType,
                                                                 const EFI_GUID *protocol, void *searchKey,
                                                                 bool advance, EFI_STATUS *status) {
  std::vector<Handle *> found;
  *status = EFI_SUCCESS;
  switch (searchType) {
    case AllHandles:
      // A pinned handle without interfaces is live but is left out here.
      for (Handle *handle : live_)
        if (!handle->interfaces.empty()) found.push_back(handle);
      break;
    case ByProtocol:
      if (protocol == nullptr) {
        *status = EFI_INVALID_PARAMETER;
        break;
      }
      for (Handle *handle : live_)
        if (findInterface(handle, *protocol) != nullptr) found.push_back(handle);
      break;
    case ByRegisterNotify: {
      Registration *known = findRegistration(searchKey);
      if (known == nullptr) {
        *status = EFI_INVALID_PARAMETER;
        break;
      }
      if (Handle *handle = nextNew(*known, advance).first; handle != nullptr) found.push_back(handle);
      break;
    }
    default:
      *status = EFI_INVALID_PARAMETER;
  }
  if (*status == EFI_SUCCESS && found.empty()) *status = EFI_NOT_FOUND;
  return found;
}

EFI_STATUS ProtocolDatabase::locateHandle(EFI_LOCATE_SEARCH_TYPE searchType, const EFI_GUID *protocol, void *searchKey,
                                          UINTN *bufferSize, EFI_HANDLE *buffer) {
  // A null buffer is allowed only with size 0, the usual way to ask for the needed size.
  if (bufferSize == nullptr || (*bufferSize != 0 && buffer == nullptr)) return EFI_INVALID_PARAMETER;
  EFI_STATUS status;
  // Looks without advancing, so a caller told that the buffer is too small finds the same handle
  // when it retries.
  std::vector<Handle *> found = search(searchType, protocol, searchKey, false, &status);
  if (status != EFI_SUCCESS) return status;
  const UINTN needed = found.size() * sizeof(EFI_HANDLE);
  // Three handles with 8-byte pointers need 24 bytes. Since at least one was found, size 0 always
  // ends here and a null buffer never reaches the copy.
  if (*bufferSize < needed) {
    *bufferSize = needed;
    return EFI_BUFFER_TOO_SMALL;
  }
  // The handle is now certain to be delivered, so the registration moves past it.
  if (searchType == ByRegisterNotify) search(searchType, protocol, searchKey, true, &status);
  std::copy(found.begin(), found.end(), buffer);
  *bufferSize = needed;
  return EFI_SUCCESS;
}

EFI_STATUS ProtocolDatabase::locateHandleBuffer(EFI_LOCATE_SEARCH_TYPE searchType, const EFI_GUID *protocol,
                                                void *searchKey, UINTN *handleCount, EFI_HANDLE **buffer) {
  if (handleCount == nullptr || buffer == nullptr) return EFI_INVALID_PARAMETER;
  *handleCount = 0;
  *buffer = nullptr;
  EFI_STATUS status;
  std::vector<Handle *> found = search(searchType, protocol, searchKey, false, &status);
  if (status != EFI_SUCCESS) return status;
  void *memory = nullptr;
  // The array comes from the pool, and the caller gives it back with FreePool. Allocating before
  // the registration advances means a failed allocation does not lose the new handle.
  status = pool_.allocate(EfiBootServicesData, found.size() * sizeof(EFI_HANDLE), &memory, "LocateHandleBuffer");
  if (status != EFI_SUCCESS) return status;
  if (searchType == ByRegisterNotify) search(searchType, protocol, searchKey, true, &status);
  auto *handles = static_cast<EFI_HANDLE *>(memory);
  std::copy(found.begin(), found.end(), handles);
  *handleCount = found.size();
  *buffer = handles;
  return EFI_SUCCESS;
}

// The returned array is a pool block the caller frees, but its entries point at the database's
// interned GUIDs and must not be freed or changed. A pinned handle with no interfaces gives a
// count of 0 and still a block to free.
EFI_STATUS ProtocolDatabase::protocolsPerHandle(EFI_HANDLE handle, EFI_GUID ***protocols, UINTN *count) {
  Handle *target = findHandle(handle);
  if (target == nullptr || protocols == nullptr || count == nullptr) return EFI_INVALID_PARAMETER;
  void *memory = nullptr;
  if (EFI_STATUS status = pool_.allocate(EfiBootServicesData, target->interfaces.size() * sizeof(EFI_GUID *), &memory,
                                         "ProtocolsPerHandle");
      status != EFI_SUCCESS)
    return status;
  auto *list = static_cast<EFI_GUID **>(memory);
  for (size_t i = 0; i < target->interfaces.size(); ++i)
    list[i] = const_cast<EFI_GUID *>(target->interfaces[i].protocol);
  *protocols = list;
  *count = target->interfaces.size();
  return EFI_SUCCESS;
}

// Returns handles in creation order, and an empty vector if none carries the protocol.
std::vector<EFI_HANDLE> ProtocolDatabase::handlesWith(const EFI_GUID &protocol) const {
  std::vector<EFI_HANDLE> result;
  for (Handle *handle : live_)
    if (findInterface(handle, protocol) != nullptr) result.push_back(handle);
  return result;
}

// Returns copies of the GUIDs in the order they sit on the handle. An unknown handle gives an
// empty vector, just like a pinned one with nothing on it; isHandle() tells them apart.
std::vector<EFI_GUID> ProtocolDatabase::protocolsOn(EFI_HANDLE handle) const {
  std::vector<EFI_GUID> result;
  if (Handle *target = findHandle(handle); target != nullptr)
    for (const Interface &entry : target->interfaces) result.push_back(*entry.protocol);
  return result;
}

}  // namespace hostfw::detail
