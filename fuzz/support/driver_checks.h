// What the driver fuzzers share: booting the real driver in hostfw over given images, and the
// checks after every call. A broken invariant prints what broke and aborts, which libFuzzer
// reports as a crash with the input that caused it.
#pragma once

#include <hostfw/platform.h>
#include <pcdb/token_info_protocol.h>
#include <pcdb/token_service_protocol.h>
#include <uefi/uefi.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace pcdbfuzz {

[[noreturn]] void Fail(const char *format, ...) __attribute__((format(printf, 1, 2)));
#define PCDB_FUZZ_REQUIRE(condition, ...)            \
  do {                                               \
    if (!(condition)) ::pcdbfuzz::Fail(__VA_ARGS__); \
  } while (0)

struct BootImages {
  std::vector<uint8_t> pei;
  std::vector<uint8_t> dxe;
  std::vector<uint8_t> vpd;  // fills hostfw's VPD window (zeros when empty)
  bool peiHob = true;
};

// What firmware could hand the driver: a PEI image that fits a GUID HOB's data, and VPD values
// inside hostfw's VPD window (the check's vpd-value-outside-region: the driver reads them unchecked,
// by design, so a value past the window is a read of unmapped memory, not a fault of the driver).
bool FirmwareCouldHandOver(const BootImages &images);

class BootedDriver {
 public:
  // Boots a fresh driver (its globals forgotten first) with the pool guard in place; images that
  // firmware could not hand over are not booted (status EFI_NOT_STARTED, nothing published).
  explicit BootedDriver(const BootImages &images);
  ~BootedDriver();
  BootedDriver(const BootedDriver &) = delete;
  BootedDriver &operator=(const BootedDriver &) = delete;

  hostfw::Platform &platform() { return *platform_; }
  EFI_STATUS status() const { return status_; }
  bool Started() const { return status_ == EFI_SUCCESS; }
  // After a refused start: nothing published, no event, nothing allocated.
  void CheckRefusal();
  // After every call: the lock free, the TPL back at TPL_APPLICATION, no fault of hostfw, and
  // the pool holding what the driver kept at boot plus one node per registered callback (a
  // caller that registers none passes 0 rather than have every list counted).
  void CheckAfterCall(const char *call, size_t listeners);
  // Frees a name that GetInfo handed out.
  void FreeName(CHAR8 *name);

  EFI_PCD_PROTOCOL *pcd = nullptr;
  PCD_TOKEN_SERVICE_PROTOCOL *service = nullptr;
  EFI_GET_PCD_INFO_PROTOCOL *getPcdInfo = nullptr;
  PCD_TOKEN_INFO_PROTOCOL *tokenInfo = nullptr;

 private:
  std::unique_ptr<hostfw::Platform> platform_;
  EFI_STATUS status_ = EFI_NOT_STARTED;
  size_t kept_ = 0;
};

// Callback nodes on all of the driver's notify lists.
size_t RegisteredListeners();

// The token's value lies where the driver may read it: inside its image's span, or, for a VPD
// token, inside hostfw's VPD window (a VPD address outside it is not the driver's to check).
bool ValueReadable(UINTN token, const void *value, size_t bytes);
bool IsVpdToken(UINTN token);

}  // namespace pcdbfuzz
