#include <pcdb_format/dxe_section_check.h>
#include "entry/database_assembly.h"
#include "platform/pool.h"
#include "platform/section_read.h"

namespace {

// Whether the section holds a whole DXE image that can be expanded in 32-bit arithmetic: the
// shared verdict, as start-up reports it.
EFI_STATUS CheckSection(UINT8 *Section, UINTN SectionSize) {
  switch (CheckDxeSection(Section, SectionSize, nullptr)) {
    case DxeSectionHolds:
      return EFI_SUCCESS;
    case DxeSectionSignature:
      return EFI_INCOMPATIBLE_VERSION;
    default:
      return EFI_VOLUME_CORRUPTED;
  }
}

}  // namespace

EFI_STATUS LoadDxeImage(UINT8 **Section, UINTN *SectionSize) {
  void *Buffer = nullptr;
  UINTN Size = 0;
  const EFI_STATUS ReadStatus = ReadOwnRawSection(EFI_SECTION_RAW, 0, &Buffer, &Size);
  if (EFI_ERROR(ReadStatus)) return ReadStatus;
  // A volume that reports success must also have handed over a buffer.
  if (Buffer == nullptr) return EFI_VOLUME_CORRUPTED;

  const EFI_STATUS Status = CheckSection(static_cast<UINT8 *>(Buffer), Size);
  if (EFI_ERROR(Status)) {
    (void)ReleaseBuffer(Buffer);
    return Status;
  }
  *Section = static_cast<UINT8 *>(Buffer);
  *SectionSize = Size;
  return EFI_SUCCESS;
}
