// The platform's files on the disk the application was loaded from: the firmware volume, the PEI
// image and the VPD region, read through the firmware's simple file system protocol.
#pragma once

#include <uefi/uefi.h>

namespace e2e {

struct DiskFile {
  UINT8 *Bytes;  // pool memory, owned by the application for its whole run
  UINTN Size;
};

// Reads the whole file `Name` from the root directory of the application's own file system (the
// device its loaded image names), or of the first file system that has it.
EFI_STATUS ReadDiskFile(const CHAR16 *Name, DiskFile *File);

}  // namespace e2e
