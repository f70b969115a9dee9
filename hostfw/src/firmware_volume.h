// The one firmware volume: files by name GUID, each a list of typed sections, read through
// EFI_FIRMWARE_VOLUME2_PROTOCOL.ReadSection with the PI rules for the caller's buffer.
#pragma once

#include <vector>

#include <hostfw/platform.h>

#include "pool.h"

namespace hostfw::detail {

class FirmwareVolume {
 public:
  explicit FirmwareVolume(Pool &pool);
  ~FirmwareVolume();
  FirmwareVolume(const FirmwareVolume &) = delete;
  FirmwareVolume &operator=(const FirmwareVolume &) = delete;

  void addFile(const EFI_GUID &name, std::vector<Section> sections);
  EFI_FIRMWARE_VOLUME2_PROTOCOL *protocol() { return &protocol_; }

  EFI_STATUS readSection(const EFI_FIRMWARE_VOLUME2_PROTOCOL *self, const EFI_GUID *name, EFI_SECTION_TYPE type,
                         UINTN instance, void **buffer, UINTN *bufferSize, UINT32 *authenticationStatus);

  void failReadSection(EFI_STATUS status) { failStatus_ = status; }
  void clearInjection() { failStatus_ = EFI_SUCCESS; }

 private:
  struct File {
    EFI_GUID name;
    std::vector<Section> sections;
  };

  Pool &pool_;
  EFI_FIRMWARE_VOLUME2_PROTOCOL protocol_;
  std::vector<File> files_;
  EFI_STATUS failStatus_ = EFI_SUCCESS;
};

}  // namespace hostfw::detail
