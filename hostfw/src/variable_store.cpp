/*
 * The get, get-next and set services note the task priority level on entry and leave through
 * finish, which appends the outcome to the call record and runs the hook. setVariable and
 * setDirect both change variables through store, but setDirect passes over the write guards, keeps
 * no call record and advances no injection counter. A change to a non-volatile variable then goes
 * to persistOrRestore, which needs a snapshot taken before the change so that it can undo it.
 * queryVariableInfo and find only read, and they are not recorded.
 */
#include "variable_store.h"

#include <cstring>
#include <exception>
#include <stdexcept>

namespace hostfw::detail {
namespace {

constexpr UINT32 kKnownAttributes = EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS |
                                    EFI_VARIABLE_RUNTIME_ACCESS | EFI_VARIABLE_HARDWARE_ERROR_RECORD |
                                    EFI_VARIABLE_AUTHENTICATED_WRITE_ACCESS |
                                    EFI_VARIABLE_TIME_BASED_AUTHENTICATED_WRITE_ACCESS | EFI_VARIABLE_APPEND_WRITE;
// Hardware error records and authenticated variables need machinery the host store lacks.
constexpr UINT32 kUnsupportedAttributes = EFI_VARIABLE_HARDWARE_ERROR_RECORD | EFI_VARIABLE_AUTHENTICATED_WRITE_ACCESS |
                                          EFI_VARIABLE_TIME_BASED_AUTHENTICATED_WRITE_ACCESS;
constexpr UINT32 kAccess = EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;
// A name longer than this is taken for one without a terminator.
constexpr size_t kLongestName = 32768;

// Null gives an empty string, so a call with a bad name can still be recorded. A longer name is
// cut at kLongestName units, which bounds the read.
std::u16string readName(const CHAR16 *name) {
  std::u16string text;
  if (name == nullptr) return text;
  for (size_t i = 0; i < kLongestName && name[i] != 0; ++i) text.push_back(name[i]);
  return text;
}

}  // namespace

VariableStore::VariableStore(EventSystem &events, WriteGuardProvider &guards, FaultLog &faults)
    : events_(events), guards_(guards), faults_(faults) {}

// Counts down to the chosen call: a countdown of 3 lets two calls by (3 to 2, 2 to 1) and fails
// the third, where it reaches 0. Zero also means disarmed, so an injection fires once.
bool VariableStore::inject(Injection &injection, EFI_STATUS *status) {
  if (injection.countdown == 0 || --injection.countdown != 0) return false;
  *status = injection.status;
  return true;
}

// The services call this as their last step, with results written and no iterator into the store
// still needed, so a hook that changes variables cannot upset the call it is told about. What the
// hook throws goes to the fault log and leaves the status as it was.
EFI_STATUS VariableStore::finish(VariableCall::Kind kind, std::u16string name, const EFI_GUID &guid, EFI_TPL tpl,
                                 EFI_STATUS status) {
  calls_.push_back(VariableCall{kind, std::move(name), guid, tpl, status});
  if (hook_) {
    // The hook may call the services again, which appends to calls_: hand it a copy.
    const VariableCall call = calls_.back();
    try {
      hook_(call);
    } catch (const std::exception &error) {
      faults_.add("the variable-call hook threw: %s", error.what());
    } catch (...) {
      faults_.add("the variable-call hook threw");
    }
  }
  return status;
}

// The result points into the index: do not keep it across a change to the store.
const StoredVariable *VariableStore::find(const std::u16string &name, const EFI_GUID &guid) const {
  const auto found = variables_.find(name, guid);
  return found == variables_.end() ? nullptr : &*found;
}

EFI_STATUS VariableStore::getVariable(const CHAR16 *name, const EFI_GUID *guid, UINT32 *attributes, UINTN *dataSize,
                                      void *data) {
  const EFI_TPL tpl = events_.current();
  std::u16string text = readName(name);
  const EFI_GUID vendor = guid != nullptr ? *guid : EFI_GUID{};
  auto done = [&](EFI_STATUS status) { return finish(VariableCall::Get, std::move(text), vendor, tpl, status); };

  // Injection comes before the argument checks, so the planned status is returned even for a call
  // that would be refused.
  if (EFI_STATUS status; inject(failGet_, &status)) return done(status);
  if (name == nullptr || guid == nullptr || dataSize == nullptr) return done(EFI_INVALID_PARAMETER);
  if (*dataSize != 0 && data == nullptr) return done(EFI_INVALID_PARAMETER);
  const StoredVariable *variable = find(text, vendor);
  if (variable == nullptr) return done(EFI_NOT_FOUND);
  // Attributes are given even when the buffer proves too small. A size probe passes *dataSize 0
  // and null data: for a 4-byte value it gets EFI_BUFFER_TOO_SMALL and *dataSize 4.
  if (attributes != nullptr) *attributes = variable->attributes;
  const size_t size = variable->data.size();
  if (*dataSize < size) {
    *dataSize = size;
    return done(EFI_BUFFER_TOO_SMALL);
  }
  if (size != 0) std::memcpy(data, variable->data.data(), size);  // data may be null when size is 0
  *dataSize = size;
  return done(EFI_SUCCESS);
}

EFI_STATUS VariableStore::getNextVariableName(UINTN *nameSize, CHAR16 *name, EFI_GUID *guid) {
  const EFI_TPL tpl = events_.current();
  if (nameSize == nullptr || name == nullptr || guid == nullptr)
    return finish(VariableCall::GetNext, u"", EFI_GUID{}, tpl, EFI_INVALID_PARAMETER);
  // The name passed in must end within the buffer that *VariableNameSize describes.
  const size_t units = *nameSize / sizeof(CHAR16);
  size_t length = 0;
  while (length < units && name[length] != 0) ++length;
  // No terminator was found: 6 bytes make 3 units, so "abc" without its zero gives length 3 and is
  // refused, as is a size of 0 or 1.
  if (length == units) return finish(VariableCall::GetNext, u"", *guid, tpl, EFI_INVALID_PARAMETER);
  // Copied, as is the GUID, because both buffers are overwritten with the next variable before
  // done records what was asked.
  std::u16string previous(name, length);
  const EFI_GUID previousGuid = *guid;
  auto done = [&](EFI_STATUS status) {
    return finish(VariableCall::GetNext, std::move(previous), previousGuid, tpl, status);
  };

  auto next = variables_.begin();
  // An empty name starts at the first variable; otherwise the walk resumes after the one named. If
  // that one has been deleted meanwhile, its place is lost and the call fails.
  if (!previous.empty()) {
    next = variables_.find(previous, previousGuid);
    if (next == variables_.end()) return done(EFI_INVALID_PARAMETER);
    ++next;
  }
  if (next == variables_.end()) return done(EFI_NOT_FOUND);
  const StoredVariable &variable = *next;
  // In bytes, terminator included: a 4-unit name needs (4 + 1) * 2 = 10. When the buffer is
  // smaller, name and *guid stay as they were, so the caller can retry from the same place.
  const UINTN needed = (variable.name.size() + 1) * sizeof(CHAR16);
  if (*nameSize < needed) {
    *nameSize = needed;
    return done(EFI_BUFFER_TOO_SMALL);
  }
  std::memcpy(name, variable.name.data(), variable.name.size() * sizeof(CHAR16));
  name[variable.name.size()] = 0;
  *guid = variable.guid;
  *nameSize = needed;
  return done(EFI_SUCCESS);
}

EFI_STATUS VariableStore::setVariable(const CHAR16 *name, const EFI_GUID *guid, UINT32 attributes, UINTN dataSize,
                                      const void *data) {
  const EFI_TPL tpl = events_.current();
  std::u16string text = readName(name);
  const EFI_GUID vendor = guid != nullptr ? *guid : EFI_GUID{};
  auto done = [&](EFI_STATUS status) { return finish(VariableCall::Set, std::move(text), vendor, tpl, status); };

  if (EFI_STATUS status; inject(failSet_, &status)) return done(status);
  // A call that failSet_ has failed returns above and does not count here. failSave(2) lets one
  // SetVariable by and marks the second, whether or not that call gets as far as a save.
  saveFails_ = failSave_ != 0 && --failSave_ == 0;
  if (name == nullptr || guid == nullptr) return done(EFI_INVALID_PARAMETER);
  const EFI_STATUS status = store(text, vendor, attributes, static_cast<const uint8_t *>(data), dataSize, true);
  saveFails_ = false;
  return done(status);
}

EFI_STATUS VariableStore::setDirect(const std::u16string &name, const EFI_GUID &guid, UINT32 attributes,
                                    const uint8_t *data, size_t size) {
  return store(name, guid, attributes, data, size, false);
}

// All checks run before the first change, so a refused request leaves the variables as they were.
// Unknown attribute bits are tested before unsupported ones, so a mix of both is
// EFI_INVALID_PARAMETER.
EFI_STATUS VariableStore::store(const std::u16string &name, const EFI_GUID &guid, UINT32 attributes,
                                const uint8_t *data, size_t size, bool honourGuards) {
  if (name.empty() || name.find(u'\0') != std::u16string::npos) return EFI_INVALID_PARAMETER;
  if (size != 0 && data == nullptr) return EFI_INVALID_PARAMETER;
  if ((attributes & ~kKnownAttributes) != 0) return EFI_INVALID_PARAMETER;
  if ((attributes & kUnsupportedAttributes) != 0) return EFI_UNSUPPORTED;
  // Runtime access needs boot-service access.
  if ((attributes & kAccess) == EFI_VARIABLE_RUNTIME_ACCESS) return EFI_INVALID_PARAMETER;
  // Tested ahead of the append and delete cases, so a protected variable can be neither extended
  // nor deleted.
  if (honourGuards && guards_.isWriteProtected(name, guid)) return EFI_WRITE_PROTECTED;

  const bool append = (attributes & EFI_VARIABLE_APPEND_WRITE) != 0;
  // Must come before the delete test below, which would take size 0 as a request to delete.
  if (append && size == 0) return EFI_SUCCESS;  // appending nothing changes nothing
  const auto existing = variables_.find(name, guid);

  // Size 0, or no access attribute at all (attributes 0 included), deletes.
  if (size == 0 || (attributes & kAccess) == 0) {
    if (existing == variables_.end()) return EFI_NOT_FOUND;
    // Read before the erase ends the iterator. The stored attributes decide whether to save, since
    // a delete may pass attributes of 0.
    const bool wasNonVolatile = (existing->attributes & EFI_VARIABLE_NON_VOLATILE) != 0;
    std::vector<StoredVariable> before =
        wasNonVolatile && !backingFile_.empty() ? variables_.snapshot() : std::vector<StoredVariable>{};
    variables_.erase(existing);
    return wasNonVolatile ? persistOrRestore(std::move(before)) : EFI_SUCCESS;
  }

  // Append is a way of writing, not a property of the variable: if it were kept, a later plain
  // write would fail the comparison below.
  const UINT32 stored = attributes & ~EFI_VARIABLE_APPEND_WRITE;
  if (existing != variables_.end() && existing->attributes != stored) return EFI_INVALID_PARAMETER;
  // The new value is built apart from the stored one, so running out of quota leaves the old value
  // whole. Appending to a missing variable creates it.
  std::vector<uint8_t> value;
  if (append && existing != variables_.end()) value = existing->data;
  value.insert(value.end(), data, data + size);
  const size_t before = existing != variables_.end() ? VariableIndex::cost(existing->name, existing->data.size()) : 0;
  const size_t after = VariableIndex::cost(name, value.size());
  // The old cost is taken off first, so only growth counts: with 90 in use, an old cost of 30 and
  // a new one of 40, the total is 100 and fits a quota of 100. Deletes return earlier and are not
  // held to the quota.
  if (variables_.bytesInUse() - before + after > quota_) return EFI_OUT_OF_RESOURCES;
  const bool nonVolatile = (stored & EFI_VARIABLE_NON_VOLATILE) != 0;
  std::vector<StoredVariable> old =
      nonVolatile && !backingFile_.empty() ? variables_.snapshot() : std::vector<StoredVariable>{};
  if (existing != variables_.end())
    variables_.replace(existing, stored, std::move(value));
  else
    variables_.add(StoredVariable{name, guid, stored, std::move(value)});
  return nonVolatile ? persistOrRestore(std::move(old)) : EFI_SUCCESS;
}

// Callers pass an empty `before` when there is no backing file, so that case must return first, or
// a restore would wipe the store. An injected failure skips the write to the file.
EFI_STATUS VariableStore::persistOrRestore(std::vector<StoredVariable> before) {
  if (backingFile_.empty()) return EFI_SUCCESS;
  // A failed save is the disk's doing, not a fault of the caller: EFI_DEVICE_ERROR reports it.
  if (!injectSaveFailure() && saveVariableFile(backingFile_, nonVolatile()).empty()) return EFI_SUCCESS;
  // A store that could not save keeps what it had, as firmware keeps the old value or the new.
  variables_.restore(std::move(before));
  return EFI_DEVICE_ERROR;
}

bool VariableStore::injectSaveFailure() { return saveFails_; }

std::vector<StoredVariable> VariableStore::nonVolatile() const {
  std::vector<StoredVariable> kept;
  for (const StoredVariable &variable : variables_)
    if ((variable.attributes & EFI_VARIABLE_NON_VOLATILE) != 0) kept.push_back(variable);
  return kept;
}

void VariableStore::useBackingFile(const std::string &path) {
  // On a clash the file's variable replaces the one in memory. Loading applies neither the quota
  // nor the write guards.
  for (StoredVariable &loaded : loadVariableFile(path)) {
    if (const auto existing = variables_.find(loaded.name, loaded.guid); existing != variables_.end())
      variables_.replace(existing, loaded.attributes, std::move(loaded.data));
    else
      variables_.add(std::move(loaded));
  }
  // Saving at once puts variables set earlier into the file and shows early that the path can be
  // written. The path is adopted only afterwards, so a throw leaves any previous backing file in
  // use.
  if (std::string failure = saveVariableFile(path, nonVolatile()); !failure.empty()) throw std::runtime_error(failure);
  backingFile_ = path;
}

EFI_STATUS VariableStore::queryVariableInfo(UINT32 attributes, UINT64 *maximumStorage, UINT64 *remainingStorage,
                                            UINT64 *maximumVariable) {
  if (maximumStorage == nullptr || remainingStorage == nullptr || maximumVariable == nullptr ||
      (attributes & kAccess) == 0)
    return EFI_INVALID_PARAMETER;
  if ((attributes & kUnsupportedAttributes) != 0) return EFI_UNSUPPORTED;
  // setQuota may go below what is in use, so the remainder is clamped: a quota of 1000 with 1200
  // in use gives 0, where the unsigned subtraction would wrap.
  const size_t inUse = variables_.bytesInUse();
  *maximumStorage = quota_;
  *remainingStorage = quota_ > inUse ? quota_ - inUse : 0;
  *maximumVariable = *remainingStorage;
  return EFI_SUCCESS;
}

}  // namespace hostfw::detail
