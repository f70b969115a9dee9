/*
 * Runs one driver start from images to result: place the images, let the caller's hook change the
 * platform, run the entry, then collect what it left behind. The steps are also usable singly, but
 * must keep this order, since the entry reads what was placed before it.
 */
#include <hostdriver/host_driver.h>

#include "entry/driver_entry.h"
#include "platform/build_settings.h"

#include <pcdb/guids.h>

#include <vector>

namespace hostdriver {

const EFI_GUID kOwnFileGuid = OwnFileGuid;
const EFI_GUID kPeiImageHobGuid = PCD_PEI_IMAGE_HOB_GUID;

void PlaceImages(hostfw::Platform &platform, const DriverImages &images, bool peiHob) {
  platform.addFirmwareFile(
      kOwnFileGuid, {hostfw::Section{EFI_SECTION_RAW, std::vector<uint8_t>(images.dxe.begin(), images.dxe.end())}});
  platform.setDriverFile(kOwnFileGuid);
  if (peiHob) platform.addGuidHob(kPeiImageHobGuid, std::vector<uint8_t>(images.pei.begin(), images.pei.end()));
  // Always filled, so that no VPD content of an earlier platform is read through this one.
  platform.fillVpdWindow(images.vpd);
}

EFI_STATUS StartDriver(hostfw::Platform &platform) {
  // The driver's globals outlive a platform; without the reset a second start would begin with
  // state left from the first.
  ResetDriverForTests();
  return platform.boot(PcdbDriverEntry);
}

DriverProtocols LocateProtocols(hostfw::Platform &platform) {
  DriverProtocols protocols;
  protocols.pcd = platform.locate<EFI_PCD_PROTOCOL>(EFI_PCD_PROTOCOL_GUID);
  protocols.service = platform.locate<PCD_TOKEN_SERVICE_PROTOCOL>(PCD_TOKEN_SERVICE_PROTOCOL_GUID);
  protocols.getPcdInfo = platform.locate<EFI_GET_PCD_INFO_PROTOCOL>(EFI_GET_PCD_INFO_PROTOCOL_GUID);
  protocols.tokenInfo = platform.locate<PCD_TOKEN_INFO_PROTOCOL>(PCD_TOKEN_INFO_PROTOCOL_GUID);
  return protocols;
}

BootResult BootDriver(hostfw::Platform &platform, const DriverImages &images, const BootOptions &options) {
  PlaceImages(platform, images, options.peiHob);
  // An empty std::function throws when called, hence the test.
  if (options.beforeBoot) options.beforeBoot(platform);
  BootResult result;
  result.status = StartDriver(platform);
  // Counts every block outstanding on the platform, so a hook that allocates from the pool and
  // keeps the block raises this number too.
  result.keptAllocations = platform.pool().outstandingCount;
  result.protocols = LocateProtocols(platform);
  return result;
}

}  // namespace hostdriver
