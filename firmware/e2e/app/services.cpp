/*
 * Holds the one shared table of firmware services and the small freestanding helpers for comparing
 * and moving bytes.
 */
#include "app/services.h"

namespace e2e {

constinit Services Firmware = {};

// The raise is undone at once; otherwise the caller would go on running at TPL_HIGH_LEVEL.
EFI_TPL CurrentTpl() {
  EFI_TPL Tpl = Firmware.Boot->RaiseTPL(TPL_HIGH_LEVEL);
  Firmware.Boot->RestoreTPL(Tpl);
  return Tpl;
}

bool SameGuid(const EFI_GUID &A, const EFI_GUID &B) { return SameBytes(&A, &B, sizeof(EFI_GUID)); }

bool SameAscii(const char *A, const char *B) {
  // A null string equals only another null, not an empty string.
  if (A == nullptr || B == nullptr) return A == B;
  for (; *A != '\0' && *A == *B; ++A, ++B) {}
  return *A == *B;
}

bool SameUtf16(const CHAR16 *A, const CHAR16 *B) {
  if (A == nullptr || B == nullptr) return A == B;
  for (; *A != 0 && *A == *B; ++A, ++B) {}
  return *A == *B;
}

// Copies upwards, so overlapping ranges come out right only when Destination lies below Source.
void CopyBytes(void *Destination, const void *Source, UINTN Length) {
  UINT8 *To = static_cast<UINT8 *>(Destination);
  const UINT8 *From = static_cast<const UINT8 *>(Source);
  for (UINTN Index = 0; Index < Length; ++Index) To[Index] = From[Index];
}

void FillBytes(void *Destination, UINT8 Value, UINTN Length) {
  UINT8 *To = static_cast<UINT8 *>(Destination);
  for (UINTN Index = 0; Index < Length; ++Index) To[Index] = Value;
}

}  // namespace e2e
