#include "access/variable_store.h"

#include "access/default_variable.h"
#include "platform/bytes.h"
#include "platform/firmware_context.h"
#include "platform/pool.h"

namespace {

constexpr UINT32 NewVariableAttributes =
    EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;

struct FieldWrite {
  EFI_GUID *VendorGuid;
  CHAR16 *VariableName;
  UINT32 Attributes;
  const void *Data;
  UINTN DataSize;
  UINTN FieldOffset;
  UINTN FieldEnd;  // FieldOffset + DataSize
};

// Copies the field into Buffer (of Size bytes), writes the variable and gives the buffer back.
EFI_STATUS PatchAndWrite(const FieldWrite &Write, UINT32 Attributes, UINT8 *Buffer, UINTN Size) {
  CopyBytes(Buffer + Write.FieldOffset, Write.Data, Write.DataSize);
  const EFI_STATUS Status =
      FirmwareContext.RuntimeServices->SetVariable(Write.VariableName, Write.VendorGuid, Attributes, Size, Buffer);
  ReleaseBuffer(Buffer);
  return Status;
}

// The variable exists with ExistingSize bytes: it keeps its contents and grows to take the field.
EFI_STATUS UpdateVariable(const FieldWrite &Write, UINTN ExistingSize) {
  const UINTN Size = ExistingSize > Write.FieldEnd ? ExistingSize : Write.FieldEnd;
  // Zeroed, so that the bytes between the old end and the field are zero.
  UINT8 *Buffer = static_cast<UINT8 *>(AllocateZeroedBuffer(Size));
  if (Buffer == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  UINT32 OwnAttributes = 0;
  UINTN ReadSize = ExistingSize;
  const EFI_STATUS Status = FirmwareContext.RuntimeServices->GetVariable(Write.VariableName, Write.VendorGuid,
                                                                         &OwnAttributes, &ReadSize, Buffer);
  if (Status != EFI_SUCCESS) {
    // Writing back a buffer the service did not fill would replace the variable with zeros.
    ReleaseBuffer(Buffer);
    return Status;
  }
  return PatchAndWrite(Write, Write.Attributes != 0 ? Write.Attributes : OwnAttributes, Buffer, Size);
}

// The variable does not exist: it is composed from the defaults of every token stored in it.
EFI_STATUS CreateVariable(const FieldWrite &Write) {
  UINTN Size = 0;
  BuildDefaultVariable(Write.VendorGuid, Write.VariableName, &Size, nullptr);
  // The token being written is among those found, but its field must fit whatever the images say.
  if (Size < Write.FieldEnd) {
    Size = Write.FieldEnd;
  }
  UINT8 *Buffer = static_cast<UINT8 *>(AllocateZeroedBuffer(Size));
  if (Buffer == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  UINTN FilledSize = 0;
  BuildDefaultVariable(Write.VendorGuid, Write.VariableName, &FilledSize, Buffer);
  return PatchAndWrite(Write, Write.Attributes != 0 ? Write.Attributes : NewVariableAttributes, Buffer, Size);
}

}  // namespace

EFI_STATUS StoreVariableField(EFI_GUID *VendorGuid, CHAR16 *VariableName, UINT32 Attributes, const void *Data,
                              UINTN DataSize, UINTN FieldOffset) {
  FieldWrite Write = {VendorGuid, VariableName, Attributes, Data, DataSize, FieldOffset, 0};
  // The whole variable is written back with the field patched in: appended instead, it would
  // grow by a copy of itself while the service reported success and reads kept the old field.
  if ((Attributes & EFI_VARIABLE_APPEND_WRITE) != 0) {
    return EFI_INVALID_PARAMETER;
  }
  if (__builtin_add_overflow(FieldOffset, DataSize, &Write.FieldEnd)) {
    return EFI_INVALID_PARAMETER;
  }
  UINTN ExistingSize = 0;
  const EFI_STATUS Probe =
      FirmwareContext.RuntimeServices->GetVariable(VariableName, VendorGuid, nullptr, &ExistingSize, nullptr);
  if (Probe == EFI_BUFFER_TOO_SMALL) {
    return UpdateVariable(Write, ExistingSize);
  }
  if (Probe == EFI_NOT_FOUND) {
    return CreateVariable(Write);
  }
  if (Probe == EFI_SUCCESS) {
    // A variable always has data, so a probe of size 0 cannot succeed; reporting success here
    // would claim a write that never happened.
    return EFI_DEVICE_ERROR;
  }
  return Probe;
}
