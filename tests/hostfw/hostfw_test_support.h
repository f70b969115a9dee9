// Shared pieces of the hostfw suites: GUIDs, a notify function that records its calls, HOB walking.
#pragma once

#include <cstring>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <hostfw/guid_text.h>
#include <hostfw/platform.h>

namespace hostfw::testing {

inline constexpr EFI_GUID kProtocolA = {0x1a2b3c4d, 0x0001, 0x4000, {0x80, 0, 0, 0, 0, 0, 0, 0xa1}};
inline constexpr EFI_GUID kProtocolB = {0x1a2b3c4d, 0x0002, 0x4000, {0x80, 0, 0, 0, 0, 0, 0, 0xb2}};
inline constexpr EFI_GUID kProtocolC = {0x1a2b3c4d, 0x0003, 0x4000, {0x80, 0, 0, 0, 0, 0, 0, 0xc3}};
inline constexpr EFI_GUID kVendor = {0x8be4df61, 0x93ca, 0x11d2, {0xaa, 0x0d, 0x00, 0xe0, 0x98, 0x03, 0x2b, 0x8c}};
inline constexpr EFI_GUID kOtherVendor = {0x8be4df61, 0x93ca, 0x11d2, {0xaa, 0x0d, 0x00, 0xe0, 0x98, 0x03, 0x2b, 0x8d}};
inline constexpr EFI_GUID kDriverFile = {0x5a5d3e0c, 0x7b2f, 0x4c1e, {0x9d, 0x61, 0x3f, 0x0a, 0x8c, 0x2b, 0x9e, 0x47}};

// The services take non-const GUID pointers.
inline EFI_GUID *mut(const EFI_GUID &guid) { return const_cast<EFI_GUID *>(&guid); }
inline CHAR16 *mut(const char16_t *text) { return const_cast<CHAR16 *>(text); }

// What a recording notify function saw on one call.
struct NotifyCall {
  std::string name;
  EFI_TPL tpl;
};

// Context of recordingNotify: the platform to read the TPL from, a label and a shared log.
struct NotifyRecorder {
  Platform *platform;
  std::string name;
  std::vector<NotifyCall> *log;
  std::function<void()> action = {};  // optional work done inside the notification
};

inline void EFIAPI recordingNotify(EFI_EVENT, void *context) {
  auto *recorder = static_cast<NotifyRecorder *>(context);
  recorder->log->push_back(NotifyCall{recorder->name, recorder->platform->currentTpl()});
  if (recorder->action) recorder->action();
}

inline EFI_EVENT createRecordingEvent(Platform &platform, EFI_TPL tpl, NotifyRecorder &recorder) {
  EFI_EVENT event = nullptr;
  EXPECT_EQ(platform.bootServices()->CreateEvent(EVT_NOTIFY_SIGNAL, tpl, recordingNotify, &recorder, &event),
            EFI_SUCCESS);
  return event;
}

inline std::vector<std::string> names(const std::vector<NotifyCall> &log) {
  std::vector<std::string> result;
  for (const NotifyCall &call : log) result.push_back(call.name);
  return result;
}

// One HOB as read back from a list in memory.
struct HobView {
  UINT16 type;
  UINT16 length;
  const uint8_t *start;
};

inline std::vector<HobView> walkHobs(const void *list) {
  std::vector<HobView> hobs;
  const auto *at = static_cast<const uint8_t *>(list);
  for (;;) {
    EFI_HOB_GENERIC_HEADER header;
    std::memcpy(&header, at, sizeof header);
    hobs.push_back(HobView{header.HobType, header.HobLength, at});
    if (header.HobType == EFI_HOB_TYPE_END_OF_HOB_LIST || header.HobLength == 0) return hobs;
    at += header.HobLength;
  }
}

inline void *configurationTable(Platform &platform, const EFI_GUID &guid) {
  const EFI_SYSTEM_TABLE *table = platform.systemTable();
  for (UINTN i = 0; i < table->NumberOfTableEntries; ++i)
    if (sameGuid(table->ConfigurationTable[i].VendorGuid, guid)) return table->ConfigurationTable[i].VendorTable;
  return nullptr;
}

inline std::vector<uint8_t> bytes(std::initializer_list<uint8_t> list) { return list; }

MATCHER_P(GuidIs, expected, "") { return sameGuid(arg, expected); }
MATCHER_P(HasFaultContaining, text, "") {
  for (const std::string &fault : arg)
    if (fault.find(text) != std::string::npos) return true;
  return false;
}

}  // namespace hostfw::testing
