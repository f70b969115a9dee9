// EFI_DEVICE_PATH_PROTOCOL node header.
#pragma once

#include <uefi/base.h>

// Declares the device path node header; Length is little-endian and includes the header.
typedef struct {
  UINT8 Type;
  UINT8 SubType;
  UINT8 Length[2];
} EFI_DEVICE_PATH_PROTOCOL;

#define END_DEVICE_PATH_TYPE 0x7F
#define END_ENTIRE_DEVICE_PATH_SUBTYPE 0xFF
