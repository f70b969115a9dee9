/*
 * Protocol calls enter through a plain function, which passes them to the live provider; that one
 * finds the instance by its interface pointer, records the request and adds the variable to a list
 * shared by all instances. The list takes effect only once lock is called.
 */
#include "write_guard.h"

#include <stdexcept>

#include <hostfw/guid_text.h>

namespace hostfw::detail {
namespace {

// The most recently constructed provider receives the calls.
WriteGuardProvider *liveProvider = nullptr;

EFI_STATUS EFIAPI requestWriteGuard(VARIABLE_WRITE_GUARD_PROTOCOL *self, CHAR16 *name, EFI_GUID *guid) {
  if (liveProvider == nullptr) return EFI_INVALID_PARAMETER;
  return liveProvider->request(self, name, guid);
}

}  // namespace

WriteGuardProvider::WriteGuardProvider() { liveProvider = this; }

WriteGuardProvider::~WriteGuardProvider() {
  // An older provider destroyed after a newer one was made must not disconnect the newer.
  if (liveProvider == this) liveProvider = nullptr;
}

VARIABLE_WRITE_GUARD_PROTOCOL *WriteGuardProvider::addInstance() {
  // Allocated singly so that the returned interface pointer stays valid when instances_ grows.
  auto instance = std::make_unique<Instance>();
  instance->protocol.RequestWriteGuard = requestWriteGuard;
  return &instances_.emplace_back(std::move(instance))->protocol;
}

EFI_STATUS WriteGuardProvider::request(VARIABLE_WRITE_GUARD_PROTOCOL *self, const CHAR16 *name, const EFI_GUID *guid) {
  Instance *instance = nullptr;
  for (auto &candidate : instances_)
    if (&candidate->protocol == self) instance = candidate.get();
  if (instance == nullptr || name == nullptr || guid == nullptr) return EFI_INVALID_PARAMETER;
  std::u16string text(name);
  // Recorded before the lock test, so refused late requests show up too.
  instance->requests.emplace_back(text, *guid);
  // Past the lock point the set of guarded variables is closed, as real providers close it at
  // the end of DXE.
  if (locked_) return EFI_ACCESS_DENIED;
  // A repeated request succeeds without a second entry.
  if (!isGuarded(text, *guid)) guarded_.emplace_back(std::move(text), *guid);
  return EFI_SUCCESS;
}

const WriteGuardProvider::Requests &WriteGuardProvider::requests(size_t instance) const {
  if (instance >= instances_.size())
    throw std::out_of_range("hostfw: write-guard instance " + std::to_string(instance) + " was never installed");
  return instances_[instance]->requests;
}

bool WriteGuardProvider::isGuarded(const std::u16string &name, const EFI_GUID &guid) const {
  for (const auto &[guardedName, guardedGuid] : guarded_)
    if (guardedName == name && sameGuid(guardedGuid, guid)) return true;
  return false;
}

bool WriteGuardProvider::isWriteProtected(const std::u16string &name, const EFI_GUID &guid) const {
  return locked_ && isGuarded(name, guid);
}

}  // namespace hostfw::detail
