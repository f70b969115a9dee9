// What the end-to-end application reaches: the firmware's tables, and the driver's four protocols
// once it has started.
#pragma once

#include "support/check.h"

#include <pcdb/token_info_protocol.h>
#include <pcdb/token_service_protocol.h>
#include <pcdb/write_guard_protocol.h>
#include <uefi/uefi.h>

namespace e2e {

struct Services {
  EFI_HANDLE ImageHandle;
  EFI_SYSTEM_TABLE *System;
  EFI_BOOT_SERVICES *Boot;
  EFI_RUNTIME_SERVICES *Runtime;
  // Located after the driver has started.
  EFI_PCD_PROTOCOL *Pcd;
  EFI_GET_PCD_INFO_PROTOCOL *PcdInfo;
  PCD_TOKEN_SERVICE_PROTOCOL *TokenService;
  PCD_TOKEN_INFO_PROTOCOL *TokenInfo;
};

extern Services Firmware;

// The TPL in force, read without changing it (RaiseTPL to TPL_HIGH_LEVEL returns it).
EFI_TPL CurrentTpl();

bool SameGuid(const EFI_GUID &A, const EFI_GUID &B);
bool SameAscii(const char *A, const char *B);
bool SameUtf16(const CHAR16 *A, const CHAR16 *B);
void CopyBytes(void *Destination, const void *Source, UINTN Length);
void FillBytes(void *Destination, UINT8 Value, UINTN Length);

}  // namespace e2e
