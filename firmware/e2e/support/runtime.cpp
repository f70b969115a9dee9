// The few C library routines that the compiler may call on its own for struct copies and
// zero-initialisation. The applications are freestanding and link no library, so they bring these.
#include <uefi/base.h>

extern "C" {

void *memcpy(void *Destination, const void *Source, size_t Length) {
  UINT8 *To = static_cast<UINT8 *>(Destination);
  const UINT8 *From = static_cast<const UINT8 *>(Source);
  for (size_t Index = 0; Index < Length; ++Index) To[Index] = From[Index];
  return Destination;
}

void *memmove(void *Destination, const void *Source, size_t Length) {
  UINT8 *To = static_cast<UINT8 *>(Destination);
  const UINT8 *From = static_cast<const UINT8 *>(Source);
  if (To < From) {
    for (size_t Index = 0; Index < Length; ++Index) To[Index] = From[Index];
  } else {
    for (size_t Index = Length; Index > 0; --Index) To[Index - 1] = From[Index - 1];
  }
  return Destination;
}

void *memset(void *Buffer, int Value, size_t Length) {
  UINT8 *To = static_cast<UINT8 *>(Buffer);
  for (size_t Index = 0; Index < Length; ++Index) To[Index] = static_cast<UINT8>(Value);
  return Buffer;
}

int memcmp(const void *A, const void *B, size_t Length) {
  const UINT8 *Left = static_cast<const UINT8 *>(A);
  const UINT8 *Right = static_cast<const UINT8 *>(B);
  for (size_t Index = 0; Index < Length; ++Index) {
    if (Left[Index] != Right[Index]) return Left[Index] < Right[Index] ? -1 : 1;
  }
  return 0;
}

}  // extern "C"
