#include "notify/callback_slots.h"

#include "entry/driver_state.h"
#include "notify/set_listeners.h"

EFI_STATUS EFIAPI CallbackOnSet(const EFI_GUID *Guid, UINTN TokenNumber, EFI_PCD_PROTOCOL_CALLBACK CallBackFunction) {
  if (CallBackFunction == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  AcquireServiceLock(&DriverState.ServiceLock);
  const EFI_STATUS Status = AddSetListener(TokenNumber, Guid, CallBackFunction);
  ReleaseServiceLock(&DriverState.ServiceLock);
  return Status;
}

EFI_STATUS EFIAPI CancelCallback(const EFI_GUID *Guid, UINTN TokenNumber,
                                 EFI_PCD_PROTOCOL_CALLBACK CallBackFunction) {
  if (CallBackFunction == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  AcquireServiceLock(&DriverState.ServiceLock);
  const EFI_STATUS Status = RemoveSetListener(TokenNumber, Guid, CallBackFunction);
  ReleaseServiceLock(&DriverState.ServiceLock);
  return Status;
}
