// The real driver booted in hostfw: its images placed where the firmware hands them over (the DXE
// image as the RAW section of the driver's own file, the PEI image as its GUID HOB, the VPD
// region's content in hostfw's VPD window), its entry run like the DXE dispatcher runs it, and the
// four protocols it publishes handed back.
#pragma once

#include <hostfw/platform.h>
#include <pcdb/token_info_protocol.h>
#include <pcdb/token_service_protocol.h>
#include <uefi/uefi.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>

namespace hostdriver {

// The name GUID of the driver's own firmware file, as the host driver was built with it.
extern const EFI_GUID kOwnFileGuid;
// PCD_PEI_IMAGE_HOB_GUID: the HOB that carries the PEI image.
extern const EFI_GUID kPeiImageHobGuid;

struct DriverImages {
  std::span<const uint8_t> pei;
  std::span<const uint8_t> dxe;
  std::span<const uint8_t> vpd;  // the VPD region's content; the rest of the window reads as zeros
};

struct BootOptions {
  // Hand the PEI image over in its GUID-extension HOB.
  bool peiHob = true;
  // Runs after the images are in place, just before the entry: the place for fault injection,
  // variables, write guards or replaced HOBs.
  std::function<void(hostfw::Platform &)> beforeBoot;
};

// The published protocols; each NULL when the driver did not publish it.
struct DriverProtocols {
  EFI_PCD_PROTOCOL *pcd = nullptr;
  PCD_TOKEN_SERVICE_PROTOCOL *service = nullptr;
  EFI_GET_PCD_INFO_PROTOCOL *getPcdInfo = nullptr;
  PCD_TOKEN_INFO_PROTOCOL *tokenInfo = nullptr;

  bool all() const { return pcd && service && getPcdInfo && tokenInfo; }
  bool none() const { return !pcd && !service && !getPcdInfo && !tokenInfo; }
};

struct BootResult {
  EFI_STATUS status = EFI_NOT_STARTED;
  DriverProtocols protocols;
  // Outstanding pool allocations right after the entry returned: what the driver keeps.
  size_t keptAllocations = 0;
};

// The pieces, for callers that need to act between them:
// the images in place on a platform that has not booted yet;
void PlaceImages(hostfw::Platform &platform, const DriverImages &images, bool peiHob = true);
// the driver's globals forgotten (one platform, and one driver, live at a time) and its entry run;
EFI_STATUS StartDriver(hostfw::Platform &platform);
// the protocols as the platform's protocol database holds them now.
DriverProtocols LocateProtocols(hostfw::Platform &platform);

// All three in order, with the options' hook before the entry.
BootResult BootDriver(hostfw::Platform &platform, const DriverImages &images, const BootOptions &options = {});

}  // namespace hostdriver
