// The driver's lookup-index memory, per token of the booted database.
#pragma once

#include "booted_driver.h"

namespace pcdbbench {

double IndexBytesPerToken(const BootedDriver &driver);

}  // namespace pcdbbench
