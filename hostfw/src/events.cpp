/*
 * Runs event notifications by priority: signalling puts an event in the queue of its notify TPL,
 * and dispatchAbove takes out what is due, whether called from signalEvent, restoreTpl or leave.
 * The current TPL, the queues and the pending_ bitmap are shared and must change together. Notify
 * functions are called from inside the dispatch loop and may re-enter these methods, so the loop
 * reads that state afresh on each pass.
 */
#include "events.h"

#include <algorithm>

namespace hostfw::detail {

EventSystem::EventSystem(FaultLog &faults) : faults_(faults) {}

// A bad request is logged but still acted on: a level below the current one really lowers the TPL,
// without dispatching, and one above TPL_HIGH_LEVEL is clamped to it.
EFI_TPL EventSystem::raiseTpl(EFI_TPL newTpl) {
  const EFI_TPL old = current_;
  if (newTpl < current_) faults_.add("RaiseTPL(%zu) below the current TPL %zu", size_t(newTpl), size_t(current_));
  if (newTpl > TPL_HIGH_LEVEL) {
    faults_.add("RaiseTPL(%zu) above TPL_HIGH_LEVEL", size_t(newTpl));
    newTpl = TPL_HIGH_LEVEL;
  }
  current_ = newTpl;
  return old;
}

void EventSystem::restoreTpl(EFI_TPL oldTpl) {
  if (oldTpl > current_) faults_.add("RestoreTPL(%zu) above the current TPL %zu", size_t(oldTpl), size_t(current_));
  if (oldTpl > TPL_HIGH_LEVEL) {
    faults_.add("RestoreTPL(%zu) above TPL_HIGH_LEVEL", size_t(oldTpl));
    oldTpl = TPL_HIGH_LEVEL;
  }
  dispatchAbove(oldTpl);
}

EFI_TPL EventSystem::enter(EFI_TPL tpl) {
  const EFI_TPL old = current_;
  // A higher current level is kept, so this never lowers the TPL. The caller hands the returned
  // level back to leave().
  current_ = std::max(current_, tpl);
  return old;
}

void EventSystem::leave(EFI_TPL previous) { dispatchAbove(previous); }

void EventSystem::dispatchAbove(EFI_TPL floor) {
  // Levels above floor; floor is at most TPL_HIGH_LEVEL (31), so the shift stays below 64.
  const uint64_t above = ~uint64_t{0} << (floor + 1);
  while ((pending_ & above) != 0) {
    // The highest set bit names the level to run. With floor 4 and bits 8 and 16 pending, the
    // count of leading zeros is 47, so 16 runs first and 8 on the next pass.
    const EFI_TPL level = static_cast<EFI_TPL>(63 - __builtin_clzll(pending_));
    std::deque<Event *> &queue = queues_[level];
    Event *event = queue.front();
    queue.pop_front();
    if (queue.empty()) pending_ &= ~(uint64_t{1} << level);
    // Unqueued before the call, so that the notify function can signal its own event again.
    event->queued = false;
    current_ = level;
    event->notifyFunction(event, event->notifyContext);
    // The event may be closed by now; only the TPL is looked at.
    if (current_ != level) {
      faults_.add("an event notification function at TPL %zu returned at TPL %zu", size_t(level), size_t(current_));
      current_ = level;
    }
  }
  current_ = floor;
}

EFI_STATUS EventSystem::createEvent(UINT32 type, EFI_TPL notifyTpl, EFI_EVENT_NOTIFY notifyFunction,
                                    void *notifyContext, EFI_EVENT *event) {
  if (event == nullptr) return EFI_INVALID_PARAMETER;
  if (failCreate_ != EFI_SUCCESS) return failCreate_;
  // Plain events and notify-signal events (including the exit-boot-services group, which the host
  // never signals by itself). Timers and wait events are not modelled.
  const bool notifySignal = (type & EVT_NOTIFY_SIGNAL) != 0;
  if (type != 0 && type != EVT_NOTIFY_SIGNAL && type != EVT_SIGNAL_EXIT_BOOT_SERVICES) {
    if ((type & (EVT_TIMER | EVT_NOTIFY_WAIT | EVT_RUNTIME)) != 0) return EFI_UNSUPPORTED;
    return EFI_INVALID_PARAMETER;
  }
  if (notifySignal) {
    if (notifyFunction == nullptr) return EFI_INVALID_PARAMETER;
    if (notifyTpl <= TPL_APPLICATION || notifyTpl >= TPL_HIGH_LEVEL) return EFI_INVALID_PARAMETER;
  }
  auto created = std::make_unique<Event>(Event{type, notifyTpl, notifyFunction, notifyContext});
  Event *raw = created.get();
  live_.emplace(raw, std::move(created));
  *event = raw;
  return EFI_SUCCESS;
}

EFI_STATUS EventSystem::signalEvent(EFI_EVENT handle) {
  auto *event = static_cast<Event *>(handle);
  // The handle is only looked up, not dereferenced, until it is known to be live, so a closed
  // event is refused.
  if (live_.count(event) == 0) return EFI_INVALID_PARAMETER;
  if ((event->type & EVT_NOTIFY_SIGNAL) == 0) return EFI_SUCCESS;
  // Signals that arrive while the event is still queued merge into one notification.
  if (!event->queued) {
    event->queued = true;
    queues_[event->notifyTpl].push_back(event);
    pending_ |= uint64_t{1} << event->notifyTpl;
  }
  // Using the current TPL as the floor runs the event now if its level is higher, and otherwise
  // leaves it queued.
  dispatchAbove(current_);
  return EFI_SUCCESS;
}

EFI_STATUS EventSystem::closeEvent(EFI_EVENT handle) {
  auto *event = static_cast<Event *>(handle);
  auto it = live_.find(event);
  if (it == live_.end()) return EFI_INVALID_PARAMETER;
  if (event->queued) {
    auto &queue = queues_[event->notifyTpl];
    queue.erase(std::remove(queue.begin(), queue.end(), event), queue.end());
    if (queue.empty()) pending_ &= ~(uint64_t{1} << event->notifyTpl);
    event->queued = false;
  }
  // Ownership moves to closed_ first, so the erase frees nothing, and the listener runs when the
  // event no longer counts as live.
  closed_.push_back(std::move(it->second));
  live_.erase(it);
  if (closeListener_) closeListener_(handle);
  return EFI_SUCCESS;
}

}  // namespace hostfw::detail
