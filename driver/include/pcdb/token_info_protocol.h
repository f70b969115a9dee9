// PCD_TOKEN_INFO_PROTOCOL: the driver's own information service, 3 slots.
#pragma once

#include <pcdb/guids.h>
#include <uefi/get_pcd_info_protocol.h>

// Takes the token number alone and fills the caller's PcdInfo; the EFI_STATUS is the only return
// value.
typedef EFI_STATUS(EFIAPI *PCD_TOKEN_INFO_DIRECT_GET_INFO)(UINTN TokenNumber, EFI_PCD_INFO *PcdInfo);

typedef struct {
  PCD_TOKEN_INFO_DIRECT_GET_INFO DirectGetInfo;  // 0
  EFI_GET_PCD_INFO_PROTOCOL_GET_INFO GetInfo;    // 1
  EFI_GET_PCD_INFO_PROTOCOL_GET_SKU GetSku;      // 2
} PCD_TOKEN_INFO_PROTOCOL;

// Three 8-byte pointers make 24 bytes; exchanging two members would still pass, so their order
// needs separate care.
static_assert(sizeof(PCD_TOKEN_INFO_PROTOCOL) == 3 * 8, "PCD_TOKEN_INFO_PROTOCOL has 3 slots");
