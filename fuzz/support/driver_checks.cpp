/*
 * Boots the driver on a hosted platform of its own and aborts the process when its state breaks a
 * rule. The constructor screens the images, boots them, and records the status, the protocols and
 * the number of pool blocks kept, which CheckAfterCall later uses as its baseline. The lock check
 * and the free functions read the driver's global DriverState, so their answers concern the driver
 * booted last.
 */
#include "driver_checks.h"

#include "pool_guard.h"

#include <pcdb_format/image_format.h>
#include "database/driver_state.h"
#include "database/token_resolution.h"
#include "platform/service_lock.h"

#include <hostdriver/host_driver.h>
#include <imagekit/check.h>
#include <imagekit/producer.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

namespace pcdbfuzz {

void Fail(const char *format, ...) {
  va_list arguments;
  va_start(arguments, format);
  std::fputs("pcdb fuzz invariant broken: ", stderr);
  std::vfprintf(stderr, format, arguments);
  std::fputc('\n', stderr);
  va_end(arguments);
  std::abort();
}

bool FirmwareCouldHandOver(const BootImages &images) {
  // Without the HOB the driver gets no PEI image, so the bytes in images.pei must not influence
  // the verdict.
  const std::span<const uint8_t> pei =
      images.peiHob ? std::span<const uint8_t>(images.pei) : std::span<const uint8_t>();
  if (pei.size() > imagekit::kLargestPeiImage) return false;
  imagekit::CheckOptions options;
  options.vpdRegionSize = hostfw::kVpdWindowSize;
  return imagekit::VpdValuesOutsideRegion(pei, images.dxe, {}, options).empty();
}

BootedDriver::BootedDriver(const BootImages &images) : platform_(std::make_unique<hostfw::Platform>()) {
  if (!FirmwareCouldHandOver(images)) return;
  hostdriver::BootOptions options;
  options.peiHob = images.peiHob;
  // Installed just before the entry runs, so the driver's first allocation is already guarded.
  options.beforeBoot = [](hostfw::Platform &platform) { GuardPool(platform); };
  const hostdriver::BootResult result =
      hostdriver::BootDriver(*platform_, {images.pei, images.dxe, images.vpd}, options);
  status_ = result.status;
  kept_ = result.keptAllocations;
  pcd = result.protocols.pcd;
  service = result.protocols.service;
  getPcdInfo = result.protocols.getPcdInfo;
  tokenInfo = result.protocols.tokenInfo;
  // Only success is judged here; after a refused start the caller has to run CheckRefusal itself.
  if (Started()) {
    PCDB_FUZZ_REQUIRE(result.protocols.all(), "a successful start did not publish all four protocols");
  }
}

BootedDriver::~BootedDriver() {
  // The red zones must be unpoisoned before the platform goes, since its pool reads them when it
  // frees blocks.
  ReleasePoolGuard();
  platform_.reset();
}

void BootedDriver::CheckRefusal() {
  PCDB_FUZZ_REQUIRE(!pcd && !service && !getPcdInfo && !tokenInfo,
                    "start-up failed with %#llx but published a protocol", static_cast<unsigned long long>(status_));
  PCDB_FUZZ_REQUIRE(platform_->eventCount() == 0, "start-up failed but left an event");
  PCDB_FUZZ_REQUIRE(platform_->pool().outstandingCount == 0, "start-up failed with %#llx but left %zu pool blocks",
                    static_cast<unsigned long long>(status_), platform_->pool().outstandingCount);
  // The macro evaluates its message arguments only on failure, so front() is not reached on an
  // empty list.
  PCDB_FUZZ_REQUIRE(platform_->faults().empty(), "hostfw fault at start-up: %s", platform_->faults().front().c_str());
}

void BootedDriver::CheckAfterCall(const char *call, size_t listeners) {
  PCDB_FUZZ_REQUIRE(DriverState.ServiceLock.LockState == LockFree, "%s left the ServiceLock held", call);
  PCDB_FUZZ_REQUIRE(platform_->currentTpl() == TPL_APPLICATION, "%s left the TPL at %zu", call,
                    static_cast<size_t>(platform_->currentTpl()));
  PCDB_FUZZ_REQUIRE(platform_->faults().empty(), "hostfw fault after %s: %s", call,
                    platform_->faults().front().c_str());
  // With 5 blocks kept and 2 listeners exactly 7 must remain: 8 means a leak, 6 a block freed too
  // early.
  const size_t expected = kept_ + listeners;
  PCDB_FUZZ_REQUIRE(platform_->pool().outstandingCount == expected, "after %s the pool holds %zu blocks, not %zu", call,
                    platform_->pool().outstandingCount, expected);
}

void BootedDriver::FreeName(CHAR8 *name) {
  if (name == nullptr) return;
  // Free the name before CheckAfterCall, which would otherwise count its block as a leak.
  PCDB_FUZZ_REQUIRE(platform_->bootServices()->FreePool(name) == EFI_SUCCESS, "a name from GetInfo is no pool block");
}

size_t RegisteredListeners() {
  size_t count = 0;
  const ListLink *head = &DriverState.SetListeners;
  // The list is circular, so the walk ends back at the head, and an empty list gives 0.
  for (const ListLink *link = head->Forward; link != head; link = link->Forward) ++count;
  return count;
}

bool IsVpdToken(UINTN token) {
  // An invalid number also yields false, so false alone does not prove that the token has a value
  // in an image.
  if (!IsTokenNumber(token)) return false;
  const GlobalTokenNumber number = {token};
  return StorageKindOf(ResolveTokenWord(ImageOfToken(number), number)) == KindVpd;
}

bool ValueReadable(UINTN token, const void *value, size_t bytes) {
  const auto at = reinterpret_cast<uintptr_t>(value);
  if (IsVpdToken(token))
    return at >= hostfw::kVpdWindowBase && at - hostfw::kVpdWindowBase + bytes <= hostfw::kVpdWindowSize;
  const bool pei = ImageOfToken(GlobalTokenNumber{token}) == ImageChoice::Pei;
  const auto image = reinterpret_cast<uintptr_t>(pei ? DriverState.PeiImage : DriverState.DxeImage);
  const uint64_t span = pei ? DriverState.PeiSpan : DriverState.DxeSpan;
  // The lower bound comes first because the subtraction is unsigned: 4 bytes starting 2 before the
  // image would wrap to 2 and pass. With a span of 100, 4 bytes at offset 96 fit and at 97 do not.
  return at >= image && at - image + bytes <= span;
}

}  // namespace pcdbfuzz
