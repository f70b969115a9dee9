#include "booted_driver.h"

#include "entry/build_settings.h"
#include "entry/driver_entry.h"
#include "entry/driver_state.h"

#include <pcdb/guids.h>

#include <stdexcept>
#include <string>

namespace pcdbbench {

namespace {

BootedDriver current;

}  // namespace

std::unique_ptr<hostfw::Platform> PreparePlatform(const BenchDatabase &db) {
  auto platform = std::make_unique<hostfw::Platform>();
  platform->addFirmwareFile(OwnFileGuid, {hostfw::Section{EFI_SECTION_RAW, db.images.dxe}});
  platform->setDriverFile(OwnFileGuid);
  platform->addGuidHob(PCD_PEI_IMAGE_HOB_GUID, db.images.pei);
  if (!db.images.vpd.empty()) platform->fillVpdWindow(db.images.vpd);
  return platform;
}

void BootOn(hostfw::Platform &platform) {
  ResetDriverForTests();
  const EFI_STATUS status = platform.boot(PcdbDriverEntry);
  if (status != EFI_SUCCESS) throw std::runtime_error("driver entry failed: status " + std::to_string(status));
}

BootedDriver &DriverOfSize(size_t tokenCount) {
  const BenchDatabase &db = DatabaseOfSize(tokenCount);
  if (current.db == &db && current.platform) return current;
  DropDriver();
  current.db = &db;
  current.platform = PreparePlatform(db);
  hostfw::Platform &platform = *current.platform;
  const size_t before = platform.pool().outstandingBytes;
  BootOn(platform);
  size_t kept = platform.pool().outstandingBytes - before;
  for (const hostfw::PoolBlock &block : platform.outstandingBlocks())
    if (block.address == DriverState.DxeImage) kept -= block.size;
  current.keptBytes = kept;
  current.pcd = platform.locate<EFI_PCD_PROTOCOL>(EFI_PCD_PROTOCOL_GUID);
  current.service = platform.locate<PCD_TOKEN_SERVICE_PROTOCOL>(PCD_TOKEN_SERVICE_PROTOCOL_GUID);
  current.getPcdInfo = platform.locate<EFI_GET_PCD_INFO_PROTOCOL>(EFI_GET_PCD_INFO_PROTOCOL_GUID);
  current.bootServices = platform.bootServices();
  current.runtimeServices = platform.runtimeServices();
  return current;
}

void DropDriver() { current = BootedDriver{}; }

}  // namespace pcdbbench
