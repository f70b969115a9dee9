/*
 * Exercises the pool behind AllocatePool and FreePool: tracking of live blocks, detection of stray
 * writes, refusal of bad frees and injected failures. Requests go through the boot services table,
 * and results are read back from the platform's statistics, block list and fault list. A stray
 * write does not show in a returned status; it becomes a fault when the block is freed, when
 * checkPool runs or when the platform is destroyed. Tests that loop over cases therefore clear the
 * faults first, so that one case cannot satisfy the next.
 */
#include "hostfw_test_support.h"

namespace hostfw::testing {
namespace {

using ::testing::IsEmpty;
using ::testing::SizeIs;

class PoolTest : public ::testing::Test {
 protected:
  // Uses EXPECT because ASSERT cannot be used in a function that returns a value; after a failed
  // allocation the test goes on with whatever the service left in buffer.
  void *allocate(size_t size, EFI_MEMORY_TYPE type = EfiBootServicesData) {
    void *buffer = nullptr;
    EXPECT_EQ(platform.bootServices()->AllocatePool(type, size, &buffer), EFI_SUCCESS);
    return buffer;
  }
  // Returns the status unchecked, since several tests expect a refusal.
  EFI_STATUS release(void *buffer) { return platform.bootServices()->FreePool(buffer); }

  Platform platform;
};

TEST_F(PoolTest, EveryBlockIsTrackedUntilItIsFreed) {
  void *a = allocate(1);
  void *b = allocate(100, EfiRuntimeServicesData);
  // A request for zero bytes still yields a distinct block: it adds one to the count and nothing
  // to the bytes, giving 3 blocks and 1 + 100 + 0 = 101 bytes.
  void *empty = allocate(0);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(a) % 8, 0u);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(b) % 8, 0u);
  EXPECT_NE(empty, nullptr);

  PoolStats stats = platform.pool();
  EXPECT_EQ(stats.outstandingCount, 3u);
  EXPECT_EQ(stats.outstandingBytes, 101u);
  EXPECT_EQ(stats.totalAllocations, 3u);
  std::vector<PoolBlock> blocks = platform.outstandingBlocks();
  ASSERT_THAT(blocks, SizeIs(3));
  for (const PoolBlock &block : blocks) {
    EXPECT_EQ(block.owner, "AllocatePool");
    // Finds b by address, so the check does not depend on the order of the list.
    if (block.address == b) {
      EXPECT_EQ(block.size, 100u);
      EXPECT_EQ(block.type, EfiRuntimeServicesData);
    }
  }

  EXPECT_EQ(release(b), EFI_SUCCESS);
  EXPECT_EQ(release(a), EFI_SUCCESS);
  EXPECT_EQ(release(empty), EFI_SUCCESS);
  stats = platform.pool();
  EXPECT_EQ(stats.outstandingCount, 0u);
  EXPECT_EQ(stats.outstandingBytes, 0u);
  // The running total counts allocations made and does not drop on a free.
  EXPECT_EQ(stats.totalAllocations, 3u);
  EXPECT_THAT(platform.faults(), IsEmpty());
}

