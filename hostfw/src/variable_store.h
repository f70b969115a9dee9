// The UEFI variable services over an in-memory store kept in order of creation, with a quota,
// write guards, an optional backing file, a record of every call and fault injection.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include <hostfw/platform.h>

#include "events.h"
#include "fault_log.h"
#include "variable_file.h"
#include "variable_index.h"
#include "write_guard.h"

namespace hostfw::detail {

class VariableStore {
 public:
  VariableStore(EventSystem &events, WriteGuardProvider &guards, FaultLog &faults);

  // The services.
  EFI_STATUS getVariable(const CHAR16 *name, const EFI_GUID *guid, UINT32 *attributes, UINTN *dataSize, void *data);
  EFI_STATUS getNextVariableName(UINTN *nameSize, CHAR16 *name, EFI_GUID *guid);
  EFI_STATUS setVariable(const CHAR16 *name, const EFI_GUID *guid, UINT32 attributes, UINTN dataSize, const void *data);
  EFI_STATUS queryVariableInfo(UINT32 attributes, UINT64 *maximumStorage, UINT64 *remainingStorage,
                               UINT64 *maximumVariable);

  // The Platform's set-up and inspection.
  EFI_STATUS setDirect(const std::u16string &name, const EFI_GUID &guid, UINT32 attributes, const uint8_t *data,
                       size_t size);
  const StoredVariable *find(const std::u16string &name, const EFI_GUID &guid) const;
  const VariableIndex &all() const { return variables_; }
  void setQuota(size_t bytes) { quota_ = bytes; }
  void useBackingFile(const std::string &path);
  const std::vector<VariableCall> &calls() const { return calls_; }
  void onCall(std::function<void(const VariableCall &)> hook) { hook_ = std::move(hook); }

  void failGet(size_t nth, EFI_STATUS status) { failGet_ = {nth, status}; }
  void failSet(size_t nth, EFI_STATUS status) { failSet_ = {nth, status}; }
  // The nth SetVariable from now fails at its save of the backing file, as on a full disk.
  void failSave(size_t nth) { failSave_ = nth; }
  void clearInjection() {
    failGet_ = failSet_ = {};
    failSave_ = 0;
  }

 private:
  struct Injection {
    size_t countdown = 0;
    EFI_STATUS status = EFI_SUCCESS;
  };

  EFI_STATUS store(const std::u16string &name, const EFI_GUID &guid, UINT32 attributes, const uint8_t *data,
                   size_t size, bool honourGuards);
  // Saves the non-volatile variables; when that fails the store goes back to `before` and the
  // change is answered with EFI_DEVICE_ERROR.
  EFI_STATUS persistOrRestore(std::vector<StoredVariable> before);
  bool injectSaveFailure();
  std::vector<StoredVariable> nonVolatile() const;
  EFI_STATUS finish(VariableCall::Kind kind, std::u16string name, const EFI_GUID &guid, EFI_TPL tpl, EFI_STATUS status);
  static bool inject(Injection &injection, EFI_STATUS *status);

  EventSystem &events_;
  WriteGuardProvider &guards_;
  FaultLog &faults_;
  VariableIndex variables_;
  size_t quota_ = SIZE_MAX;
  std::string backingFile_;
  std::vector<VariableCall> calls_;
  std::function<void(const VariableCall &)> hook_;
  Injection failGet_, failSet_;
  size_t failSave_ = 0;
  bool saveFails_ = false;  // the SetVariable being served is the one whose save fails
};

}  // namespace hostfw::detail
