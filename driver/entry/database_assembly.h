// Assembly of the two database images into DriverState, before anything is published.
#pragma once

#include <uefi/uefi.h>

// Reads the DXE image's RAW section and checks its signature and lengths. On success the caller
// owns *Section (SectionSize bytes) and releases it; on failure nothing is left allocated.
[[nodiscard]] EFI_STATUS LoadDxeImage(UINT8 **Section, UINTN *SectionSize);

// Fills DriverState from both images. On failure everything it allocated is given back and
// DriverState holds no database: the caller must publish nothing.
[[nodiscard]] EFI_STATUS AssembleDatabase();

// Gives back everything a successful AssembleDatabase allocated, for a start-up that fails after
// it: the DXE core unloads a driver whose entry fails, so nothing may stay behind.
void ReleaseDatabase();
