// Write-guard requests for the variables behind read-only HII tokens.
#pragma once

#include <pcdb_format/token_numbers.h>

#include <pcdb/write_guard_protocol.h>
#include <uefi/uefi.h>

void EFIAPI OnWriteGuardInstalled(EFI_EVENT Event, void *Context);
void RequestGuardsForImage(ImageChoice Image, VARIABLE_WRITE_GUARD_PROTOCOL *Guard);
