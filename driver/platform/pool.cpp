#include "platform/pool.h"

#include "platform/bytes.h"
#include "platform/firmware_context.h"

// The allocation and the release are called from many places: one call each costs less image than
// the table loads and the indirect call that inlining would copy into every caller.
__attribute__((noinline)) void *AllocateBuffer(UINTN Size) {
  void *Buffer = nullptr;
  const EFI_STATUS Status = FirmwareContext.BootServices->AllocatePool(EfiBootServicesData, Size, &Buffer);
  return EFI_ERROR(Status) ? nullptr : Buffer;
}

void *AllocateZeroedBuffer(UINTN Size) {
  void *Buffer = AllocateBuffer(Size);
  return Buffer != nullptr ? ZeroBytes(Buffer, Size) : nullptr;
}

void *AllocateCopiedBuffer(UINTN Size, const void *Source) {
  void *Buffer = AllocateBuffer(Size);
  return Buffer != nullptr ? CopyBytes(Buffer, Source, Size) : nullptr;
}

__attribute__((noinline)) EFI_STATUS ReleaseBuffer(void *Buffer) {
  return FirmwareContext.BootServices->FreePool(Buffer);
}
