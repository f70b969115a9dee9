/*
 * Measures NUL-terminated byte strings and appends one to another inside a fixed buffer. The
 * append builds on the bounded length and the overlap test, and finishes its checks before the
 * first store.
 */
#include "catalogue/ascii_string.h"

#include "platform/bytes.h"

UINTN StringLength(const CHAR8 *String) {
  UINTN Length = 0;
  while (String[Length] != '\0') {
    ++Length;
  }
  return Length;
}

UINTN StringSize(const CHAR8 *String) { return StringLength(String) + 1; }

UINTN BoundedStringLength(const CHAR8 *String, UINTN Max) {
  if (String == nullptr) {
    return 0;
  }
  UINTN Length = 0;
  while (Length < Max && String[Length] != '\0') {
    ++Length;
  }
  return Length;
}

BOOLEAN RangesOverlap(const void *Base1, UINTN Size1, const void *Base2, UINTN Size2) {
  const UINTN Start1 = reinterpret_cast<UINTN>(Base1);
  const UINTN Start2 = reinterpret_cast<UINTN>(Base2);
  // Distances instead of end addresses, so that a range reaching the top of the address space
  // cannot wrap.
  if (Start1 < Start2) {
    // With Start1 100 and Size1 4, a Start2 of 103 is 3 away and overlaps; 104 is 4 away and
    // merely adjoins.
    return Start2 - Start1 < Size1;
  }
  if (Start1 > Start2) {
    return Start1 - Start2 < Size2;
  }
  return Size1 != 0 || Size2 != 0;
}

EFI_STATUS AppendStringWithinLimit(CHAR8 *Destination, UINTN DestinationSize, const CHAR8 *Source, UINTN SizeLimit) {
  // A NULL Destination gives length 0 here, so measuring ahead of the NULL check reads nothing.
  const UINTN DestinationLength = BoundedStringLength(Destination, DestinationSize);
  if (Destination == nullptr || Source == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  if (SizeLimit != 0 && DestinationSize > SizeLimit) {
    return EFI_INVALID_PARAMETER;
  }
  if (DestinationSize == 0) {
    return EFI_INVALID_PARAMETER;
  }
  if (DestinationSize == DestinationLength) {
    return EFI_BAD_BUFFER_SIZE;  // no NUL inside the buffer
  }
  // Room counts the final NUL: 8 bytes holding "abc" leave 5, so a Source of 4 characters fits and
  // one of 5 is refused.
  const UINTN Room = DestinationSize - DestinationLength;
  const UINTN CopyLength = BoundedStringLength(Source, Room);
  if (CopyLength >= Room) {
    return EFI_BUFFER_TOO_SMALL;  // Source and its NUL don't fit
  }
  if (RangesOverlap(Destination, DestinationSize, Source, CopyLength + 1)) {
    return EFI_ACCESS_DENIED;
  }
  CopyBytes(Destination + DestinationLength, Source, CopyLength);
  Destination[DestinationLength + CopyLength] = '\0';
  return EFI_SUCCESS;
}
