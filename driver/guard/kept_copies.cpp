#include "guard/kept_copies.h"

#include "database/driver_state.h"
#include "platform/bytes.h"
#include "platform/pool.h"

void *AlignedArgument(UINT8 *Source, UINTN Bytes, UINTN Alignment) {
  if (reinterpret_cast<UINTN>(Source) % Alignment == 0) {
    return Source;
  }
  for (KeptCopy *Copy = DriverState.GuardCopies; Copy != nullptr; Copy = Copy->Next) {
    if (Copy->Source == Source) {
      return Copy + 1;
    }
  }
  UINTN Size = 0;
  // Coverage: the argument lies inside an image span, so its size plus a node cannot overflow.
  if (__builtin_add_overflow(Bytes, sizeof(KeptCopy), &Size)) {  // GCOVR_EXCL_BR_LINE
    return nullptr;                                              // GCOVR_EXCL_LINE
  }
  // Pool memory is 8-byte aligned and the node is a multiple of 8 bytes, so the copy is aligned
  // for both CHAR16 and EFI_GUID.
  KeptCopy *Copy = static_cast<KeptCopy *>(AllocateBuffer(Size));
  if (Copy == nullptr) {
    return nullptr;
  }
  Copy->Source = Source;
  CopyBytes(Copy + 1, Source, Bytes);
  Copy->Next = DriverState.GuardCopies;
  DriverState.GuardCopies = Copy;
  return Copy + 1;
}
