/*
 * Refuses a NULL callback, then passes registrations and cancellations to the listener list, which
 * takes the token number before the GUID.
 */
#include "notify/callback_slots.h"

#include "notify/set_listeners.h"

EFI_STATUS EFIAPI CallbackOnSet(const EFI_GUID *Guid, UINTN TokenNumber, EFI_PCD_PROTOCOL_CALLBACK CallBackFunction) {
  if (CallBackFunction == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  return AddSetListener(TokenNumber, Guid, CallBackFunction);
}

EFI_STATUS EFIAPI CancelCallback(const EFI_GUID *Guid, UINTN TokenNumber, EFI_PCD_PROTOCOL_CALLBACK CallBackFunction) {
  // The list search takes NULL as any callback, so without this test a cancel would remove the
  // token's first live registration.
  if (CallBackFunction == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  return RemoveSetListener(TokenNumber, Guid, CallBackFunction);
}
