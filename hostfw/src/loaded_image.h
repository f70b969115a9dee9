// The EFI_LOADED_IMAGE_PROTOCOL of a booted image. When the image came from a file of the volume,
// DeviceHandle is the volume's handle and FilePath the PI firmware-file device path of that file.
#pragma once

#include <cstdint>
#include <optional>

#include <uefi/uefi.h>

namespace hostfw::detail {

struct LoadedImage {
  EFI_LOADED_IMAGE_PROTOCOL protocol;
  // MEDIA_DEVICE_PATH / MEDIA_PIWG_FW_FILE_DP (4 + 16 bytes), then the end node (4 bytes).
  uint8_t filePath[24];
};

void describeLoadedImage(LoadedImage &image, EFI_SYSTEM_TABLE *systemTable, EFI_IMAGE_ENTRY_POINT entry,
                         EFI_HANDLE volume, const std::optional<EFI_GUID> &file);

}  // namespace hostfw::detail
