/*
 * Serves pool requests from host memory with a pattern on both sides of the caller's bytes, and
 * reports misuse to a FaultLog instead of stopping. allocate() enters a block in live_; free()
 * checks its patterns, moves it to freed_ and queues its address in freedOrder_, and
 * trimQuarantine() later returns the oldest blocks to the host. Both maps are keyed by the address
 * the caller holds, kRedZone past the start of the host allocation. Damage is noticed only when a
 * check runs: at free, on leaving quarantine, in checkAll() or in releaseAll().
 */
#include "pool.h"

#include <cstdlib>
#include <cstring>
#include <iterator>

namespace hostfw::detail {
namespace {

constexpr uint32_t kOemReservedMin = 0x70000000u;

bool validPoolType(EFI_MEMORY_TYPE type) {
  // Unsigned, so that types with the top bit set compare above kOemReservedMin and are accepted
  // rather than looking negative.
  const uint32_t value = uint32_t(type);
  if (value >= uint32_t(EfiMaxMemoryType) && value < kOemReservedMin) return false;
  return type != EfiConventionalMemory && type != EfiPersistentMemory && type != EfiUnacceptedMemoryType;
}

}  // namespace

Pool::Pool(FaultLog &faults, std::function<EFI_TPL()> currentTpl)
    : faults_(faults), currentTpl_(std::move(currentTpl)) {}

Pool::~Pool() { releaseAll(); }

// After failNth(3) the countdown goes 3, 2, 1, 0: the third attempt fails and the countdown is off
// again. After failAfter(2) two attempts pass and each later one fails until clearInjection(). An
// attempt failed by the countdown does not use up the allowance.
bool Pool::injectFailure() {
  if (failCountdown_ != 0 && --failCountdown_ == 0) return true;
  if (failAfterArmed_) {
    if (failAfterAllowance_ == 0) return true;
    --failAfterAllowance_;
  }
  return false;
}

EFI_STATUS Pool::allocate(EFI_MEMORY_TYPE type, size_t size, void **buffer, const char *owner) {
  // The TPL fault is only logged; the request is then served as usual.
  if (const EFI_TPL tpl = currentTpl_(); tpl > TPL_NOTIFY)
    faults_.add("AllocatePool of %zu bytes at TPL %zu, above TPL_NOTIFY", size, size_t(tpl));
  if (buffer == nullptr || !validPoolType(type)) return EFI_INVALID_PARAMETER;
  // Placed after the parameter check, so an invalid call is not counted as an attempt, while an
  // oversized one is.
  if (injectFailure()) return EFI_OUT_OF_RESOURCES;
  // This bound also keeps the sums below from overflowing.
  if (size > kLargestBlock) return EFI_OUT_OF_RESOURCES;

  // The back red zone also fills the block up to the next 16-byte boundary.
  const size_t tail = kRedZone + ((16 - size % 16) % 16);
  // For 20 bytes the tail is 32 + 12 = 44 and the span 96, a multiple of 16 as aligned_alloc
  // expects. A request for 0 bytes still takes 64 and gets an address of its own.
  const size_t span = kRedZone + size + tail;
  auto *base = static_cast<uint8_t *>(std::aligned_alloc(16, span));
  if (base == nullptr) return EFI_OUT_OF_RESOURCES;
  std::memset(base, kRedZoneByte, kRedZone);
  std::memset(base + kRedZone, kFreshByte, size);
  std::memset(base + kRedZone + size, kRedZoneByte, tail);

  const uintptr_t address = reinterpret_cast<uintptr_t>(base + kRedZone);
  // aligned_alloc never returns a quarantined address, but a block given back by trimQuarantine
  // may be: the old record goes, the new one is live.
  freed_.erase(address);
  live_.emplace(address, Block{base, size, span, type, owner});
  outstandingBytes_ += size;
  ++totalAllocations_;
  *buffer = base + kRedZone;
  return EFI_SUCCESS;
}

EFI_STATUS Pool::free(void *buffer) {
  if (const EFI_TPL tpl = currentTpl_(); tpl > TPL_NOTIFY)
    faults_.add("FreePool of %p at TPL %zu, above TPL_NOTIFY", buffer, size_t(tpl));
  if (buffer == nullptr) {
    faults_.add("FreePool(NULL)");
    return EFI_INVALID_PARAMETER;
  }
  const uintptr_t address = reinterpret_cast<uintptr_t>(buffer);
  auto it = live_.find(address);
  if (it == live_.end()) {
    if (auto freed = freed_.find(address); freed != freed_.end()) {
      faults_.add("FreePool: double free of %p (%zu bytes from %s)", buffer, freed->second.size,
                  freed->second.owner.c_str());
      return EFI_INVALID_PARAMETER;
    }
    // Inside a live block, or nothing of the pool at all.
    auto after = live_.upper_bound(address);
    // Live blocks do not overlap, so only the last one starting below the address can contain it.
    // An address in a red zone fails the size test and is reported as no pool block.
    if (after != live_.begin()) {
      auto before = std::prev(after);
      if (address < before->first + before->second.size) {
        faults_.add("FreePool of %p: inside the block at %p (%zu bytes from %s), not its start", buffer,
                    reinterpret_cast<void *>(before->first), before->second.size, before->second.owner.c_str());
        return EFI_INVALID_PARAMETER;
      }
    }
    faults_.add("FreePool of %p: not a pool block", buffer);
    return EFI_INVALID_PARAMETER;
  }

  Block block = std::move(it->second);
  live_.erase(it);
  outstandingBytes_ -= block.size;
  // Must come before the fills below, which wipe out the traces of an overrun or underrun.
  checkRedZones(address, block, "FreePool");
  // Reported once: from here on the quarantine checks catch only writes after the free.
  std::memset(block.base, kRedZoneByte, kRedZone);
  std::memset(block.base + kRedZone + block.size, kRedZoneByte, block.span - kRedZone - block.size);
  std::memset(block.base + kRedZone, kFreedByte, block.size);
  // The quarantine is charged the whole span, because that is what stays allocated; it is read
  // before the block is moved away.
  freedBytes_ += block.span;
  freed_.emplace(address, std::move(block));
  freedOrder_.push_back(address);
  // A block larger than the limit pushes out everything, itself included: freeing 100 MiB leaves
  // the quarantine empty.
  trimQuarantine(kQuarantineBytes);
  return EFI_SUCCESS;
}

// Reports at most one underrun and one overrun per call. The front is scanned upwards from base,
// so the byte named is the damaged one farthest from the block: index 0 is 32 bytes before it,
// index 31 is 1 byte before. The damage is not repaired here, so a later check reports it again.
void Pool::checkRedZones(uintptr_t address, const Block &block, const char *when) {
  const uint8_t *front = block.base;
  const uint8_t *back = block.base + kRedZone + block.size;
  const size_t tail = block.span - kRedZone - block.size;
  for (size_t i = 0; i < kRedZone; ++i) {
    if (front[i] != kRedZoneByte) {
      faults_.add("%s: underrun of the block at %p (%zu bytes from %s): byte %zd before it was written", when,
                  reinterpret_cast<void *>(address), block.size, block.owner.c_str(), ptrdiff_t(kRedZone - i));
      break;
    }
  }
  for (size_t i = 0; i < tail; ++i) {
    if (back[i] != kRedZoneByte) {
      faults_.add("%s: overrun of the block at %p (%zu bytes from %s): byte %zu past its end was written", when,
                  reinterpret_cast<void *>(address), block.size, block.owner.c_str(), i);
      break;
    }
  }
}

void Pool::checkFreedContent(uintptr_t address, const Block &block) {
  uint8_t *content = block.base + kRedZone;
  for (size_t i = 0; i < block.size; ++i) {
    if (content[i] != kFreedByte) {
      faults_.add("write after FreePool into the block at %p (%zu bytes from %s), offset %zu",
                  reinterpret_cast<void *>(address), block.size, block.owner.c_str(), i);
      std::memset(content, kFreedByte, block.size);  // reported once
      return;
    }
  }
}

// Evicts oldest first until the held spans fit the limit. This is the last look at a block's
// content before its memory goes back to the host, so both checks must precede std::free.
void Pool::trimQuarantine(size_t limit) {
  while (freedBytes_ > limit && !freedOrder_.empty()) {
    const uintptr_t address = freedOrder_.front();
    freedOrder_.pop_front();
    auto it = freed_.find(address);
    if (it == freed_.end()) continue;
    checkFreedContent(address, it->second);
    checkRedZones(address, it->second, "after FreePool");
    freedBytes_ -= it->second.span;
    std::free(it->second.base);
    freed_.erase(it);
  }
}

PoolStats Pool::stats() const { return PoolStats{live_.size(), outstandingBytes_, totalAllocations_}; }

// Live blocks only, in address order, since live_ is an ordered map.
std::vector<PoolBlock> Pool::blocks() const {
  std::vector<PoolBlock> result;
  result.reserve(live_.size());
  for (const auto &[address, block] : live_)
    result.push_back(PoolBlock{reinterpret_cast<const void *>(address), block.size, block.type, block.owner});
  return result;
}

void Pool::checkAll() {
  for (const auto &[address, block] : live_) checkRedZones(address, block, "pool check");
  for (const auto &[address, block] : freed_) {
    checkFreedContent(address, block);
    checkRedZones(address, block, "after FreePool");
  }
}

// Checks first, while the memory can still be read. The total allocation count and any armed
// failure injection survive.
void Pool::releaseAll() {
  checkAll();
  for (auto &[address, block] : live_) std::free(block.base);
  for (auto &[address, block] : freed_) std::free(block.base);
  live_.clear();
  freed_.clear();
  freedOrder_.clear();
  freedBytes_ = 0;
  outstandingBytes_ = 0;
}

void Pool::failNth(size_t nth) { failCountdown_ = nth; }

void Pool::failAfter(size_t n) {
  failAfterArmed_ = true;
  failAfterAllowance_ = n;
}

void Pool::clearInjection() {
  failCountdown_ = 0;
  failAfterArmed_ = false;
  failAfterAllowance_ = 0;
}

}  // namespace hostfw::detail
