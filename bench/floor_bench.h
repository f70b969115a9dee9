#pragma once

#include <cstddef>
#include <vector>

namespace pcdbbench {

// Registers every floor row once per database size (in tokens).
void RegisterFloorBenchmarks(const std::vector<size_t> &sizes);

}  // namespace pcdbbench
