// The groups of end-to-end checks, in the order the application runs them. Later groups change
// values, SKUs and variables, so each group states what it relies on from the earlier ones.
#pragma once

#include "fixture/fixture.h"
#include "support/check.h"

namespace e2e {

// Plays the platform and starts the driver; false when the driver's services are not there.
bool RunPlatformChecks();
// Runs first: the section read, the handle with the four protocols, the write-guard requests
// made during start-up.
void RunStartupChecks();
// Every token's value and size through every Get route, at the SKU of start-up, before any write
// and before any variable exists.
void RunReadChecks();
// GetInfo, DirectGetInfo and the two walks.
void RunCatalogueChecks();
// GetSku/SetSku and their effect on every per-SKU token; leaves the SKU of start-up in force.
void RunSkuChecks();
// A second write-guard provider installed after start.
void RunGuardReinstallChecks();
// CallbackOnSet, CancelCallback and the notifications of writes.
void RunCallbackChecks();
// Every Set route over every storage kind but the variable-backed ones.
void RunWriteChecks();
// HII tokens against the firmware's real variable services.
void RunVariableChecks();
// The ServiceLock and the caller's TPL.
void RunTplChecks();

}  // namespace e2e
