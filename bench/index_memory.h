// The driver's memory per token of the booted database.
#pragma once

#include "booted_driver.h"

namespace pcdbbench {

// The lookup index alone.
double IndexBytesPerToken(const BootedDriver &driver);
// Everything start-up left allocated but the DXE image copy: the index, the notify lists, the
// rest of what the driver keeps.
double KeptBytesPerToken(const BootedDriver &driver);

}  // namespace pcdbbench
