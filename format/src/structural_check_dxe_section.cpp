/*
 * Validates a stored DXE section's header in stages, each making the next one's reads possible,
 * and stops at the first failure with a verdict and the offset blamed for it.
 */
#include <pcdb_format/dxe_section_check.h>

#include <pcdb_format/image_view.h>

namespace {

DxeSectionVerdict Blame(DxeSectionVerdict Verdict, UINT32 At, UINT32 *Offset) {
  if (Offset != nullptr) {
    *Offset = At;
  }
  return Verdict;
}

BOOLEAN SignatureHolds(const ImageView &Stored) {
  const UINT8 *Signature = Stored.At(HeaderSignatureGuid);
  for (UINT32 Index = 0; Index < GuidSize; ++Index) {
    if (Signature[Index] != ImageSignatureBytes[Index]) {
      return FALSE;
    }
  }
  return TRUE;
}

}  // namespace

DxeSectionVerdict CheckDxeSection(const UINT8 *Section, UINT64 SectionSize, UINT32 *Offset) {
  // The view is only read from.
  const ImageView Stored(const_cast<UINT8 *>(Section), SectionSize);
  // SignatureHolds does no bounds check, so the GUID's bytes must be known to be present first.
  if (!Stored.Contains(HeaderSignatureGuid, GuidSize)) return Blame(DxeSectionTruncated, 0, Offset);
  if (!SignatureHolds(Stored)) return Blame(DxeSectionSignature, HeaderSignatureGuid, Offset);
  // Tested after the signature, so a short section with a wrong GUID reports the signature, not
  // truncation.
  if (!Stored.Contains(0, ImageHeaderSize)) return Blame(DxeSectionTruncated, 0, Offset);
  const UINT32 ImageLength = Stored.ImageLength();
  if (ImageLength < ImageHeaderSize) return Blame(DxeSectionLengthBelowHeader, HeaderImageLength, Offset);
  // Bytes beyond ImageLength are accepted.
  if (SectionSize < ImageLength) return Blame(DxeSectionTruncated, HeaderImageLength, Offset);
  UINT32 Span = 0;
  // Length 0x1000 with zero fill 0xFFFFF000 sums to 2^32 and is refused.
  if (__builtin_add_overflow(ImageLength, Stored.ZeroFillSize(), &Span)) {
    return Blame(DxeSectionSpanPast32Bits, HeaderZeroFillSize, Offset);
  }
  return Blame(DxeSectionHolds, 0, Offset);
}
