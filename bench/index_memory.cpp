#include "index_memory.h"

#include "entry/driver_state.h"

namespace pcdbbench {

// The driver keeps one index of the whole database; the booted driver is the one in DriverState.
double IndexBytesPerToken(const BootedDriver &driver) {
  (void)driver;
  if (DriverState.TokenTotal == 0) return 0;
  return static_cast<double>(DriverState.LookupIndexBytes) / DriverState.TokenTotal;
}

}  // namespace pcdbbench
