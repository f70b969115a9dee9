// EFI_GET_PCD_INFO_PROTOCOL (PI) and EFI_PCD_INFO.
#pragma once

#include <uefi/base.h>

// fd0f4478-0efd-461d-ba2d-e58c45fd5f5e
#define EFI_GET_PCD_INFO_PROTOCOL_GUID                                             \
  {                                                                                \
    0xfd0f4478, 0x0efd, 0x461d, { 0xba, 0x2d, 0xe5, 0x8c, 0x45, 0xfd, 0x5f, 0x5e } \
  }

// Values run from 0 in this order, so BOOL is 4 and PTR is 5; reordering would misread what the
// firmware stores.
typedef enum {
  EFI_PCD_TYPE_8,
  EFI_PCD_TYPE_16,
  EFI_PCD_TYPE_32,
  EFI_PCD_TYPE_64,
  EFI_PCD_TYPE_BOOL,
  EFI_PCD_TYPE_PTR
} EFI_PCD_TYPE;

// Filled in by GetInfo. PcdType takes 4 bytes and 4 bytes of padding follow, which puts PcdSize at
// 8.
typedef struct {
  EFI_PCD_TYPE PcdType;
  // In bytes.
  UINTN PcdSize;
  // A pool buffer owned by the caller, released with FreePool; NULL when the token has no name.
  CHAR8 *PcdName;
} EFI_PCD_INFO;

// A NULL Guid selects the default token space.
typedef EFI_STATUS(EFIAPI *EFI_GET_PCD_INFO_PROTOCOL_GET_INFO)(const EFI_GUID *Guid, UINTN TokenNumber,
                                                               EFI_PCD_INFO *PcdInfo);
// Returns the SKU id directly, not a status, so there is no error to check.
typedef UINTN(EFIAPI *EFI_GET_PCD_INFO_PROTOCOL_GET_SKU)(void);

typedef struct {
  EFI_GET_PCD_INFO_PROTOCOL_GET_INFO GetInfo;
  EFI_GET_PCD_INFO_PROTOCOL_GET_SKU GetSku;
} EFI_GET_PCD_INFO_PROTOCOL;

static_assert(sizeof(EFI_PCD_TYPE) == 4, "EFI_PCD_TYPE is 32-bit");
static_assert(offsetof(EFI_PCD_INFO, PcdSize) == 8 && offsetof(EFI_PCD_INFO, PcdName) == 16, "EFI_PCD_INFO layout");
