#pragma once

#include <cstddef>
#include <vector>

namespace pcdbbench {

// Registers every token-access benchmark once per database size (in tokens).
void RegisterTokenAccessBenchmarks(const std::vector<size_t> &sizes);

}  // namespace pcdbbench
