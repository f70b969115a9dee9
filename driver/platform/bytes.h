// Byte copying and zeroing. CopyBytes is overlap-safe in either direction.
#pragma once

#include <uefi/base.h>

void *CopyBytes(void *Destination, const void *Source, UINTN Length);
void *ZeroBytes(void *Buffer, UINTN Length);
