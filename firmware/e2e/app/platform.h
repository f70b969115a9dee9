// The platform side of the end-to-end application: what the PEI phase and the DXE core would
// hand the driver. The files come from the disk (pcdb.fv as `pcdb package` wrote it, pei.bin and
// vpd.bin): a HOB list with the PEI image, the firmware volume whose file OwnFileGuid carries the
// DXE image as its first RAW section and the driver as its PE32 section, the VPD region at the
// driver's VpdRegionBase, and the driver image itself, loaded from the volume and started through
// the firmware's own image services.
#pragma once

#include <uefi/uefi.h>

namespace e2e {

// VpdRegionBase of the driver image that the application loads: both are built with it.
inline constexpr EFI_PHYSICAL_ADDRESS VpdRegionBase = PCDB_E2E_VPD_REGION_BASE;

// What the volume's ReadSection saw.
struct SectionReadLog {
  UINTN Calls;
  UINTN OwnRawReads;      // calls for OwnFileGuid, EFI_SECTION_RAW, instance 0
  UINTN PoolAllocations;  // calls that came with *Buffer NULL and got a pool buffer
  UINTN CallerBuffers;    // calls that came with a buffer of their own
  EFI_STATUS LastStatus;
};
extern SectionReadLog SectionReads;

// The disk's file names.
inline constexpr const CHAR16 *VolumeFileName = u"pcdb.fv";
inline constexpr const CHAR16 *PeiImageFileName = u"pei.bin";
inline constexpr const CHAR16 *VpdRegionFileName = u"vpd.bin";

// Reads the volume, the PEI image and the VPD region (when the disk has one) from the disk, and
// finds the driver's file in the volume. On failure `Which` names the file at fault.
EFI_STATUS ReadPlatformFiles(const CHAR16 **Which);

// The DXE image as the volume's RAW section holds it (after ReadPlatformFiles).
EFI_STATUS PackagedDxeImage(const UINT8 **Image, UINTN *Size);

// Builds the HOB list (PHIT, a CPU HOB, an unrelated GUID HOB, the PEI image's GUID HOB, the end
// marker) in pool memory and installs it as the EFI_HOB_LIST_GUID configuration table.
EFI_STATUS InstallHobList(void **HobList);

// Creates a handle carrying the application's EFI_FIRMWARE_VOLUME2_PROTOCOL.
EFI_STATUS InstallFirmwareVolume(EFI_HANDLE *VolumeHandle);

// Copies the VPD region's content to pages allocated at VpdRegionBase.
EFI_STATUS PlaceVpdRegion();

// Prints the firmware's free memory ranges (to explain a refused VPD placement).
void PrintConventionalMemory();

// LoadImage from the volume's PE32 section of the driver's file; then points the new image's
// EFI_LOADED_IMAGE_PROTOCOL.DeviceHandle at the volume (a buffer-loaded image has none).
EFI_STATUS LoadDriver(EFI_HANDLE VolumeHandle, EFI_HANDLE *DriverImageHandle, EFI_LOADED_IMAGE_PROTOCOL **Loaded);

// The firmware volume's name GUID for the driver's own file.
const EFI_GUID &OwnFileGuid();

}  // namespace e2e
