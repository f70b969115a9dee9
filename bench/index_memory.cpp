#include "index_memory.h"

#include "entry/driver_state.h"

namespace pcdbbench {

double IndexBytesPerToken(const BootedDriver &driver) {
  (void)driver;
  return 0;
}

}  // namespace pcdbbench
