#include "boot_driver.h"

#include "entry/build_settings.h"
#include "entry/driver_entry.h"

#include <pcdb/guids.h>

#include <cstring>
#include <utility>
#include <vector>

namespace pcdbtest {

const EFI_GUID kOwnFileGuid = OwnFileGuid;
const EFI_GUID kPeiImageHobGuid = PCD_PEI_IMAGE_HOB_GUID;

EFI_GUID ToEfiGuid(const imagekit::Guid &guid) {
  // imagekit keeps the 16 bytes in the standard layout, which is EFI_GUID's in-memory form on the
  // little-endian targets.
  EFI_GUID result;
  std::memcpy(&result, guid.bytes.data(), sizeof(result));
  return result;
}

std::unique_ptr<BootedDriver> BootImages(imagekit::Images images, BootOptions options) {
  ResetDriverForTests();
  auto booted = std::make_unique<BootedDriver>();
  booted->images = std::move(images);
  hostfw::Platform &platform = booted->platform;

  platform.addFirmwareFile(kOwnFileGuid, {hostfw::Section{EFI_SECTION_RAW, booted->images.dxe}});
  platform.setDriverFile(kOwnFileGuid);
  if (options.peiHob) platform.addGuidHob(kPeiImageHobGuid, booted->images.pei);
  if (!booted->images.vpd.empty()) platform.fillVpdWindow(booted->images.vpd);
  if (options.beforeBoot) options.beforeBoot(platform);

  booted->status = platform.boot(PcdbDriverEntry);
  booted->pcd = platform.locate<EFI_PCD_PROTOCOL>(EFI_PCD_PROTOCOL_GUID);
  booted->service = platform.locate<PCD_TOKEN_SERVICE_PROTOCOL>(PCD_TOKEN_SERVICE_PROTOCOL_GUID);
  booted->getPcdInfo = platform.locate<EFI_GET_PCD_INFO_PROTOCOL>(EFI_GET_PCD_INFO_PROTOCOL_GUID);
  booted->tokenInfo = platform.locate<PCD_TOKEN_INFO_PROTOCOL>(PCD_TOKEN_INFO_PROTOCOL_GUID);
  booted->keptAllocations = platform.pool().outstandingCount;
  return booted;
}

std::unique_ptr<BootedDriver> BootDriver(const imagekit::Database &database, BootOptions options) {
  return BootImages(imagekit::Produce(database), std::move(options));
}

}  // namespace pcdbtest
