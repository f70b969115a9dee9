#include "database/lookup_index.h"
#include "entry/driver_state.h"
#include "platform/firmware_context.h"

// The driver's two globals, constant-initialised (constinit checks it at compile time): no code
// runs before the image entry, and the lock starts out free without start-up touching it. Both
// are all zero, so they take no initialised data in pcdb.efi.
constinit FirmwareContextRecord FirmwareContext = {};

constinit DriverStateRecord DriverState = {
    .PeiImage = nullptr,
    .DxeImage = nullptr,
    .PeiTokenCount = 0,
    .DxeTokenCount = 0,
    .TokenTotal = 0,
    .PeiPlainTokenCount = 0,
    .DxePlainTokenCount = 0,
    .PeiExternalMapBytes = 0,
    .DxeExternalMapBytes = 0,
    .PeiGuidArrayBytes = 0,
    .DxeGuidArrayBytes = 0,
    .PeiImageEmpty = FALSE,
    .PeiExternalMapEmpty = FALSE,
    .DxeExternalMapEmpty = FALSE,
    .NotifyLists = nullptr,
    .SpaceScratch = nullptr,
    .SpaceScratchCount = 0,
    .ServiceLock = InitialServiceLock,
    .ServiceHandle = nullptr,
    .PeiSpan = 0,
    .DxeSpan = 0,
    .GuardCopies = nullptr,
    .LookupIndex = nullptr,
    .LookupIndexBlock = nullptr,
    .LookupIndexBytes = 0,
};

constinit LookupIndexRecord DriverStateRecord::LookupIndexDescriptor = {};
