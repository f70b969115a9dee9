// The four constant protocol instances, installed as they are.
#pragma once

#include <pcdb/token_info_protocol.h>
#include <pcdb/token_service_protocol.h>
#include <uefi/uefi.h>

extern const PCD_TOKEN_SERVICE_PROTOCOL TokenServiceProtocol;
extern const EFI_PCD_PROTOCOL PcdProtocol;
extern const PCD_TOKEN_INFO_PROTOCOL TokenInfoProtocol;
extern const EFI_GET_PCD_INFO_PROTOCOL GetPcdInfoProtocol;
