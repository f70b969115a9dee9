// EFI_SYSTEM_TABLE and EFI_CONFIGURATION_TABLE.
#pragma once

#include <uefi/base.h>
#include <uefi/boot_services.h>
#include <uefi/runtime_services.h>
#include <uefi/simple_text_input.h>
#include <uefi/simple_text_output.h>

#define EFI_SYSTEM_TABLE_SIGNATURE 0x5453595320494249ull
// Major version in the high 16 bits, minor in the low: (2 << 16) | 70 is 0x00020046. Revisions
// therefore compare correctly as plain integers.
#define EFI_2_70_SYSTEM_TABLE_REVISION ((2u << 16) | 70u)

// One entry of an array without a terminator: search NumberOfTableEntries entries by VendorGuid,
// which tells what type VendorTable points to.
typedef struct {
  EFI_GUID VendorGuid;
  void *VendorTable;
} EFI_CONFIGURATION_TABLE;

typedef struct {
  EFI_TABLE_HEADER Hdr;
  CHAR16 *FirmwareVendor;
  UINT32 FirmwareRevision;
  EFI_HANDLE ConsoleInHandle;
  EFI_SIMPLE_TEXT_INPUT_PROTOCOL *ConIn;
  EFI_HANDLE ConsoleOutHandle;
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *ConOut;
  EFI_HANDLE StandardErrorHandle;
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *StdErr;
  EFI_RUNTIME_SERVICES *RuntimeServices;
  // Invalid once ExitBootServices succeeds, as are the console handles and protocols above;
  // RuntimeServices stays usable.
  EFI_BOOT_SERVICES *BootServices;
  UINTN NumberOfTableEntries;
  EFI_CONFIGURATION_TABLE *ConfigurationTable;
} EFI_SYSTEM_TABLE;

typedef EFI_STATUS(EFIAPI *EFI_IMAGE_ENTRY_POINT)(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);

// A 16-byte GUID plus an 8-byte pointer; a different size would throw off each entry after the
// first.
static_assert(sizeof(EFI_CONFIGURATION_TABLE) == 24, "configuration table entry is 24 bytes");
static_assert(offsetof(EFI_SYSTEM_TABLE, FirmwareRevision) == 32, "FirmwareRevision offset");
static_assert(offsetof(EFI_SYSTEM_TABLE, ConOut) == 64, "ConOut offset");
static_assert(offsetof(EFI_SYSTEM_TABLE, RuntimeServices) == 88, "RuntimeServices offset");
static_assert(offsetof(EFI_SYSTEM_TABLE, BootServices) == 96, "BootServices offset");
static_assert(offsetof(EFI_SYSTEM_TABLE, NumberOfTableEntries) == 104, "NumberOfTableEntries offset");
static_assert(offsetof(EFI_SYSTEM_TABLE, ConfigurationTable) == 112, "ConfigurationTable offset");
static_assert(sizeof(EFI_SYSTEM_TABLE) == 120, "EFI_SYSTEM_TABLE size");
