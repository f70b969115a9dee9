// Boots the real driver in hostfw over images that imagekit produced, and hands the test the
// platform, the images, the entry's status and the four published protocols.
#pragma once

#include <hostdriver/host_driver.h>
#include <hostfw/platform.h>
#include <imagekit/model.h>
#include <imagekit/producer.h>
#include <pcdb/token_info_protocol.h>
#include <pcdb/token_service_protocol.h>
#include <uefi/uefi.h>

#include <cstddef>
#include <functional>
#include <memory>

namespace pcdbtest {

using hostdriver::BootOptions;
using hostdriver::kOwnFileGuid;
using hostdriver::kPeiImageHobGuid;

struct BootedDriver {
  hostfw::Platform platform;
  imagekit::Images images;
  EFI_STATUS status = EFI_NOT_STARTED;
  EFI_PCD_PROTOCOL *pcd = nullptr;
  PCD_TOKEN_SERVICE_PROTOCOL *service = nullptr;
  EFI_GET_PCD_INFO_PROTOCOL *getPcdInfo = nullptr;
  PCD_TOKEN_INFO_PROTOCOL *tokenInfo = nullptr;
  // Outstanding pool allocations right after boot: what the driver keeps for its lifetime.
  size_t keptAllocations = 0;
};

// One hostfw::Platform lives at a time: drop the previous BootedDriver before booting again.
// Both forget the previous driver's globals first (ResetDriverForTests).
std::unique_ptr<BootedDriver> BootImages(imagekit::Images images, BootOptions options = {});
std::unique_ptr<BootedDriver> BootDriver(const imagekit::Database &database, BootOptions options = {});

EFI_GUID ToEfiGuid(const imagekit::Guid &guid);

}  // namespace pcdbtest
