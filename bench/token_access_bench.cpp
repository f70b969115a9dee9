// Token access at each database size: single-token operations, whole walks and start-up, and a
// baseline of the same call shape that does no PCD work.
#include "token_access_bench.h"

#include "booted_driver.h"
#include "index_memory.h"
#include "platform/little_endian.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <malloc.h>
#include <cstring>
#include <string>
#include <vector>

namespace pcdbbench {

namespace {

// ---- the baseline: an indirect call through a constant table to a function that takes and
// gives back the TPL through the platform's boot services and loads a u32 ----

struct BaselineProtocol {
  UINT32(EFIAPI *Get32)(UINTN TokenNumber);
};

EFI_BOOT_SERVICES *baselineServices = nullptr;
UINT8 baselineValues[64] = {1, 2, 3, 4};

UINT32 EFIAPI BaselineGet32(UINTN TokenNumber) {
  const EFI_TPL old = baselineServices->RaiseTPL(TPL_NOTIFY);
  const UINT32 value = LoadU32(baselineValues + (TokenNumber % 16) * sizeof(UINT32));
  baselineServices->RestoreTPL(old);
  return value;
}

constexpr BaselineProtocol kBaselineProtocol = {.Get32 = BaselineGet32};

// Every benchmark reports the index memory of its database, and how many tokens (or spaces) one
// iteration handles, so that bench/report can give walks and start-up per token.
void Report(benchmark::State &state, const BootedDriver &driver, double items) {
  state.counters["items"] = items;
  state.counters["index_bytes_per_token"] = IndexBytesPerToken(driver);
  state.counters["pei_tokens"] = static_cast<double>(driver.db->peiTokenCount);
}

BootedDriver &Driver(const benchmark::State &state) { return DriverOfSize(static_cast<size_t>(state.range(0))); }

// hostfw keeps every freed pool block in a quarantine of up to 64 MiB, in an ordered map, so the
// cost of a FreePool grows with the frees made since the platform was built. Operations that
// allocate therefore run a fixed number of iterations on a freshly booted driver: every size
// starts from the same pool state and ends in the same one.
constexpr int64_t kAllocatingIterations = 20000;

// The heap is trimmed too, so that the blocks of an earlier platform do not serve this one's
// first allocations: every run grows the heap from the same start.
BootedDriver &FreshDriver(const benchmark::State &state) {
  DropDriver();
  malloc_trim(0);
  return Driver(state);
}

void Baseline(benchmark::State &state) {
  BootedDriver &driver = Driver(state);
  baselineServices = driver.bootServices;
  const BaselineProtocol *protocol = &kBaselineProtocol;
  benchmark::DoNotOptimize(protocol);
  const UINTN token = driver.db->targets.data32;
  for (auto _ : state) benchmark::DoNotOptimize(protocol->Get32(token));
  Report(state, driver, 1);
}

// hostfw's pool alone: what one AllocatePool and FreePool of a name-sized block cost, so that the
// figures of GetInfo and the HII operations can be read against it.
void PoolRoundTrip(benchmark::State &state) {
  BootedDriver &driver = FreshDriver(state);
  for (auto _ : state) {
    void *block = nullptr;
    benchmark::DoNotOptimize(driver.bootServices->AllocatePool(EfiBootServicesData, 24, &block));
    driver.bootServices->FreePool(block);
  }
  Report(state, driver, 1);
}

void DirectGet32(benchmark::State &state) {
  BootedDriver &driver = Driver(state);
  const UINTN token = driver.db->targets.data32;
  for (auto _ : state) benchmark::DoNotOptimize(driver.service->DirectGet32(token));
  Report(state, driver, 1);
}

void DirectGetSize(benchmark::State &state) {
  BootedDriver &driver = Driver(state);
  const UINTN token = driver.db->targets.pointer;
  for (auto _ : state) benchmark::DoNotOptimize(driver.service->DirectGetSize(token));
  Report(state, driver, 1);
}

void DirectGetPtr(benchmark::State &state) {
  BootedDriver &driver = Driver(state);
  const UINTN token = driver.db->targets.pointer;
  if (driver.service->DirectGetPtr(token) == nullptr) state.SkipWithError("DirectGetPtr gave NULL");
  for (auto _ : state) benchmark::DoNotOptimize(driver.service->DirectGetPtr(token));
  Report(state, driver, 1);
}

void Get32ByGuid(benchmark::State &state) {
  BootedDriver &driver = Driver(state);
  const ExternalTarget &target = driver.db->targets.external32;
  if (driver.pcd->Get32(&target.space, target.number) != driver.service->DirectGet32(target.tokenNumber))
    state.SkipWithError("Get32 by pair and DirectGet32 disagree");
  for (auto _ : state) benchmark::DoNotOptimize(driver.pcd->Get32(&target.space, target.number));
  Report(state, driver, 1);
}

void DirectSet32(benchmark::State &state) {
  BootedDriver &driver = Driver(state);
  const UINTN token = driver.db->targets.data32;
  const UINT32 value = driver.service->DirectGet32(token);
  if (driver.service->DirectSet32(token, value) != EFI_SUCCESS) state.SkipWithError("DirectSet32 failed");
  for (auto _ : state) benchmark::DoNotOptimize(driver.service->DirectSet32(token, value));
  Report(state, driver, 1);
}

void SetPtr(benchmark::State &state) {
  BootedDriver &driver = Driver(state);
  const ExternalTarget &target = driver.db->targets.pointerPair;
  const UINTN maxSize = driver.db->targets.pointerPairMaxSize;
  const UINTN oldSize = driver.pcd->GetSize(&target.space, target.number);
  const auto *old = static_cast<const UINT8 *>(driver.pcd->GetPtr(&target.space, target.number));
  std::vector<UINT8> saved(old, old + maxSize);
  std::vector<UINT8> buffer(maxSize, 0x5A);
  UINTN size = maxSize;
  if (driver.pcd->SetPtr(&target.space, target.number, &size, buffer.data()) != EFI_SUCCESS)
    state.SkipWithError("SetPtr failed");
  for (auto _ : state) {
    size = maxSize;
    benchmark::DoNotOptimize(driver.pcd->SetPtr(&target.space, target.number, &size, buffer.data()));
  }
  // Back to the value and the size that the other benchmarks read.
  size = maxSize;
  (void)driver.pcd->SetPtr(&target.space, target.number, &size, saved.data());
  size = oldSize;
  (void)driver.pcd->SetPtr(&target.space, target.number, &size, saved.data());
  Report(state, driver, 1);
}

void GetInfo(benchmark::State &state) {
  BootedDriver &driver = FreshDriver(state);
  const ExternalTarget &target = driver.db->targets.external32;
  EFI_PCD_INFO info{};
  if (driver.getPcdInfo->GetInfo(&target.space, target.number, &info) != EFI_SUCCESS || info.PcdName == nullptr)
    state.SkipWithError("GetInfo found no named token");
  driver.bootServices->FreePool(info.PcdName);
  for (auto _ : state) {
    benchmark::DoNotOptimize(driver.getPcdInfo->GetInfo(&target.space, target.number, &info));
    driver.bootServices->FreePool(info.PcdName);
  }
  Report(state, driver, 1);
}

// The external numbers of one space in walk order. A walk ends at EFI_NOT_FOUND, or where it
// yields 0 (an external number 0 would start it over).
std::vector<UINTN> WalkSpace(const BootedDriver &driver, const EFI_GUID &space) {
  std::vector<UINTN> numbers;
  UINTN number = 0;
  while (driver.pcd->GetNextToken(&space, &number) == EFI_SUCCESS && number != 0) numbers.push_back(number);
  return numbers;
}

std::vector<EFI_GUID> Spaces(const BootedDriver &driver) {
  std::vector<EFI_GUID> spaces;
  const EFI_GUID *cursor = nullptr;
  while (driver.pcd->GetNextTokenSpace(&cursor) == EFI_SUCCESS) spaces.push_back(*cursor);
  return spaces;
}

void GetNextTokenStep(benchmark::State &state) {
  BootedDriver &driver = Driver(state);
  const ExternalTarget &target = driver.db->targets.external32;
  const std::vector<UINTN> walk = WalkSpace(driver, target.space);
  if (walk.size() < 2) {
    state.SkipWithError("the space has fewer than two tokens");
    return;
  }
  // The step to the space's last token: a scan from the map's start is at its longest there.
  const UINTN from = walk[walk.size() - 2];
  for (auto _ : state) {
    UINTN number = from;
    benchmark::DoNotOptimize(driver.pcd->GetNextToken(&target.space, &number));
    benchmark::DoNotOptimize(number);
  }
  Report(state, driver, 1);
}

void GetNextTokenWalk(benchmark::State &state) {
  BootedDriver &driver = Driver(state);
  const std::vector<EFI_GUID> spaces = Spaces(driver);
  size_t tokens = 0;
  for (const EFI_GUID &space : spaces) tokens += WalkSpace(driver, space).size();
  for (auto _ : state) {
    for (const EFI_GUID &space : spaces) {
      UINTN number = 0;
      while (driver.pcd->GetNextToken(&space, &number) == EFI_SUCCESS && number != 0) benchmark::DoNotOptimize(number);
    }
  }
  Report(state, driver, static_cast<double>(tokens));
}

void GetNextTokenSpaceWalk(benchmark::State &state) {
  BootedDriver &driver = Driver(state);
  const size_t spaces = Spaces(driver).size();
  for (auto _ : state) {
    const EFI_GUID *cursor = nullptr;
    while (driver.pcd->GetNextTokenSpace(&cursor) == EFI_SUCCESS) benchmark::DoNotOptimize(cursor);
  }
  Report(state, driver, static_cast<double>(spaces));
}

void DeleteHiiVariable(const BootedDriver &driver) {
  const Targets &targets = driver.db->targets;
  EFI_GUID vendor = targets.hiiVendor;
  (void)driver.runtimeServices->SetVariable(const_cast<CHAR16 *>(targets.hiiName.c_str()), &vendor, 0, 0, nullptr);
}

void HiiGet32(benchmark::State &state) {
  BootedDriver &driver = FreshDriver(state);
  const ExternalTarget &target = driver.db->targets.hii32;
  // The variable exists, so every read fetches it and copies the field.
  const UINT32 value = driver.pcd->Get32(&target.space, target.number) ^ 0x5A5A5A5Au;
  if (driver.pcd->Set32(&target.space, target.number, value) != EFI_SUCCESS ||
      driver.pcd->Get32(&target.space, target.number) != value)
    state.SkipWithError("HII Set32 then Get32 did not round-trip");
  for (auto _ : state) benchmark::DoNotOptimize(driver.pcd->Get32(&target.space, target.number));
  Report(state, driver, 1);
}

void HiiSet32Compose(benchmark::State &state) {
  BootedDriver &driver = FreshDriver(state);
  const ExternalTarget &target = driver.db->targets.hii32;
  DeleteHiiVariable(driver);
  // Each iteration composes the absent variable from the defaults of all its tokens, then deletes
  // it again (the delete is part of the figure).
  for (auto _ : state) {
    benchmark::DoNotOptimize(driver.pcd->Set32(&target.space, target.number, 0x12345678u));
    DeleteHiiVariable(driver);
  }
  if (driver.pcd->Set32(&target.space, target.number, 0x12345678u) != EFI_SUCCESS)
    state.SkipWithError("HII Set32 failed");
  DeleteHiiVariable(driver);
  Report(state, driver, 1);
}

void StartUp(benchmark::State &state) {
  const BenchDatabase &db = DatabaseOfSize(static_cast<size_t>(state.range(0)));
  DropDriver();
  // Only the entry is timed: building and tearing down the platform is hostfw's work.
  for (auto _ : state) {
    std::unique_ptr<hostfw::Platform> platform = PreparePlatform(db);
    const auto start = std::chrono::steady_clock::now();
    BootOn(*platform);
    const auto end = std::chrono::steady_clock::now();
    state.SetIterationTime(std::chrono::duration<double>(end - start).count());
  }
  BootedDriver &driver = DriverOfSize(db.tokenCount);
  Report(state, driver, static_cast<double>(db.tokenCount));
}

struct Operation {
  const char *name;
  void (*run)(benchmark::State &);
  bool manualTime;
  bool allocates;  // runs kAllocatingIterations on a fresh driver
};

constexpr Operation kOperations[] = {
    {"Baseline", Baseline, false, false},
    {"PoolRoundTrip", PoolRoundTrip, false, true},
    {"DirectGet32", DirectGet32, false, false},
    {"DirectGetSize", DirectGetSize, false, false},
    {"DirectGetPtr", DirectGetPtr, false, false},
    {"Get32ByGuid", Get32ByGuid, false, false},
    {"DirectSet32", DirectSet32, false, false},
    {"SetPtr", SetPtr, false, false},
    {"GetInfo", GetInfo, false, true},
    {"GetNextTokenStep", GetNextTokenStep, false, false},
    {"GetNextTokenWalk", GetNextTokenWalk, false, false},
    {"GetNextTokenSpaceWalk", GetNextTokenSpaceWalk, false, false},
    {"HiiGet32", HiiGet32, false, true},
    {"HiiSet32Compose", HiiSet32Compose, false, true},
    {"StartUp", StartUp, true, false},
};

}  // namespace

void RegisterTokenAccessBenchmarks(const std::vector<size_t> &sizes) {
  for (const Operation &operation : kOperations) {
    benchmark::internal::Benchmark *bench = benchmark::RegisterBenchmark(operation.name, operation.run);
    for (size_t size : sizes) bench->Arg(static_cast<int64_t>(size));
    if (operation.manualTime) bench->UseManualTime();
    if (operation.allocates) bench->Iterations(kAllocatingIterations);
    bench->Unit(benchmark::kNanosecond);
  }
}

}  // namespace pcdbbench
