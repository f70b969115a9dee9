// Boot-services pool: every block tracked with its size, type and owner, guarded by red zones
// before and after, and kept in quarantine after FreePool so that a double free is recognised
// (the address is not handed out again while quarantined).
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <hostfw/platform.h>

#include "fault_log.h"

namespace hostfw::detail {

class Pool {
 public:
  static constexpr size_t kRedZone = 32;  // bytes before every block, and at least this many after
  static constexpr uint8_t kRedZoneByte = 0xFD;
  static constexpr uint8_t kFreshByte = 0xAF;  // a new block's content: pool memory is not zeroed
  static constexpr uint8_t kFreedByte = 0xDF;  // a freed block's content while in quarantine
  static constexpr size_t kLargestBlock = size_t(256) << 20;
  static constexpr size_t kQuarantineBytes = size_t(64) << 20;

  Pool(FaultLog &faults, std::function<EFI_TPL()> currentTpl);
  ~Pool();
  Pool(const Pool &) = delete;
  Pool &operator=(const Pool &) = delete;

  // The AllocatePool and FreePool services. `owner` names who allocated (kept in PoolBlock).
  EFI_STATUS allocate(EFI_MEMORY_TYPE type, size_t size, void **buffer, const char *owner);
  EFI_STATUS free(void *buffer);

  PoolStats stats() const;
  std::vector<PoolBlock> blocks() const;
  void checkAll();    // red zones of every outstanding block, and freed blocks still in quarantine
  void releaseAll();  // checks, then gives every block back; the pool is empty afterwards

  void failNth(size_t nth);
  void failAfter(size_t n);
  void clearInjection();

 private:
  struct Block {
    uint8_t *base;  // start of the front red zone
    size_t size;    // requested size
    size_t span;    // bytes from base to the end of the back red zone
    EFI_MEMORY_TYPE type;
    std::string owner;
  };

  bool injectFailure();
  void checkRedZones(uintptr_t address, const Block &block, const char *when);
  void checkFreedContent(uintptr_t address, const Block &block);
  void trimQuarantine(size_t limit);

  FaultLog &faults_;
  std::function<EFI_TPL()> currentTpl_;
  std::map<uintptr_t, Block> live_;
  std::map<uintptr_t, Block> freed_;
  std::deque<uintptr_t> freedOrder_;
  size_t freedBytes_ = 0;
  size_t outstandingBytes_ = 0;
  size_t totalAllocations_ = 0;
  size_t failCountdown_ = 0;  // 0: off; otherwise the attempt that reaches 1 fails
  bool failAfterArmed_ = false;
  size_t failAfterAllowance_ = 0;
};

}  // namespace hostfw::detail
