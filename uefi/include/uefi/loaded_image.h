// EFI_LOADED_IMAGE_PROTOCOL.
#pragma once

#include <uefi/base.h>
#include <uefi/device_path.h>
#include <uefi/system_table.h>

// 5b1b31a1-9562-11d2-8e3f-00a0c969723b
#define EFI_LOADED_IMAGE_PROTOCOL_GUID                                             \
  {                                                                                \
    0x5b1b31a1, 0x9562, 0x11d2, { 0x8e, 0x3f, 0x00, 0xa0, 0xc9, 0x69, 0x72, 0x3b } \
  }
#define EFI_LOADED_IMAGE_PROTOCOL_REVISION 0x1000

// One such record describes each loaded image and is found on the image's handle. The offsets
// include padding after both 32-bit fields, Revision and LoadOptionsSize, because a pointer
// follows each.
typedef struct {
  UINT32 Revision;
  EFI_HANDLE ParentHandle;
  EFI_SYSTEM_TABLE *SystemTable;
  EFI_HANDLE DeviceHandle;
  EFI_DEVICE_PATH_PROTOCOL *FilePath;
  void *Reserved;
  // In bytes: a CHAR16 string of 5 units with its terminator gives 12.
  UINT32 LoadOptionsSize;
  void *LoadOptions;
  void *ImageBase;
  UINT64 ImageSize;
  EFI_MEMORY_TYPE ImageCodeType;
  EFI_MEMORY_TYPE ImageDataType;
  // NULL unless the image sets it; without a handler a started image cannot be unloaded through
  // UnloadImage.
  EFI_IMAGE_UNLOAD Unload;
} EFI_LOADED_IMAGE_PROTOCOL;

static_assert(offsetof(EFI_LOADED_IMAGE_PROTOCOL, DeviceHandle) == 24, "DeviceHandle offset");
static_assert(offsetof(EFI_LOADED_IMAGE_PROTOCOL, ImageBase) == 64, "ImageBase offset");
static_assert(offsetof(EFI_LOADED_IMAGE_PROTOCOL, Unload) == 88, "Unload offset");
static_assert(sizeof(EFI_LOADED_IMAGE_PROTOCOL) == 96, "EFI_LOADED_IMAGE_PROTOCOL size");
