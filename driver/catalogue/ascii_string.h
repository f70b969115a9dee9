// The ASCII string routines that the name composition uses. Strings are byte strings ended by
// NUL.
#pragma once

#include <uefi/uefi.h>

// Bytes before the first NUL; no bound.
UINTN StringLength(const CHAR8 *String);
// StringLength + 1: the string with its NUL.
UINTN StringSize(const CHAR8 *String);
// 0 for NULL; else the bytes before the first NUL, at most Max.
UINTN BoundedStringLength(const CHAR8 *String, UINTN Max);

// TRUE when Size1 bytes at Base1 and Size2 bytes at Base2 share a byte; two empty ranges at one
// address count as overlapping only when either is not empty.
BOOLEAN RangesOverlap(const void *Base1, UINTN Size1, const void *Base2, UINTN Size2);

// Appends Source to the string in Destination, whose whole buffer (final NUL included) is
// DestinationSize bytes; refuses a DestinationSize above SizeLimit (0: no limit). Nothing is
// written when a check fails.
[[nodiscard]] EFI_STATUS AppendStringWithinLimit(CHAR8 *Destination, UINTN DestinationSize, const CHAR8 *Source,
                                                 UINTN SizeLimit);
