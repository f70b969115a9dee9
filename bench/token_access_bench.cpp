// Token access at each database size: single-token operations on a fixed token and on random
// tokens of the whole database, whole walks, start-up, and two baselines of the same call shape
// that do no PCD work.
#include "token_access_bench.h"

#include <pcdb_format/little_endian.h>
#include "booted_driver.h"
#include "index_memory.h"
#include "pick_steps.h"

#include <benchmark/benchmark.h>

#include <malloc.h>
#include <algorithm>
#include <chrono>
#include <cstring>
#include <string>
#include <vector>

namespace pcdbbench {

namespace {

// ---- the baselines: an indirect call through a constant table to an EFIAPI function that loads
// a u32, bare or between a TPL raise and restore through the platform's boot services ----

struct BaselineProtocol {
  UINT32(EFIAPI *Get32)(UINTN TokenNumber);
};

EFI_BOOT_SERVICES *baselineServices = nullptr;
UINT8 baselineValues[64] = {1, 2, 3, 4};

__attribute__((noinline)) UINT32 EFIAPI BareGet32(UINTN TokenNumber) {
  return LoadU32(baselineValues + (TokenNumber % 16) * sizeof(UINT32));
}

__attribute__((noinline)) UINT32 EFIAPI TplGet32(UINTN TokenNumber) {
  const EFI_TPL old = baselineServices->RaiseTPL(TPL_NOTIFY);
  const UINT32 value = LoadU32(baselineValues + (TokenNumber % 16) * sizeof(UINT32));
  baselineServices->RestoreTPL(old);
  return value;
}

constexpr BaselineProtocol kBareProtocol = {.Get32 = BareGet32};
constexpr BaselineProtocol kTplProtocol = {.Get32 = TplGet32};

// Every benchmark reports the memory of its database, and how many tokens (or spaces) one
// iteration handles, so that bench/report can give walks and start-up per token.
void Report(benchmark::State &state, const BootedDriver &driver, double items) {
  state.counters["items"] = items;
  state.counters["index_bytes_per_token"] = IndexBytesPerToken(driver);
  state.counters["kept_bytes_per_token"] = KeptBytesPerToken(driver);
  state.counters["pei_tokens"] = static_cast<double>(driver.db->peiTokenCount);
  state.counters["hii_tokens"] = static_cast<double>(driver.db->hiiTokenCount);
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

// The working-set controls (FewStep, pick_steps.h) cycle through only the first kFewPicks of the
// same random list: the same calls on the same database, with every table line they touch kept in
// the L1 cache. A random row's growth with the database that its control row does not show is
// what the tables' footprint costs, not work that grows with the token count.
constexpr auto Next = [](size_t index) { return ThroughputStep{}(index, 0); };

void RunBaseline(benchmark::State &state, const BaselineProtocol &table) {
  BootedDriver &driver = Driver(state);
  baselineServices = driver.bootServices;
  const BaselineProtocol *protocol = &table;
  benchmark::DoNotOptimize(protocol);
  const UINTN token = driver.db->targets.data32;
  for (auto _ : state) benchmark::DoNotOptimize(protocol->Get32(token));
  Report(state, driver, 1);
}

void BareCall(benchmark::State &state) { RunBaseline(state, kBareProtocol); }
void TplBaseline(benchmark::State &state) { RunBaseline(state, kTplProtocol); }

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

// ---- one fixed token per operation: the last of its kind in the DXE image ----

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

void GetSizeByGuid(benchmark::State &state) {
  BootedDriver &driver = Driver(state);
  const ExternalTarget &target = driver.db->targets.pointerPair;
  if (driver.pcd->GetSize(&target.space, target.number) != driver.service->DirectGetSize(target.tokenNumber))
    state.SkipWithError("GetSize by pair and DirectGetSize disagree");
  for (auto _ : state) benchmark::DoNotOptimize(driver.pcd->GetSize(&target.space, target.number));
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

void DirectSetPtr(benchmark::State &state) {
  BootedDriver &driver = Driver(state);
  const UINTN token = driver.db->targets.pointer;
  const UINTN current = driver.service->DirectGetSize(token);
  const auto *value = static_cast<const UINT8 *>(driver.service->DirectGetPtr(token));
  const std::vector<UINT8> own(value, value + current);
  UINTN size = current;
  if (driver.service->DirectSetPtr(token, &size, const_cast<UINT8 *>(own.data())) != EFI_SUCCESS)
    state.SkipWithError("DirectSetPtr failed");
  for (auto _ : state) {
    size = current;
    benchmark::DoNotOptimize(driver.service->DirectSetPtr(token, &size, const_cast<UINT8 *>(own.data())));
  }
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
  // The step to the space's last token.
  const UINTN from = walk[walk.size() - 2];
  for (auto _ : state) {
    UINTN number = from;
    benchmark::DoNotOptimize(driver.pcd->GetNextToken(&target.space, &number));
    benchmark::DoNotOptimize(number);
  }
  Report(state, driver, 1);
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

// ---- random tokens: each iteration takes the next token of a pre-generated list drawn from the
// whole database (bench_databases.h). Before timing, every token of the list is tried once: a
// read must agree with its other slot, a write must succeed, so no row is timed on refusals. ----

template <typename Step>
void RunDirectGet32(benchmark::State &state) {
  BootedDriver &driver = Driver(state);
  const std::vector<UINTN> &picks = driver.db->random.uint32;
  const Step step;
  size_t i = 0;
  for (auto _ : state) {
    const UINT32 value = driver.service->DirectGet32(picks[i]);
    benchmark::DoNotOptimize(value);
    i = step(i, value);
  }
  Report(state, driver, 1);
}

void RandomDirectGet32(benchmark::State &state) { RunDirectGet32<ThroughputStep>(state); }
void RandomDirectGet32Latency(benchmark::State &state) { RunDirectGet32<LatencyStep>(state); }
void FewDirectGet32(benchmark::State &state) { RunDirectGet32<FewStep>(state); }

template <typename Step>
void RunDirectGetSize(benchmark::State &state) {
  BootedDriver &driver = Driver(state);
  const std::vector<UINTN> &picks = driver.db->random.pointer;
  const Step step;
  size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(driver.service->DirectGetSize(picks[i]));
    i = step(i, 0);
  }
  Report(state, driver, 1);
}

void RandomDirectGetSize(benchmark::State &state) { RunDirectGetSize<ThroughputStep>(state); }
void FewDirectGetSize(benchmark::State &state) { RunDirectGetSize<FewStep>(state); }

void RandomDirectGetPtr(benchmark::State &state) {
  BootedDriver &driver = Driver(state);
  const std::vector<UINTN> &picks = driver.db->random.pointer;
  for (UINTN token : picks)
    if (driver.service->DirectGetPtr(token) == nullptr) state.SkipWithError("DirectGetPtr gave NULL");
  size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(driver.service->DirectGetPtr(picks[i]));
    i = Next(i);
  }
  Report(state, driver, 1);
}

template <typename Step>
void RunGet32ByGuid(benchmark::State &state) {
  BootedDriver &driver = Driver(state);
  const std::vector<ExternalTarget> &picks = driver.db->random.pair32;
  for (const ExternalTarget &pick : picks)
    if (driver.pcd->Get32(&pick.space, pick.number) != driver.service->DirectGet32(pick.tokenNumber))
      state.SkipWithError("Get32 by pair and DirectGet32 disagree");
  const Step step;
  size_t i = 0;
  for (auto _ : state) {
    const UINT32 value = driver.pcd->Get32(&picks[i].space, picks[i].number);
    benchmark::DoNotOptimize(value);
    i = step(i, value);
  }
  Report(state, driver, 1);
}

void RandomGet32ByGuid(benchmark::State &state) { RunGet32ByGuid<ThroughputStep>(state); }
void RandomGet32ByGuidLatency(benchmark::State &state) { RunGet32ByGuid<LatencyStep>(state); }
void FewGet32ByGuid(benchmark::State &state) { RunGet32ByGuid<FewStep>(state); }

template <typename Step>
void RunGetSizeByGuid(benchmark::State &state) {
  BootedDriver &driver = Driver(state);
  const std::vector<ExternalTarget> &picks = driver.db->random.pointerPair;
  for (const ExternalTarget &pick : picks)
    if (driver.pcd->GetSize(&pick.space, pick.number) != driver.service->DirectGetSize(pick.tokenNumber))
      state.SkipWithError("GetSize by pair and DirectGetSize disagree");
  const Step step;
  size_t i = 0;
  for (auto _ : state) {
    const UINTN size = driver.pcd->GetSize(&picks[i].space, picks[i].number);
    benchmark::DoNotOptimize(size);
    i = step(i, size);
  }
  Report(state, driver, 1);
}

void RandomGetSizeByGuid(benchmark::State &state) { RunGetSizeByGuid<ThroughputStep>(state); }
void RandomGetSizeByGuidLatency(benchmark::State &state) { RunGetSizeByGuid<LatencyStep>(state); }
void FewGetSizeByGuid(benchmark::State &state) { RunGetSizeByGuid<FewStep>(state); }

template <typename Step>
void RunGetPtrByGuid(benchmark::State &state) {
  BootedDriver &driver = Driver(state);
  const std::vector<ExternalTarget> &picks = driver.db->random.pointerPair;
  for (const ExternalTarget &pick : picks)
    if (driver.pcd->GetPtr(&pick.space, pick.number) != driver.service->DirectGetPtr(pick.tokenNumber))
      state.SkipWithError("GetPtr by pair and DirectGetPtr disagree");
  const Step step;
  size_t i = 0;
  for (auto _ : state) {
    void *value = driver.pcd->GetPtr(&picks[i].space, picks[i].number);
    benchmark::DoNotOptimize(value);
    i = step(i, ResultBits(value));
  }
  Report(state, driver, 1);
}

void RandomGetPtrByGuid(benchmark::State &state) { RunGetPtrByGuid<ThroughputStep>(state); }
void RandomGetPtrByGuidLatency(benchmark::State &state) { RunGetPtrByGuid<LatencyStep>(state); }

void RandomDirectSet32(benchmark::State &state) {
  BootedDriver &driver = Driver(state);
  const std::vector<UINTN> &picks = driver.db->random.writableUint32;
  // Each token is written with its own value, so the other rows read what they always read.
  std::vector<UINT32> values;
  for (UINTN token : picks) values.push_back(driver.service->DirectGet32(token));
  for (size_t p = 0; p < picks.size(); ++p)
    if (driver.service->DirectSet32(picks[p], values[p]) != EFI_SUCCESS) state.SkipWithError("DirectSet32 failed");
  size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(driver.service->DirectSet32(picks[i], values[i]));
    i = Next(i);
  }
  Report(state, driver, 1);
}

// A pointer token's own value and size, written back by the random pointer writes. The buffer
// has at least one byte, so that a token of size 0 is written from a real address, not NULL.
struct OwnValue {
  UINTN size;
  std::vector<UINT8> bytes;
};

OwnValue OwnValueOf(const void *value, UINTN size) {
  OwnValue own{size, std::vector<UINT8>(std::max<UINTN>(size, 1), 0)};
  if (size != 0) std::memcpy(own.bytes.data(), value, size);
  return own;
}

void RandomDirectSetPtr(benchmark::State &state) {
  BootedDriver &driver = Driver(state);
  const std::vector<UINTN> &picks = driver.db->random.writablePointer;
  std::vector<OwnValue> own;
  for (UINTN token : picks) {
    const UINTN size = driver.service->DirectGetSize(token);
    own.push_back(OwnValueOf(driver.service->DirectGetPtr(token), size));
  }
  for (size_t p = 0; p < picks.size(); ++p) {
    UINTN size = own[p].size;
    if (driver.service->DirectSetPtr(picks[p], &size, own[p].bytes.data()) != EFI_SUCCESS)
      state.SkipWithError("DirectSetPtr failed");
  }
  size_t i = 0;
  for (auto _ : state) {
    UINTN size = own[i].size;
    benchmark::DoNotOptimize(driver.service->DirectSetPtr(picks[i], &size, own[i].bytes.data()));
    i = Next(i);
  }
  Report(state, driver, 1);
}

template <typename Step>
void RunSetPtr(benchmark::State &state) {
  BootedDriver &driver = Driver(state);
  const std::vector<ExternalTarget> &picks = driver.db->random.writablePointerPair;
  std::vector<OwnValue> own;
  for (const ExternalTarget &pick : picks) {
    const UINTN size = driver.pcd->GetSize(&pick.space, pick.number);
    own.push_back(OwnValueOf(driver.pcd->GetPtr(&pick.space, pick.number), size));
  }
  for (size_t p = 0; p < picks.size(); ++p) {
    UINTN size = own[p].size;
    if (driver.pcd->SetPtr(&picks[p].space, picks[p].number, &size, own[p].bytes.data()) != EFI_SUCCESS)
      state.SkipWithError("SetPtr failed");
  }
  const Step step;
  size_t i = 0;
  for (auto _ : state) {
    UINTN size = own[i].size;
    const EFI_STATUS status = driver.pcd->SetPtr(&picks[i].space, picks[i].number, &size, own[i].bytes.data());
    benchmark::DoNotOptimize(status);
    i = step(i, status);
  }
  Report(state, driver, 1);
}

void RandomSetPtr(benchmark::State &state) { RunSetPtr<ThroughputStep>(state); }
void RandomSetPtrLatency(benchmark::State &state) { RunSetPtr<LatencyStep>(state); }
void FewSetPtr(benchmark::State &state) { RunSetPtr<FewStep>(state); }

void RandomGetInfo(benchmark::State &state) {
  BootedDriver &driver = FreshDriver(state);
  const std::vector<ExternalTarget> &picks = driver.db->random.anyPair;
  EFI_PCD_INFO info{};
  for (const ExternalTarget &pick : picks) {
    if (driver.getPcdInfo->GetInfo(&pick.space, pick.number, &info) != EFI_SUCCESS || info.PcdName == nullptr)
      state.SkipWithError("GetInfo found no named token");
    driver.bootServices->FreePool(info.PcdName);
  }
  size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(driver.getPcdInfo->GetInfo(&picks[i].space, picks[i].number, &info));
    driver.bootServices->FreePool(info.PcdName);
    i = Next(i);
  }
  Report(state, driver, 1);
}

// One step of a space's walk from a random token of it (the last token's step ends the walk).
void RandomGetNextTokenStep(benchmark::State &state) {
  BootedDriver &driver = Driver(state);
  const std::vector<ExternalTarget> &picks = driver.db->random.anyPair;
  for (const ExternalTarget &pick : picks) {
    UINTN number = pick.number;
    const EFI_STATUS status = driver.pcd->GetNextToken(&pick.space, &number);
    if (status != EFI_SUCCESS && status != EFI_NOT_FOUND) state.SkipWithError("GetNextToken failed");
  }
  size_t i = 0;
  for (auto _ : state) {
    UINTN number = picks[i].number;
    benchmark::DoNotOptimize(driver.pcd->GetNextToken(&picks[i].space, &number));
    benchmark::DoNotOptimize(number);
    i = Next(i);
  }
  Report(state, driver, 1);
}

UINT64 ReadTyped(const BootedDriver &driver, const TypedToken &token) {
  if (token.boolean) return driver.service->DirectGetBool(token.tokenNumber);
  switch (token.width) {
    case 1:
      return driver.service->DirectGet8(token.tokenNumber);
    case 2:
      return driver.service->DirectGet16(token.tokenNumber);
    case 4:
      return driver.service->DirectGet32(token.tokenNumber);
    default:
      return driver.service->DirectGet64(token.tokenNumber);
  }
}

EFI_STATUS WriteTyped(const BootedDriver &driver, const TypedToken &token, UINT64 value) {
  if (token.boolean) return driver.service->DirectSetBool(token.tokenNumber, static_cast<BOOLEAN>(value));
  switch (token.width) {
    case 1:
      return driver.service->DirectSet8(token.tokenNumber, static_cast<UINT8>(value));
    case 2:
      return driver.service->DirectSet16(token.tokenNumber, static_cast<UINT16>(value));
    case 4:
      return driver.service->DirectSet32(token.tokenNumber, static_cast<UINT32>(value));
    default:
      return driver.service->DirectSet64(token.tokenNumber, value);
  }
}

// Typed reads of random HII tokens, each through the slot of its width. Each token is first
// written with its own value, so that its variable exists (a read-only token's write is refused,
// and its variable exists when a writable one shares it): the reads fetch variables and copy
// fields, as the fixed HiiGet32 row does.
template <typename Step>
void RunHiiGet(benchmark::State &state) {
  BootedDriver &driver = FreshDriver(state);
  const std::vector<TypedToken> &picks = driver.db->random.hiiTyped;
  for (const TypedToken &pick : picks) (void)WriteTyped(driver, pick, ReadTyped(driver, pick));
  const Step step;
  size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(ReadTyped(driver, picks[i]));
    i = step(i, 0);
  }
  Report(state, driver, 1);
}

