#include "database/driver_state.h"

#include "database/lookup_index.h"

// The database's globals, constant-initialised (constinit checks it at compile time): no code runs
// before the image entry, and the lock starts out free without start-up touching it. Both are all
// zero, so they take no initialised data in pcdb.efi. With FirmwareContext (platform/) they are
// all the driver keeps between calls.
constinit DriverStateRecord DriverState = {
    .PeiImage = nullptr,
    .DxeImage = nullptr,
    .PeiTokenCount = 0,
    .DxeTokenCount = 0,
    .TokenTotal = 0,
    .PeiPlainTokenCount = 0,
    .DxePlainTokenCount = 0,
    .PeiImageEmpty = FALSE,
    .PeiExternalMapEmpty = FALSE,
    .DxeExternalMapEmpty = FALSE,
    .SetListeners = {nullptr, nullptr},
    .WatchedTokens = nullptr,
    .NextListenerSequence = 0,
    .LastWalkStep = {},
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
