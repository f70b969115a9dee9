/*
 * Keeps at most one booted platform in a single slot and reuses it while the same database is
 * asked for. For another size it drops the old platform, places the new images, runs the driver
 * entry, measures the pool that entry kept and then fetches the protocols. Callers get a reference
 * to that slot, so a later drop or change of size alters what they hold.
 */
#include "booted_driver.h"

#include "database/driver_state.h"

#include <hostdriver/host_driver.h>

#include <stdexcept>
#include <string>

namespace pcdbbench {

namespace {

BootedDriver current;

}  // namespace

std::unique_ptr<hostfw::Platform> PreparePlatform(const BenchDatabase &db) {
  auto platform = std::make_unique<hostfw::Platform>();
  hostdriver::PlaceImages(*platform, {db.images.pei, db.images.dxe, db.images.vpd});
  return platform;
}

void BootOn(hostfw::Platform &platform) {
  const EFI_STATUS status = hostdriver::StartDriver(platform);
  if (status != EFI_SUCCESS) throw std::runtime_error("driver entry failed: status " + std::to_string(status));
}

BootedDriver &DriverOfSize(size_t tokenCount) {
  const BenchDatabase &db = DatabaseOfSize(tokenCount);
  if (current.db == &db && current.platform) return current;
  DropDriver();
  current.db = &db;
  current.platform = PreparePlatform(db);
  hostfw::Platform &platform = *current.platform;
  // Read after the images are placed, so that only start-up's own allocations count.
  const size_t before = platform.pool().outstandingBytes;
  BootOn(platform);
  size_t kept = platform.pool().outstandingBytes - before;
  // With 100 bytes before, 900 after and a 500-byte DXE copy, 300 remain.
  for (const hostfw::PoolBlock &block : platform.outstandingBlocks())
    if (block.address == DriverState.DxeImage) kept -= block.size;
  current.keptBytes = kept;
  const hostdriver::DriverProtocols protocols = hostdriver::LocateProtocols(platform);
  current.pcd = protocols.pcd;
  current.service = protocols.service;
  current.getPcdInfo = protocols.getPcdInfo;
  current.bootServices = platform.bootServices();
  current.runtimeServices = platform.runtimeServices();
  return current;
}

void DropDriver() { current = BootedDriver{}; }

}  // namespace pcdbbench
