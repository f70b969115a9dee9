// Boot-services pool memory (EfiBootServicesData): the driver's only source of memory.
#pragma once

#include <uefi/uefi.h>

void *AllocateBuffer(UINTN Size);
void *AllocateZeroedBuffer(UINTN Size);
void *AllocateCopiedBuffer(UINTN Size, const void *Source);
EFI_STATUS ReleaseBuffer(void *Buffer);
