// VARIABLE_WRITE_GUARD_PROTOCOL: provided by another driver. The PCD driver calls only its first
// member; the second is typed so that providers can expose their own query.
#pragma once

#include <pcdb/guids.h>

struct VARIABLE_WRITE_GUARD_PROTOCOL;

typedef EFI_STATUS(EFIAPI *VARIABLE_WRITE_GUARD_REQUEST)(VARIABLE_WRITE_GUARD_PROTOCOL *This,
                                                         CHAR16 *VariableName, EFI_GUID *VendorGuid);

struct VARIABLE_WRITE_GUARD_PROTOCOL {
  VARIABLE_WRITE_GUARD_REQUEST RequestWriteGuard;
};
