// GUIDs of the database images and of the driver's own protocols.
#pragma once

#include <uefi/base.h>

// 3c7d193c-682c-4c14-a68f-552dea4f437e: first 16 bytes of every database image.
#define PCD_IMAGE_SIGNATURE_GUID                                                   \
  {                                                                                \
    0x3c7d193c, 0x682c, 0x4c14, { 0xa6, 0x8f, 0x55, 0x2d, 0xea, 0x4f, 0x43, 0x7e } \
  }
// ea296d92-0b69-423c-8c28-33b4e0a91268: name of the GUID-extension HOB that carries the PEI image.
#define PCD_PEI_IMAGE_HOB_GUID                                                     \
  {                                                                                \
    0xea296d92, 0x0b69, 0x423c, { 0x8c, 0x28, 0x33, 0xb4, 0xe0, 0xa9, 0x12, 0x68 } \
  }
// 11b34006-d85b-4d0a-a290-d5a571310ef7
#define PCD_TOKEN_SERVICE_PROTOCOL_GUID                                            \
  {                                                                                \
    0x11b34006, 0xd85b, 0x4d0a, { 0xa2, 0x90, 0xd5, 0xa5, 0x71, 0x31, 0x0e, 0xf7 } \
  }
// 5be40f57-fa68-4610-bbbf-e9c5fcdad365
#define PCD_TOKEN_INFO_PROTOCOL_GUID                                               \
  {                                                                                \
    0x5be40f57, 0xfa68, 0x4610, { 0xbb, 0xbf, 0xe9, 0xc5, 0xfc, 0xda, 0xd3, 0x65 } \
  }
// cd3d0a05-9e24-437c-a891-1ee053db7638
#define VARIABLE_WRITE_GUARD_PROTOCOL_GUID                                         \
  {                                                                                \
    0xcd3d0a05, 0x9e24, 0x437c, { 0xa8, 0x91, 0x1e, 0xe0, 0x53, 0xdb, 0x76, 0x38 } \
  }
