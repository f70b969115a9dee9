// The verdict on a DXE RAW section before its image is expanded: one rule, which start-up, the
// image checker, the reader and the packager all ask, so that they refuse the same sections.
#pragma once

#include <uefi/base.h>

// What is wrong with a DXE section, in the order it is examined.
enum DxeSectionVerdict : UINT32 {
  DxeSectionHolds = 0,
  DxeSectionTruncated,          // shorter than the signature, than the header, or than its ImageLength
  DxeSectionSignature,          // the SignatureGuid is not PCD_IMAGE_SIGNATURE_GUID
  DxeSectionLengthBelowHeader,  // ImageLength below the 72-byte header
  DxeSectionSpanPast32Bits,     // ImageLength + ZeroFillSize does not fit 32 bits
};

// The verdict on SectionSize bytes at Section; *Offset (when not NULL) receives the offset the
// verdict blames (0, or the ImageLength or ZeroFillSize field).
DxeSectionVerdict CheckDxeSection(const UINT8 *Section, UINT64 SectionSize, UINT32 *Offset);