TEST_F(PoolTest, WritingOutsideABlockIsReportedWhenItIsFreedOrChecked) {
  struct Case {
    const char *name;
    ptrdiff_t offset;  // from the block's start; the block is 24 bytes
    const char *fault;
    // Runs checkPool while the block is live, then expects the free to report the same damage
    // again.
    bool checkBeforeFree;
  };
  const Case cases[] = {
      {"one byte past the end", 24, "overrun", false},
      {"in the alignment padding", 30, "overrun", false},
      {"one byte before the start", -1, "underrun", false},
      {"past the end, seen by checkPool", 24, "overrun", true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    platform.clearFaults();
    auto *block = static_cast<uint8_t *>(allocate(24));
    // Valid offsets are 0 to 23. A stray write can be noticed only if it changes the byte, so this
    // relies on the surrounding bytes not being 0 already.
    block[c.offset] = 0;
    if (c.checkBeforeFree) {
      platform.checkPool();
      EXPECT_THAT(platform.faults(), HasFaultContaining(c.fault));
      // Without this, the fault found by checkPool would also satisfy the check after the free.
      platform.clearFaults();
    }
    // Damage is recorded but does not block the free, which still succeeds.
    EXPECT_EQ(release(block), EFI_SUCCESS);
    EXPECT_THAT(platform.faults(), HasFaultContaining(c.fault));
  }
}

TEST_F(PoolTest, InBoundsWritesAreNotFaults) {
  auto *block = static_cast<uint8_t *>(allocate(24));
  // Fills the block to its last byte, index 23, to show that the detection does not start one byte
  // early.
  std::memset(block, 0x5A, 24);
  platform.checkPool();
  EXPECT_EQ(release(block), EFI_SUCCESS);
  EXPECT_THAT(platform.faults(), IsEmpty());
}

TEST_F(PoolTest, BadFreesAreRefusedAndRecordedWithoutHarm) {
  auto *block = static_cast<uint8_t *>(allocate(32));
  void *freed = allocate(8);
  // Must be freed before the cases run, so that the first of them is a second free.
  ASSERT_EQ(release(freed), EFI_SUCCESS);
  int onTheStack = 0;

  struct Case {
    const char *name;
    void *pointer;
    const char *fault;
  };
  const Case cases[] = {
      {"double free", freed, "double free"},
      {"inside a live block", block + 8, "not its start"},
      {"not pool memory", &onTheStack, "not a pool block"},
      {"NULL", nullptr, "FreePool(NULL)"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    platform.clearFaults();
    EXPECT_EQ(release(c.pointer), EFI_INVALID_PARAMETER);
    EXPECT_THAT(platform.faults(), HasFaultContaining(c.fault));
  }
  // The live block was left alone.
  EXPECT_EQ(platform.pool().outstandingCount, 1u);
  platform.clearFaults();
  // An ordinary free shows that the refused calls, one of them with a pointer into this block, did
  // not disturb it.
  EXPECT_EQ(release(block), EFI_SUCCESS);
  EXPECT_THAT(platform.faults(), IsEmpty());
}

TEST_F(PoolTest, WritingAFreedBlockIsReportedByTheCheck) {
  auto *block = static_cast<uint8_t *>(allocate(16));
  ASSERT_EQ(release(block), EFI_SUCCESS);
  // This works only because the pool holds on to the memory of a freed block, which is also what
  // lets checkPool see the change.
  block[3] = 1;
  platform.checkPool();
  EXPECT_THAT(platform.faults(), HasFaultContaining("write after FreePool"));
}

TEST_F(PoolTest, InvalidRequestsAllocateNothing) {
  void *buffer = nullptr;
  EFI_BOOT_SERVICES *bs = platform.bootServices();
  EXPECT_EQ(bs->AllocatePool(EfiBootServicesData, 8, nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(bs->AllocatePool(EfiConventionalMemory, 8, &buffer), EFI_INVALID_PARAMETER);
  EXPECT_EQ(bs->AllocatePool(EfiMaxMemoryType, 8, &buffer), EFI_INVALID_PARAMETER);
  // Adding more than 8 bytes of overhead to this size would wrap around to a small number, so the
  // request has to fail rather than return a tiny block.
  EXPECT_EQ(bs->AllocatePool(EfiBootServicesData, SIZE_MAX - 8, &buffer), EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(platform.pool().totalAllocations, 0u);
}

TEST_F(PoolTest, FailAllocationFailsExactlyTheNthFromNow) {
  allocate(4);  // calls before the request do not count
  // Counting starts here: the next call succeeds, the second fails, and the third succeeds because
  // the request is used up. With the allocation above, three blocks remain.
  platform.failAllocation(2);
  void *buffer = nullptr;
  EFI_BOOT_SERVICES *bs = platform.bootServices();
  EXPECT_EQ(bs->AllocatePool(EfiBootServicesData, 4, &buffer), EFI_SUCCESS);
  EXPECT_EQ(bs->AllocatePool(EfiBootServicesData, 4, &buffer), EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(bs->AllocatePool(EfiBootServicesData, 4, &buffer), EFI_SUCCESS);
  EXPECT_EQ(platform.pool().outstandingCount, 3u);
}

TEST_F(PoolTest, FailAllocationsAfterFailsEveryOneAfterTheNextN) {
  // Unlike failAllocation, this stays in force after the first failure, until clearFaultInjection
  // lifts it.
  platform.failAllocationsAfter(2);
  void *buffer = nullptr;
  EFI_BOOT_SERVICES *bs = platform.bootServices();
  std::vector<EFI_STATUS> statuses;
  for (int i = 0; i < 5; ++i) statuses.push_back(bs->AllocatePool(EfiBootServicesData, 4, &buffer));
  EXPECT_THAT(statuses, ::testing::ElementsAre(EFI_SUCCESS, EFI_SUCCESS, EFI_OUT_OF_RESOURCES, EFI_OUT_OF_RESOURCES,
                                               EFI_OUT_OF_RESOURCES));
  platform.clearFaultInjection();
  EXPECT_EQ(bs->AllocatePool(EfiBootServicesData, 4, &buffer), EFI_SUCCESS);
}

TEST_F(PoolTest, AllocationWorksUpToTplNotifyAndIsAFaultAbove) {
  EFI_BOOT_SERVICES *bs = platform.bootServices();
  for (EFI_TPL tpl : {TPL_APPLICATION, TPL_CALLBACK, TPL_NOTIFY}) {
    SCOPED_TRACE(tpl);
    const EFI_TPL old = bs->RaiseTPL(tpl);
    EXPECT_EQ(release(allocate(8)), EFI_SUCCESS);
    bs->RestoreTPL(old);
  }
  EXPECT_THAT(platform.faults(), IsEmpty());
  const EFI_TPL old = bs->RaiseTPL(TPL_HIGH_LEVEL);
  // The allocation still succeeds at this level, as allocate itself checks; only a fault is
  // recorded. The buffer is freed after the TPL is restored.
  void *buffer = allocate(8);
  bs->RestoreTPL(old);
  EXPECT_THAT(platform.faults(), HasFaultContaining("above TPL_NOTIFY"));
  release(buffer);
}

TEST(PoolLifetime, DestroyingThePlatformChecksAndFreesWhatIsLeft) {
  ::testing::internal::CaptureStderr();
  {
    // The inner scope destroys the platform while stderr is being captured. Its fault list goes
    // with it, so the printed message is the evidence left to check.
    Platform platform;
    void *kept = nullptr;
    ASSERT_EQ(platform.bootServices()->AllocatePool(EfiBootServicesData, 10, &kept), EFI_SUCCESS);
    static_cast<uint8_t *>(kept)[10] = 0;  // overrun never freed: only the destructor can see it
  }
  EXPECT_THAT(::testing::internal::GetCapturedStderr(), ::testing::HasSubstr("overrun"));
}

}  // namespace
}  // namespace hostfw::testing
