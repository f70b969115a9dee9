// Set callbacks for tests: distinct EFIAPI functions that record every call (arguments, the bytes
// behind TokenData, the TPL) and may run an action of the test inside the call.
#pragma once

#include <hostfw/platform.h>
#include <pcdb/token_service_protocol.h>
#include <uefi/uefi.h>

#include <array>
#include <functional>
#include <map>
#include <utility>
#include <vector>

namespace pcdbtest {

struct CallbackCall {
  int callback;  // index into kCallbacks
  const EFI_GUID *guid;
  UINTN token;
  void *data;
  UINTN size;
  std::vector<uint8_t> bytes;  // TokenData's bytes as the callback saw them
  EFI_TPL tpl;
};

// Records into the one live recorder; callbacks that run without one record nothing.
class CallbackRecorder {
 public:
  explicit CallbackRecorder(hostfw::Platform &platform) : platform_(platform) { live_ = this; }
  ~CallbackRecorder() { live_ = nullptr; }
  CallbackRecorder(const CallbackRecorder &) = delete;
  CallbackRecorder &operator=(const CallbackRecorder &) = delete;

  // Runs inside every call of callback `index`, after the call has been recorded.
  // An empty action removes the one in place.
  void onCall(int index, std::function<void(const CallbackCall &)> action) {
    if (action) {
      actions_[index] = std::move(action);
    } else {
      actions_.erase(index);
    }
  }
  // The callback indices in call order.
  std::vector<int> order() const {
    std::vector<int> result;
    for (const CallbackCall &call : calls) result.push_back(call.callback);
    return result;
  }
  void clear() { calls.clear(); }

  std::vector<CallbackCall> calls;

  template <int Index>
  static void EFIAPI Callback(const EFI_GUID *guid, UINTN token, void *data, UINTN size) {
    if (live_ == nullptr) return;
    const uint8_t *bytes = static_cast<const uint8_t *>(data);
    live_->calls.push_back({Index, guid, token, data, size,
                            bytes != nullptr ? std::vector<uint8_t>(bytes, bytes + size) : std::vector<uint8_t>{},
                            live_->platform_.currentTpl()});
    auto action = live_->actions_.find(Index);
    if (action == live_->actions_.end()) return;
    // Copies: the action may set the token again (new calls) or replace actions.
    const CallbackCall call = live_->calls.back();
    const std::function<void(const CallbackCall &)> run = action->second;
    run(call);
  }

 private:
  hostfw::Platform &platform_;
  std::map<int, std::function<void(const CallbackCall &)>> actions_;
  static inline CallbackRecorder *live_ = nullptr;
};

inline constexpr std::array<EFI_PCD_PROTOCOL_CALLBACK, 6> kCallbacks = {
    CallbackRecorder::Callback<0>, CallbackRecorder::Callback<1>, CallbackRecorder::Callback<2>,
    CallbackRecorder::Callback<3>, CallbackRecorder::Callback<4>, CallbackRecorder::Callback<5>};

// Cancels every kCallbacks registration of tokens 1 to tokenTotal, so that a test gives back the
// nodes it made; cancellations of nothing are expected and ignored.
inline void CancelEverywhere(PCD_TOKEN_SERVICE_PROTOCOL *service, UINTN tokenTotal) {
  for (UINTN token = 1; token <= tokenTotal; ++token) {
    for (EFI_PCD_PROTOCOL_CALLBACK callback : kCallbacks) (void)service->CancelCallback(nullptr, token, callback);
  }
}

}  // namespace pcdbtest