void RandomHiiGet(benchmark::State &state) { RunHiiGet<ThroughputStep>(state); }
void FewHiiGet(benchmark::State &state) { RunHiiGet<FewStep>(state); }

// ---- whole walks and start-up ----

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
    {"BareCall", BareCall, false, false},
    {"TplBaseline", TplBaseline, false, false},
    {"PoolRoundTrip", PoolRoundTrip, false, true},
    {"DirectGet32", DirectGet32, false, false},
    {"RandomDirectGet32", RandomDirectGet32, false, false},
    {"RandomDirectGet32Latency", RandomDirectGet32Latency, false, false},
    {"FewDirectGet32", FewDirectGet32, false, false},
    {"DirectGetSize", DirectGetSize, false, false},
    {"RandomDirectGetSize", RandomDirectGetSize, false, false},
    {"FewDirectGetSize", FewDirectGetSize, false, false},
    {"DirectGetPtr", DirectGetPtr, false, false},
    {"RandomDirectGetPtr", RandomDirectGetPtr, false, false},
    {"Get32ByGuid", Get32ByGuid, false, false},
    {"RandomGet32ByGuid", RandomGet32ByGuid, false, false},
    {"RandomGet32ByGuidLatency", RandomGet32ByGuidLatency, false, false},
    {"FewGet32ByGuid", FewGet32ByGuid, false, false},
    {"GetSizeByGuid", GetSizeByGuid, false, false},
    {"RandomGetSizeByGuid", RandomGetSizeByGuid, false, false},
    {"RandomGetSizeByGuidLatency", RandomGetSizeByGuidLatency, false, false},
    {"FewGetSizeByGuid", FewGetSizeByGuid, false, false},
    {"RandomGetPtrByGuid", RandomGetPtrByGuid, false, false},
    {"RandomGetPtrByGuidLatency", RandomGetPtrByGuidLatency, false, false},
    {"DirectSet32", DirectSet32, false, false},
    {"RandomDirectSet32", RandomDirectSet32, false, false},
    {"DirectSetPtr", DirectSetPtr, false, false},
    {"RandomDirectSetPtr", RandomDirectSetPtr, false, false},
    {"SetPtr", SetPtr, false, false},
    {"RandomSetPtr", RandomSetPtr, false, false},
    {"RandomSetPtrLatency", RandomSetPtrLatency, false, false},
    {"FewSetPtr", FewSetPtr, false, false},
    {"GetInfo", GetInfo, false, true},
    {"RandomGetInfo", RandomGetInfo, false, true},
    {"GetNextTokenStep", GetNextTokenStep, false, false},
    {"RandomGetNextTokenStep", RandomGetNextTokenStep, false, false},
    {"HiiGet32", HiiGet32, false, true},
    {"RandomHiiGet", RandomHiiGet, false, true},
    {"FewHiiGet", FewHiiGet, false, true},
    {"HiiSet32Compose", HiiSet32Compose, false, true},
    {"GetNextTokenWalk", GetNextTokenWalk, false, false},
    {"GetNextTokenSpaceWalk", GetNextTokenSpaceWalk, false, false},
    {"StartUp", StartUp, true, false},
};

double Smallest(const std::vector<double> &values) {
  return values.empty() ? 0.0 : *std::min_element(values.begin(), values.end());
}

}  // namespace

void RegisterTokenAccessBenchmarks(const std::vector<size_t> &sizes) {
  for (const Operation &operation : kOperations) {
    benchmark::internal::Benchmark *bench = benchmark::RegisterBenchmark(operation.name, operation.run);
    for (size_t size : sizes) bench->Arg(static_cast<int64_t>(size));
    if (operation.manualTime) bench->UseManualTime();
    if (operation.allocates) bench->Iterations(kAllocatingIterations);
    bench->ComputeStatistics("min", Smallest);
    bench->Unit(benchmark::kNanosecond);
  }
}

}  // namespace pcdbbench
