// The VPD window: kVpdWindowSize bytes at kVpdWindowBase, mapped once per process, writable only
// while it is being filled.
#pragma once

#include <cstdint>
#include <span>

namespace hostfw::detail {

void fillVpdWindow(std::span<const uint8_t> bytes);
// Zero-fills the window if it was ever mapped (a Platform leaves nothing behind for the next).
void clearVpdWindow();

}  // namespace hostfw::detail
