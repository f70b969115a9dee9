// The real driver booted in hostfw over a benchmark database, and its published protocols.
#pragma once

#include "bench_databases.h"

#include <hostfw/platform.h>
#include <pcdb/token_service_protocol.h>
#include <uefi/uefi.h>

#include <memory>

namespace pcdbbench {

// A platform with the database's DXE image in the driver's file, the PEI image in its HOB and the
// VPD window filled: everything boot() needs.
std::unique_ptr<hostfw::Platform> PreparePlatform(const BenchDatabase &db);

struct BootedDriver {
  const BenchDatabase *db = nullptr;
  std::unique_ptr<hostfw::Platform> platform;
  EFI_PCD_PROTOCOL *pcd = nullptr;
  PCD_TOKEN_SERVICE_PROTOCOL *service = nullptr;
  EFI_GET_PCD_INFO_PROTOCOL *getPcdInfo = nullptr;
  EFI_BOOT_SERVICES *bootServices = nullptr;
  EFI_RUNTIME_SERVICES *runtimeServices = nullptr;
  // Pool bytes that start-up left allocated, less the DXE image's expanded copy (the database
  // itself): the index, the notify lists and everything else the driver keeps.
  size_t keptBytes = 0;
};

// The driver booted over the database of this size. One platform lives at a time, so the driver
// is kept until a benchmark asks for another size or drops it; benchmarks that change what others
// read put it back before they return.
BootedDriver &DriverOfSize(size_t tokenCount);
void DropDriver();

// Boots the driver on a prepared platform; throws std::runtime_error when the entry fails.
void BootOn(hostfw::Platform &platform);

}  // namespace pcdbbench
