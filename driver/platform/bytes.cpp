#include "platform/bytes.h"

// Plain byte loops. The firmware build's memcpy, memmove and memset are built on these two, so
// they must not be turned into calls to those functions: the driver is compiled with
// -ffreestanding -fno-builtin, which keeps the compiler from recognising the loops as such. Both
// stay out of line: called from many places, a call is smaller than the loop copied into each.

__attribute__((noinline)) void *CopyBytes(void *Destination, const void *Source, UINTN Length) {
  UINT8 *To = static_cast<UINT8 *>(Destination);
  const UINT8 *From = static_cast<const UINT8 *>(Source);
  if (Length == 0 || To == From) return Destination;
  // A destination that starts inside the source range would overwrite source bytes before they
  // are read if copied upwards, so that case runs from the top down.
  const UINTN ToAddress = reinterpret_cast<UINTN>(To);
  const UINTN FromAddress = reinterpret_cast<UINTN>(From);
  if (ToAddress > FromAddress && ToAddress - FromAddress < Length) {
    for (UINTN Index = Length; Index > 0; --Index) To[Index - 1] = From[Index - 1];
  } else {
    for (UINTN Index = 0; Index < Length; ++Index) To[Index] = From[Index];
  }
  return Destination;
}

__attribute__((noinline)) void *ZeroBytes(void *Buffer, UINTN Length) {
  UINT8 *Bytes = static_cast<UINT8 *>(Buffer);
  for (UINTN Index = 0; Index < Length; ++Index) Bytes[Index] = 0;
  return Buffer;
}
