#include "index_memory.h"

#include "database/driver_state.h"

namespace pcdbbench {

// The driver keeps one index of the whole database; the booted driver is the one in DriverState.
double IndexBytesPerToken(const BootedDriver &driver) {
  (void)driver;
  if (DriverState.TokenTotal == 0) return 0;
  return static_cast<double>(DriverState.LookupIndexBytes) / DriverState.TokenTotal;
}

double KeptBytesPerToken(const BootedDriver &driver) {
  if (driver.db == nullptr || driver.db->tokenCount == 0) return 0;
  return static_cast<double>(driver.keptBytes) / static_cast<double>(driver.db->tokenCount);
}

}  // namespace pcdbbench
