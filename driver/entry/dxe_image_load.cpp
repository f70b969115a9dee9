/*
 * Reads the driver's own RAW section into a pool buffer and hands it over only once its signature
 * and lengths hold, so ExpandDxeImage can size and copy the image without checking again.
 */
#include "database/image_view.h"
#include "entry/database_assembly.h"
#include "platform/guid.h"
#include "platform/pool.h"
#include "platform/section_read.h"

#include <pcdb/guids.h>

namespace {

// Whether the section holds a whole DXE image that can be expanded in 32-bit arithmetic.
EFI_STATUS CheckDxeSection(UINT8 *Section, UINTN SectionSize) {
  const ImageView Stored(Section, SectionSize);
  if (!Stored.Contains(HeaderSignatureGuid, GuidSize)) return EFI_VOLUME_CORRUPTED;
  const EFI_GUID Signature = PCD_IMAGE_SIGNATURE_GUID;
  if (!SameGuid(Stored.Signature(), &Signature)) return EFI_INCOMPATIBLE_VERSION;
  // Tested after the signature, so a short section with a foreign signature reports
  // EFI_INCOMPATIBLE_VERSION, not corruption.
  if (!Stored.Contains(0, ImageHeaderSize)) return EFI_VOLUME_CORRUPTED;
  const UINT32 ImageLength = Stored.ImageLength();
  // Bytes after ImageLength are tolerated; ExpandDxeImage copies only ImageLength bytes.
  if (ImageLength < ImageHeaderSize || SectionSize < ImageLength) return EFI_VOLUME_CORRUPTED;
  UINT32 Span = 0;
  // A length of 0x1000 with a fill of 0xFFFFF800 would wrap to 0x800, a buffer smaller than the
  // copy into it.
  if (__builtin_add_overflow(ImageLength, Stored.ZeroFillSize(), &Span)) return EFI_VOLUME_CORRUPTED;
  return EFI_SUCCESS;
}

}  // namespace

EFI_STATUS LoadDxeImage(UINT8 **Section, UINTN *SectionSize) {
  void *Buffer = nullptr;
  UINTN Size = 0;
  const EFI_STATUS ReadStatus = ReadOwnRawSection(EFI_SECTION_RAW, 0, &Buffer, &Size);
  if (EFI_ERROR(ReadStatus)) return ReadStatus;
  // A volume that reports success must also have handed over a buffer.
  if (Buffer == nullptr) return EFI_VOLUME_CORRUPTED;

  const EFI_STATUS Status = CheckDxeSection(static_cast<UINT8 *>(Buffer), Size);
  if (EFI_ERROR(Status)) {
    (void)ReleaseBuffer(Buffer);
    return Status;
  }
  *Section = static_cast<UINT8 *>(Buffer);
  *SectionSize = Size;
  return EFI_SUCCESS;
}
