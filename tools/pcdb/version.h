// pcdb's version, as `pcdb --version` prints it.
#pragma once

namespace pcdb::tool {

inline constexpr const char *kVersion = "0.1.0";

}  // namespace pcdb::tool
