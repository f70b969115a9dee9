// The floor rows, beside the random rows they bound: the same database, the same picks and the
// same call shape (an indirect EFIAPI call through a constant table), over the floors of
// floors.h. Before a floor row is timed, its answer for every pick is compared with the driver's;
// a floor that answers differently reports an error instead of a figure.
#include "floor_bench.h"

#include "booted_driver.h"
#include "database/driver_state.h"
#include "floors.h"
#include "pick_steps.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace pcdbbench {

namespace {

// What the floor functions read, built before each row is timed. Objects, not pointers to them,
// so that their fields lie at addresses known at link time, as the driver's state does.
struct Floors {
  NumberFloor number;
  PairFloor pair;
  PointerFloor pointer;
};
Floors floors;
const NumberFloor *const numberFloor = &floors.number;
const PairFloor *const pairFloor = &floors.pair;
const PointerFloor *const pointerFloor = &floors.pointer;
EFI_BOOT_SERVICES *floorServices = nullptr;

struct FloorProtocol {
  UINT32(EFIAPI *Get32)(UINTN TokenNumber);
  UINT32(EFIAPI *TplGet32)(UINTN TokenNumber);
  UINT32(EFIAPI *Get32ByPair)(const EFI_GUID *Guid, UINTN Number);
  UINTN(EFIAPI *GetSizeByPair)(const EFI_GUID *Guid, UINTN Number);
  void *(EFIAPI *GetPtrByPair)(const EFI_GUID *Guid, UINTN Number);
  EFI_STATUS(EFIAPI *SetPtrByPair)(const EFI_GUID *Guid, UINTN Number, UINTN *Size, void *Buffer);
};

__attribute__((noinline)) UINT32 EFIAPI FloorGet32(UINTN TokenNumber) { return FloorLoad32(*numberFloor, TokenNumber); }

// The same loads, the value read between the TPL raise and restore that the driver's reads take.
__attribute__((noinline)) UINT32 EFIAPI FloorTplGet32(UINTN TokenNumber) {
  const UINT8 *at = FloorValue32(*numberFloor, TokenNumber);
  const EFI_TPL old = floorServices->RaiseTPL(TPL_NOTIFY);
  const UINT32 value = LoadU32(at);
  floorServices->RestoreTPL(old);
  return value;
}

__attribute__((noinline)) UINT32 EFIAPI FloorGet32ByPair(const EFI_GUID *Guid, UINTN Number) {
  const UINTN token = FloorFindToken(*pairFloor, Guid, Number);
  if (token == 0) return 0;
  const UINT8 *at = FloorValue32(*numberFloor, token);
  const EFI_TPL old = floorServices->RaiseTPL(TPL_NOTIFY);
  const UINT32 value = LoadU32(at);
  floorServices->RestoreTPL(old);
  return value;
}

__attribute__((noinline)) UINTN EFIAPI FloorGetSizeByPair(const EFI_GUID *Guid, UINTN Number) {
  const UINTN token = FloorFindToken(*pairFloor, Guid, Number);
  if (token == 0) return 0;
  const PointerFloor::Place &place = pointerFloor->places[token - 1];
  const UINT8 *at = FloorSizeAt(*pointerFloor, FloorImageOf(pointerFloor->number, token), place.size);
  const EFI_TPL old = floorServices->RaiseTPL(TPL_NOTIFY);
  const UINTN size = LoadU16(at);
  floorServices->RestoreTPL(old);
  return size;
}

// A pointer token's buffer never moves, so its address needs no TPL raise.
__attribute__((noinline)) void *EFIAPI FloorGetPtrByPair(const EFI_GUID *Guid, UINTN Number) {
  const UINTN token = FloorFindToken(*pairFloor, Guid, Number);
  if (token == 0) return nullptr;
  return FloorValueAt(*pointerFloor, FloorImageOf(pointerFloor->number, token), pointerFloor->places[token - 1]);
}

// The checks every SetPtr needs (a known pair, a size within the maximum), the copy and the new
// size under the TPL raise. The copy is a byte loop, as the driver's is.
__attribute__((noinline)) EFI_STATUS EFIAPI FloorSetPtrByPair(const EFI_GUID *Guid, UINTN Number, UINTN *Size,
                                                              void *Buffer) {
  const UINTN token = FloorFindToken(*pairFloor, Guid, Number);
  if (token == 0) return EFI_NOT_FOUND;
  const PointerFloor::Place &place = pointerFloor->places[token - 1];
  const UINTN image = FloorImageOf(pointerFloor->number, token);
  // The maximum never changes; the value and the current size are written under the TPL raise.
  if (*Size > LoadU16(FloorSizeAt(*pointerFloor, image, place.maxSize))) return EFI_INVALID_PARAMETER;
  UINT8 *value = FloorValueAt(*pointerFloor, image, place);
  const auto *from = static_cast<const UINT8 *>(Buffer);
  const EFI_TPL old = floorServices->RaiseTPL(TPL_NOTIFY);
  for (UINTN i = 0; i < *Size; ++i) value[i] = from[i];
  StoreU16(FloorSizeAt(*pointerFloor, image, place.size), static_cast<UINT16>(*Size));
  floorServices->RestoreTPL(old);
  return EFI_SUCCESS;
}

constexpr FloorProtocol kFloorProtocol = {FloorGet32,         FloorTplGet32,     FloorGet32ByPair,
                                          FloorGetSizeByPair, FloorGetPtrByPair, FloorSetPtrByPair};

// The floors of the booted driver, kept while the row runs.
const FloorProtocol *Protocol(BootedDriver &driver) {
  floors.number = BuildNumberFloor(driver);
  floors.pair = BuildPairFloor(driver);
  floors.pointer = BuildPointerFloor(driver);
  floorServices = driver.bootServices;
  const FloorProtocol *protocol = &kFloorProtocol;
  benchmark::DoNotOptimize(protocol);
  return protocol;
}

void Report(benchmark::State &state, double items) { state.counters["items"] = items; }

BootedDriver &Driver(const benchmark::State &state) { return DriverOfSize(static_cast<size_t>(state.range(0))); }

template <typename Step>
void RunGet32(benchmark::State &state, bool tpl) {
  BootedDriver &driver = Driver(state);
  const FloorProtocol *protocol = Protocol(driver);
  const auto get = tpl ? protocol->TplGet32 : protocol->Get32;
  const std::vector<UINTN> &picks = driver.db->random.uint32;
  for (UINTN token : picks)
    if (get(token) != driver.service->DirectGet32(token)) state.SkipWithError("the floor and DirectGet32 disagree");
  const Step step;
  size_t i = 0;
  for (auto _ : state) {
    const UINT32 value = get(picks[i]);
    benchmark::DoNotOptimize(value);
    i = step(i, value);
  }
  Report(state, 1);
}

void FloorDirectGet32(benchmark::State &state) { RunGet32<ThroughputStep>(state, false); }
void FloorDirectGet32Latency(benchmark::State &state) { RunGet32<LatencyStep>(state, false); }
void FloorTplDirectGet32(benchmark::State &state) { RunGet32<ThroughputStep>(state, true); }
void FloorTplDirectGet32Latency(benchmark::State &state) { RunGet32<LatencyStep>(state, true); }

template <typename Step>
void RunGet32ByPair(benchmark::State &state) {
  BootedDriver &driver = Driver(state);
  const FloorProtocol *protocol = Protocol(driver);
  const std::vector<ExternalTarget> &picks = driver.db->random.pair32;
  for (const ExternalTarget &pick : picks)
    if (protocol->Get32ByPair(&pick.space, pick.number) != driver.pcd->Get32(&pick.space, pick.number))
      state.SkipWithError("the floor and Get32 by pair disagree");
  const Step step;
  size_t i = 0;
  for (auto _ : state) {
    const UINT32 value = protocol->Get32ByPair(&picks[i].space, picks[i].number);
    benchmark::DoNotOptimize(value);
    i = step(i, value);
  }
  Report(state, 1);
}

void FloorGet32ByGuid(benchmark::State &state) { RunGet32ByPair<ThroughputStep>(state); }
void FloorGet32ByGuidLatency(benchmark::State &state) { RunGet32ByPair<LatencyStep>(state); }

template <typename Step>
void RunGetSizeByPair(benchmark::State &state) {
  BootedDriver &driver = Driver(state);
  const FloorProtocol *protocol = Protocol(driver);
  const std::vector<ExternalTarget> &picks = driver.db->random.pointerPair;
  for (const ExternalTarget &pick : picks)
    if (protocol->GetSizeByPair(&pick.space, pick.number) != driver.pcd->GetSize(&pick.space, pick.number))
      state.SkipWithError("the floor and GetSize by pair disagree");
  const Step step;
  size_t i = 0;
  for (auto _ : state) {
    const UINTN size = protocol->GetSizeByPair(&picks[i].space, picks[i].number);
    benchmark::DoNotOptimize(size);
    i = step(i, size);
  }
  Report(state, 1);
}

void FloorGetSizeByGuid(benchmark::State &state) { RunGetSizeByPair<ThroughputStep>(state); }
void FloorGetSizeByGuidLatency(benchmark::State &state) { RunGetSizeByPair<LatencyStep>(state); }

template <typename Step>
void RunGetPtrByPair(benchmark::State &state) {
  BootedDriver &driver = Driver(state);
  const FloorProtocol *protocol = Protocol(driver);
  const std::vector<ExternalTarget> &picks = driver.db->random.pointerPair;
  for (const ExternalTarget &pick : picks)
    if (protocol->GetPtrByPair(&pick.space, pick.number) != driver.pcd->GetPtr(&pick.space, pick.number))
      state.SkipWithError("the floor and GetPtr by pair disagree");
  const Step step;
  size_t i = 0;
  for (auto _ : state) {
    void *value = protocol->GetPtrByPair(&picks[i].space, picks[i].number);
    benchmark::DoNotOptimize(value);
    i = step(i, ResultBits(value));
  }
  Report(state, 1);
}

void FloorGetPtrByGuid(benchmark::State &state) { RunGetPtrByPair<ThroughputStep>(state); }
void FloorGetPtrByGuidLatency(benchmark::State &state) { RunGetPtrByPair<LatencyStep>(state); }

// Each pick is written with its own value and size, so the driver reads back what it read before;
// the check is that it does.
template <typename Step>
void RunSetPtrByPair(benchmark::State &state) {
  BootedDriver &driver = Driver(state);
  const FloorProtocol *protocol = Protocol(driver);
  const std::vector<ExternalTarget> &picks = driver.db->random.writablePointerPair;
  struct Own {
    UINTN size;
    std::vector<UINT8> bytes;
  };
  std::vector<Own> own;
  for (const ExternalTarget &pick : picks) {
    const UINTN size = driver.pcd->GetSize(&pick.space, pick.number);
    const auto *value = static_cast<const UINT8 *>(driver.pcd->GetPtr(&pick.space, pick.number));
    own.push_back({size, std::vector<UINT8>(value, value + size)});
    own.back().bytes.push_back(0);  // a real address for a size of 0
  }
  for (size_t p = 0; p < picks.size(); ++p) {
    UINTN size = own[p].size;
    const bool written =
        protocol->SetPtrByPair(&picks[p].space, picks[p].number, &size, own[p].bytes.data()) == EFI_SUCCESS;
    const auto *value = static_cast<const UINT8 *>(driver.pcd->GetPtr(&picks[p].space, picks[p].number));
    if (!written || driver.pcd->GetSize(&picks[p].space, picks[p].number) != own[p].size ||
        std::memcmp(value, own[p].bytes.data(), own[p].size) != 0)
      state.SkipWithError("the floor's SetPtr by pair and the driver's reads disagree");
  }
  const Step step;
  size_t i = 0;
  for (auto _ : state) {
    UINTN size = own[i].size;
    const EFI_STATUS status = protocol->SetPtrByPair(&picks[i].space, picks[i].number, &size, own[i].bytes.data());
    benchmark::DoNotOptimize(status);
    i = step(i, status);
  }
  Report(state, 1);
}

void FloorSetPtr(benchmark::State &state) { RunSetPtrByPair<ThroughputStep>(state); }
void FloorSetPtrLatency(benchmark::State &state) { RunSetPtrByPair<LatencyStep>(state); }

// Start-up's streaming floor: the DXE image copied into fresh memory and its zero tail written,
// as the driver's expanded copy is, and one read of every byte of the PEI image. The copy must
// equal the driver's resident DXE image.
void FloorStartUp(benchmark::State &state) {
  BootedDriver &driver = Driver(state);
  const imagekit::Images &images = driver.db->images;
  const UINT32 zeroFill = LoadU32(images.dxe.data() + HeaderZeroFillSize);
  const size_t span = images.dxe.size() + zeroFill;
  if (span != DriverState.DxeSpan) state.SkipWithError("the floor's DXE span and the driver's disagree");
  UINT64 sum = 0;
  for (auto _ : state) {
    auto *copy = static_cast<UINT8 *>(std::malloc(span));
    const auto start = std::chrono::steady_clock::now();
    std::memcpy(copy, images.dxe.data(), images.dxe.size());
    std::memset(copy + images.dxe.size(), 0, zeroFill);
    for (size_t at = 0; at + sizeof(UINT64) <= images.pei.size(); at += sizeof(UINT64))
      sum += LoadU64(images.pei.data() + at);
    benchmark::DoNotOptimize(copy);
    benchmark::ClobberMemory();
    const auto end = std::chrono::steady_clock::now();
    state.SetIterationTime(std::chrono::duration<double>(end - start).count());
    if (std::memcmp(copy, DriverState.DxeImage, span) != 0)
      state.SkipWithError("the floor's DXE copy and the driver's differ");
    std::free(copy);
  }
  benchmark::DoNotOptimize(sum);
  Report(state, static_cast<double>(driver.db->tokenCount));
}

struct FloorRow {
  const char *name;
  void (*run)(benchmark::State &);
  bool manualTime;
};

constexpr FloorRow kFloorRows[] = {
    {"FloorDirectGet32", FloorDirectGet32, false},
    {"FloorDirectGet32Latency", FloorDirectGet32Latency, false},
    {"FloorTplDirectGet32", FloorTplDirectGet32, false},
    {"FloorTplDirectGet32Latency", FloorTplDirectGet32Latency, false},
    {"FloorGet32ByGuid", FloorGet32ByGuid, false},
    {"FloorGet32ByGuidLatency", FloorGet32ByGuidLatency, false},
    {"FloorGetSizeByGuid", FloorGetSizeByGuid, false},
    {"FloorGetSizeByGuidLatency", FloorGetSizeByGuidLatency, false},
    {"FloorGetPtrByGuid", FloorGetPtrByGuid, false},
    {"FloorGetPtrByGuidLatency", FloorGetPtrByGuidLatency, false},
    {"FloorSetPtr", FloorSetPtr, false},
    {"FloorSetPtrLatency", FloorSetPtrLatency, false},
    {"FloorStartUp", FloorStartUp, true},
};

double Smallest(const std::vector<double> &values) {
  return values.empty() ? 0.0 : *std::min_element(values.begin(), values.end());
}

}  // namespace

void RegisterFloorBenchmarks(const std::vector<size_t> &sizes) {
  for (const FloorRow &row : kFloorRows) {
    benchmark::internal::Benchmark *bench = benchmark::RegisterBenchmark(row.name, row.run);
    for (size_t size : sizes) bench->Arg(static_cast<int64_t>(size));
    if (row.manualTime) bench->UseManualTime();
    bench->ComputeStatistics("min", Smallest);
    bench->Unit(benchmark::kNanosecond);
  }
}

}  // namespace pcdbbench
