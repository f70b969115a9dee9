/*
 * Fills in the loaded-image protocol for one image and, when a file is given, builds the device
 * path naming that file inside the same object.
 */
#include "loaded_image.h"

#include <cstring>

namespace hostfw::detail {
namespace {

constexpr uint8_t kMediaDevicePath = 0x04;
constexpr uint8_t kMediaPiwgFirmwareFile = 0x06;

}  // namespace

void describeLoadedImage(LoadedImage &image, EFI_SYSTEM_TABLE *systemTable, EFI_IMAGE_ENTRY_POINT entry,
                         EFI_HANDLE volume, const std::optional<EFI_GUID> &file) {
  // Clears what an earlier use left; without a file, DeviceHandle and FilePath stay null.
  image = LoadedImage{};
  EFI_LOADED_IMAGE_PROTOCOL &protocol = image.protocol;
  protocol.Revision = EFI_LOADED_IMAGE_PROTOCOL_REVISION;
  protocol.ParentHandle = nullptr;  // the dispatcher's own image: there is none on the host
  protocol.SystemTable = systemTable;
  protocol.ImageBase = reinterpret_cast<void *>(entry);
  protocol.ImageSize = 0;
  protocol.ImageCodeType = EfiBootServicesCode;
  protocol.ImageDataType = EfiBootServicesData;
  if (file) {
    protocol.DeviceHandle = volume;
    uint8_t *node = image.filePath;
    node[0] = kMediaDevicePath;
    node[1] = kMediaPiwgFirmwareFile;
    // The node length, low byte first: a 4-byte header plus the 16-byte GUID.
    node[2] = 20;
    node[3] = 0;
    std::memcpy(node + 4, &*file, sizeof(EFI_GUID));
    node[20] = END_DEVICE_PATH_TYPE;
    node[21] = END_ENTIRE_DEVICE_PATH_SUBTYPE;
    node[22] = 4;
    node[23] = 0;
    // Points into image itself, so the object must stay at its address while the protocol is in
    // use.
    protocol.FilePath = reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(image.filePath);
  }
}

}  // namespace hostfw::detail
