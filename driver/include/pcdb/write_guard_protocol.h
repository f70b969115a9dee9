// VARIABLE_WRITE_GUARD_PROTOCOL: provided by another driver. Its one member asks the provider to
// refuse writes to a variable once the platform's lock point has passed.
#pragma once

#include <pcdb/guids.h>

struct VARIABLE_WRITE_GUARD_PROTOCOL;

typedef EFI_STATUS(EFIAPI *VARIABLE_WRITE_GUARD_REQUEST)(VARIABLE_WRITE_GUARD_PROTOCOL *This, CHAR16 *VariableName,
                                                         EFI_GUID *VendorGuid);

struct VARIABLE_WRITE_GUARD_PROTOCOL {
  VARIABLE_WRITE_GUARD_REQUEST RequestWriteGuard;
};
