#include "access/variable_fetch.h"

#include "platform/firmware_context.h"
#include "platform/pool.h"

EFI_STATUS FetchVariable(EFI_GUID *VendorGuid, CHAR16 *VariableName, void **Buffer, UINTN *DataSize) {
  EFI_GET_VARIABLE GetVariable = FirmwareContext.RuntimeServices->GetVariable;
  UINTN Size = 0;
  EFI_STATUS Status = GetVariable(VariableName, VendorGuid, nullptr, &Size, nullptr);
  if (Status == EFI_SUCCESS) {
    // A variable always has data, so a probe of size 0 cannot succeed: there is nothing to use.
    return EFI_NOT_FOUND;
  }
  if (Status != EFI_BUFFER_TOO_SMALL) {
    return Status;
  }
  void *Data = AllocateBuffer(Size);
  if (Data == nullptr) {
    // Never hand the service a NULL buffer: one that reads a zero size as "no data" would succeed.
    return EFI_OUT_OF_RESOURCES;
  }
  Status = GetVariable(VariableName, VendorGuid, nullptr, &Size, Data);
  if (Status != EFI_SUCCESS) {
    ReleaseBuffer(Data);
    return Status;
  }
  *Buffer = Data;
  *DataSize = Size;
  return EFI_SUCCESS;
}
