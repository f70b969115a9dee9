// Task priority levels and events, dispatched as the DXE core does: a signalled event whose notify
// TPL is above the current TPL runs as soon as the TPL allows (at once in SignalEvent, or when
// RestoreTPL lowers it), highest TPL first, first signalled first within one TPL, each notify
// function at its event's TPL.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <unordered_map>
#include <vector>

#include <uefi/uefi.h>

#include "fault_log.h"

namespace hostfw::detail {

class EventSystem {
 public:
  explicit EventSystem(FaultLog &faults);

  EFI_TPL current() const { return current_; }

  // The common cases, with nothing to report or dispatch, inline for the EFIAPI services: a raise
  // to the TPL in force or above, and a restore to it or below with nothing queued above the new
  // TPL. False changes nothing, and the service goes on to raiseTpl() or restoreTpl().
  bool raiseUnchecked(EFI_TPL newTpl, EFI_TPL *old) {
    if (newTpl < current_ || newTpl > TPL_HIGH_LEVEL) return false;
    *old = current_;
    current_ = newTpl;
    return true;
  }
  bool restoreUnchecked(EFI_TPL oldTpl) {
    if (oldTpl > current_ || oldTpl > TPL_HIGH_LEVEL || (pending_ & (~uint64_t{0} << (oldTpl + 1))) != 0) return false;
    current_ = oldTpl;
    return true;
  }

  // The services.
  EFI_TPL raiseTpl(EFI_TPL newTpl);
  void restoreTpl(EFI_TPL oldTpl);
  EFI_STATUS createEvent(UINT32 type, EFI_TPL notifyTpl, EFI_EVENT_NOTIFY notifyFunction, void *notifyContext,
                         EFI_EVENT *event);
  EFI_STATUS signalEvent(EFI_EVENT event);
  EFI_STATUS closeEvent(EFI_EVENT event);

  // hostfw's own critical sections (the protocol database lock): raise to at least `tpl` without
  // fault checks, and drop back, dispatching what became due.
  EFI_TPL enter(EFI_TPL tpl);
  void leave(EFI_TPL previous);

  bool isEvent(EFI_EVENT event) const { return live_.count(static_cast<Event *>(event)) != 0; }
  size_t count() const { return live_.size(); }
  void onClose(std::function<void(EFI_EVENT)> listener) { closeListener_ = std::move(listener); }

  void failCreate(EFI_STATUS status) { failCreate_ = status; }
  void clearInjection() { failCreate_ = EFI_SUCCESS; }

 private:
  struct Event {
    UINT32 type;
    EFI_TPL notifyTpl;
    EFI_EVENT_NOTIFY notifyFunction;
    void *notifyContext;
    bool queued = false;
  };

  // Runs every queued notification whose TPL is above `floor`, then leaves the TPL at `floor`.
  void dispatchAbove(EFI_TPL floor);

  FaultLog &faults_;
  EFI_TPL current_ = TPL_APPLICATION;
  std::unordered_map<Event *, std::unique_ptr<Event>> live_;
  std::vector<std::unique_ptr<Event>> closed_;  // kept so that a closed event's address is never reused
  std::array<std::deque<Event *>, TPL_HIGH_LEVEL + 1> queues_;
  // Bit n set while queues_[n] is not empty: a RestoreTPL with nothing pending above its level
  // costs one test, as in a real DXE core.
  uint64_t pending_ = 0;
  std::function<void(EFI_EVENT)> closeListener_;
  EFI_STATUS failCreate_ = EFI_SUCCESS;
};

}  // namespace hostfw::detail
