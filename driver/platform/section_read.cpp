#include "platform/section_read.h"

#include "platform/build_settings.h"
#include "platform/firmware_context.h"

EFI_HANDLE ImageDeviceHandle(EFI_HANDLE ImageHandle) {
  EFI_GUID LoadedImageGuid = EFI_LOADED_IMAGE_PROTOCOL_GUID;
  void *Interface = nullptr;
  const EFI_STATUS Status = FirmwareContext.BootServices->HandleProtocol(ImageHandle, &LoadedImageGuid, &Interface);
  if (EFI_ERROR(Status) || Interface == nullptr) return nullptr;
  return static_cast<EFI_LOADED_IMAGE_PROTOCOL *>(Interface)->DeviceHandle;
}

EFI_STATUS ReadFileSection(EFI_HANDLE VolumeHandle, const EFI_GUID *FileName, EFI_SECTION_TYPE SectionType,
                           UINTN SectionInstance, void **Buffer, UINTN *Size) {
  // No device handle (the image's loaded-image protocol was missing) means no volume to read.
  if (VolumeHandle == nullptr) return EFI_NOT_FOUND;
  EFI_GUID VolumeGuid = EFI_FIRMWARE_VOLUME2_PROTOCOL_GUID;
  void *Interface = nullptr;
  const EFI_STATUS Status = FirmwareContext.BootServices->HandleProtocol(VolumeHandle, &VolumeGuid, &Interface);
  if (EFI_ERROR(Status) || Interface == nullptr) return EFI_NOT_FOUND;

  // A NULL buffer makes the volume allocate the section's buffer from the pool for the caller.
  *Buffer = nullptr;
  *Size = 0;
  const EFI_FIRMWARE_VOLUME2_PROTOCOL *Volume = static_cast<const EFI_FIRMWARE_VOLUME2_PROTOCOL *>(Interface);
  UINT32 AuthenticationStatus = 0;
  return Volume->ReadSection(Volume, FileName, SectionType, SectionInstance, Buffer, Size, &AuthenticationStatus);
}

EFI_STATUS ReadOwnRawSection(EFI_SECTION_TYPE SectionType, UINTN SectionInstance, void **Buffer, UINTN *Size) {
  // The driver's own file is found by its build-time name in the volume it was loaded from.
  return ReadFileSection(ImageDeviceHandle(FirmwareContext.ImageHandle), &OwnFileGuid, SectionType, SectionInstance,
                         Buffer, Size);
}
