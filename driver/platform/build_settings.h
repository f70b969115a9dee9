// The driver's build-time settings. Nothing is configured at run time: the database images are the
// platform's configuration, and these values are fixed when the driver is built.
#pragma once

#include <uefi/base.h>

#if !defined(PCDB_OWN_FILE_GUID)
#error "PCDB_OWN_FILE_GUID (an EFI_GUID initializer) must be defined by the build"
#endif
#if !defined(PCDB_VPD_REGION_BASE)
#error "PCDB_VPD_REGION_BASE must be defined by the build"
#endif

// Minimum UEFI revision of the system table; 0 disables the test.
constexpr UINT32 RequiredUefiRevision = 0;
// The driver declares no unload handler, so the loaded image's Unload member stays as the loader
// set it.
constexpr UINT8 UnloadHandlerCount = 0;
// Base address of the read-only VPD region; a KindVpd token's u32 offset is added to it in 32-bit
// arithmetic.
constexpr UINT32 VpdRegionBase = PCDB_VPD_REGION_BASE;
// Largest size, in bytes, that the bounded ASCII string routines accept for a destination.
constexpr UINTN AsciiSizeLimit = 1000000;
// Name GUID of the firmware file that holds the driver and, as its first RAW section, the DXE image.
constexpr EFI_GUID OwnFileGuid = PCDB_OWN_FILE_GUID;
