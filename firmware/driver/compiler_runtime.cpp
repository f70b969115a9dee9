// The C library routines that the compiler may call on its own (struct copies, zero
// initialisation) in the freestanding firmware build, which links no library. They sit on the
// driver's own byte routines. The host build takes them from the host's C library instead.
#include "platform/bytes.h"

#include <uefi/base.h>

extern "C" {

void *memcpy(void *Destination, const void *Source, size_t Length) { return CopyBytes(Destination, Source, Length); }

void *memmove(void *Destination, const void *Source, size_t Length) { return CopyBytes(Destination, Source, Length); }

void *memset(void *Buffer, int Value, size_t Length) {
  if (Value == 0) return ZeroBytes(Buffer, Length);
  UINT8 *Bytes = static_cast<UINT8 *>(Buffer);
  for (size_t Index = 0; Index < Length; ++Index) Bytes[Index] = static_cast<UINT8>(Value);
  return Buffer;
}

}  // extern "C"
