/*
 * Turns a token database, or images already made from one, into a booted driver that the caller
 * owns. BootDriver has the images produced and hands them to BootImages, which boots them on a new
 * platform and copies the outcome into the returned object.
 */
#include "boot_driver.h"

#include <cstring>
#include <utility>

namespace pcdbtest {

EFI_GUID ToEfiGuid(const imagekit::Guid &guid) {
  // imagekit keeps the 16 bytes in the standard layout, which is EFI_GUID's in-memory form on the
  // little-endian targets.
  EFI_GUID result;
  std::memcpy(&result, guid.bytes.data(), sizeof(result));
  return result;
}

std::unique_ptr<BootedDriver> BootImages(imagekit::Images images, BootOptions options) {
  auto booted = std::make_unique<BootedDriver>();
  // The images move in before the boot, so the driver is handed the ones stored beside its
  // platform and not the parameter.
  booted->images = std::move(images);
  const hostdriver::BootResult result =
      hostdriver::BootDriver(booted->platform, {booted->images.pei, booted->images.dxe, booted->images.vpd}, options);
  booted->status = result.status;
  booted->pcd = result.protocols.pcd;
  booted->service = result.protocols.service;
  booted->getPcdInfo = result.protocols.getPcdInfo;
  booted->tokenInfo = result.protocols.tokenInfo;
  booted->keptAllocations = result.keptAllocations;
  return booted;
}

std::unique_ptr<BootedDriver> BootDriver(const imagekit::Database &database, BootOptions options) {
  return BootImages(imagekit::Produce(database), std::move(options));
}

}  // namespace pcdbtest
