// The application's own VARIABLE_WRITE_GUARD_PROTOCOL: it records every request (variable name,
// vendor GUID and the TPL of the call) and enforces nothing.
#pragma once

#include <pcdb/write_guard_protocol.h>
#include <uefi/uefi.h>

namespace e2e {

struct GuardRequest {
  const CHAR16 *VariableName;
  const EFI_GUID *VendorGuid;
  EFI_TPL Tpl;
};

struct GuardProvider {
  VARIABLE_WRITE_GUARD_PROTOCOL Protocol;  // first: the driver's This points here
  GuardRequest Requests[64];
  UINTN Count;  // requests made, also those beyond the record's room
  EFI_HANDLE Handle;
};

extern GuardProvider FirstGuard;
extern GuardProvider SecondGuard;

// Installs the provider's protocol on a new handle.
EFI_STATUS InstallGuardProvider(GuardProvider &Provider);

}  // namespace e2e
