#include "entry/driver_entry.h"

#if defined(PCDB_HOST_BUILD)

#include "database/driver_state.h"
#include "database/lookup_index.h"
#include "platform/bytes.h"
#include "platform/firmware_context.h"

// The memory the previous driver kept belonged to the previous platform's pool, which owns and
// frees it; here the globals only forget it, back to their load-time values. These are all of the
// driver's globals: FirmwareContext (platform/firmware_context.cpp), DriverState and the lookup
// index's descriptor (database/driver_state.cpp).
void ResetDriverForTests() {
  ZeroBytes(&FirmwareContext, sizeof(FirmwareContext));
  ZeroBytes(&DriverState, sizeof(DriverState));
  ZeroBytes(&DriverStateRecord::LookupIndexDescriptor, sizeof(LookupIndexRecord));
  DriverState.ServiceLock = InitialServiceLock;
}

#endif
