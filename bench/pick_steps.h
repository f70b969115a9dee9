// How a random row steps through its list of kRandomPicks tokens. Throughput: the next pick is
// known in advance, so the processor overlaps the calls. Latency: the next index adds the last
// result masked by a zero the compiler cannot see through, so each call waits for the one before,
// as firmware does when a read decides what it reads next. Few: the working-set control, cycling
// through only the first kFewPicks picks.
#pragma once

#include "bench_databases.h"

#include <benchmark/benchmark.h>

#include <cstddef>
#include <cstdint>
#include <type_traits>

namespace pcdbbench {

static_assert((kRandomPicks & (kRandomPicks - 1)) == 0);
inline constexpr size_t kFewPicks = 16;
static_assert((kFewPicks & (kFewPicks - 1)) == 0 && kFewPicks <= kRandomPicks);

struct ThroughputStep {
  size_t operator()(size_t index, uint64_t) const { return (index + 1) & (kRandomPicks - 1); }
};

struct FewStep {
  size_t operator()(size_t index, uint64_t) const { return (index + 1) & (kFewPicks - 1); }
};

class LatencyStep {
 public:
  LatencyStep() { benchmark::DoNotOptimize(zero_); }
  size_t operator()(size_t index, uint64_t result) const {
    return (index + 1 + static_cast<size_t>(result & zero_)) & (kRandomPicks - 1);
  }

 private:
  uint64_t zero_ = 0;
};

template <typename T>
uint64_t ResultBits(T result) {
  if constexpr (std::is_pointer_v<T>)
    return reinterpret_cast<uintptr_t>(result);
  else
    return static_cast<uint64_t>(result);
}

}  // namespace pcdbbench
