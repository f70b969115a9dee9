// Reading a section of the driver's own firmware file from the volume it was loaded from.
#pragma once

#include <uefi/uefi.h>

// The loaded image's DeviceHandle, or NULL when the image has no loaded-image protocol.
EFI_HANDLE ImageDeviceHandle(EFI_HANDLE ImageHandle);
[[nodiscard]] EFI_STATUS ReadFileSection(EFI_HANDLE VolumeHandle, const EFI_GUID *FileName,
                                         EFI_SECTION_TYPE SectionType, UINTN SectionInstance, void **Buffer,
                                         UINTN *Size);
[[nodiscard]] EFI_STATUS ReadOwnRawSection(EFI_SECTION_TYPE SectionType, UINTN SectionInstance, void **Buffer,
                                           UINTN *Size);
