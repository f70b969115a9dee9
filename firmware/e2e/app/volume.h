// The firmware volume as a DXE core sees it: the application finds the driver's file in the
// volume it read from the disk and serves the file's sections. Written apart from the tool's
// reader, so that the end-to-end run also checks what `pcdb package` writes against a second
// reading of the PI firmware file system.
#pragma once

#include <uefi/uefi.h>

namespace e2e {

struct DriverFile {
  const UINT8 *Data;  // the sections, after the file header
  UINTN DataSize;
};

// Finds the first volume (signature at an 8-byte-aligned offset) with a good header checksum and
// an FFS2 or FFS3 file system, and in it the file in use named `Name` with good checksums.
// EFI_VOLUME_CORRUPTED for a volume that breaks the rules on the way, EFI_NOT_FOUND without one.
EFI_STATUS FindDriverFile(const UINT8 *Bytes, UINTN Size, const EFI_GUID &Name, DriverFile *File);

// The content of section `Instance` (0-based) of type `Type` at the file's top level.
EFI_STATUS FindSection(const DriverFile &File, EFI_SECTION_TYPE Type, UINTN Instance, const UINT8 **Content,
                       UINTN *ContentSize);

}  // namespace e2e
