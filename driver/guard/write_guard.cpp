#include "guard/write_guard.h"

#include "database/driver_state.h"
#include "database/token_resolution.h"
#include "database/variable_record.h"
#include "guard/kept_copies.h"
#include "platform/firmware_context.h"

void RequestGuardsForImage(ImageChoice Image, VARIABLE_WRITE_GUARD_PROTOCOL *Guard) {
  const ImageView View = TokenImage(Image);
  const UINTN First = Image == ImageChoice::Pei ? 1 : DriverState.PeiTokenCount + 1;
  const UINTN Count = Image == ImageChoice::Pei ? DriverState.PeiTokenCount : DriverState.DxeTokenCount;
  for (GlobalTokenNumber Token = {First}; Token.Value < First + Count; ++Token.Value) {
    // The current SKU picks the record of a SKU token; a token without an element for it
    // resolves to the word 0, which is no HII kind and is passed over.
    const UINT32 Word = ResolveTokenWord(Image, Token);
    if (!IsHiiKind(StorageKindOf(Word))) {
      continue;
    }
    const UINT32 Record = RecordOffsetOf(Word);
    if ((View.VariableAccessFlagsAt(Record) & AccessReadOnly) == 0) {
      continue;
    }
    // Both lead into the resident image, which lives as long as the driver, or to kept copies.
    UINT8 *Name = View.VariableName(Record);
    UINT8 *VendorGuid = View.At(View.GuidPlace(View.VariableGuidIndexAt(Record)));
    auto *NameArgument = static_cast<CHAR16 *>(AlignedArgument(Name, VariableNameBytes(Name), alignof(CHAR16)));
    auto *GuidArgument = static_cast<EFI_GUID *>(AlignedArgument(VendorGuid, GuidSize, alignof(EFI_GUID)));
    // Without room for an aligned copy the request waits for a later run: the provider's
    // arguments must be naturally aligned.
    if (NameArgument == nullptr || GuidArgument == nullptr) {
      continue;
    }
    // A refused request changes nothing for the others.
    (void)Guard->RequestWriteGuard(Guard, NameArgument, GuidArgument);
  }
}

void EFIAPI OnWriteGuardInstalled(EFI_EVENT Event, void *Context) {
  EFI_GUID ProtocolGuid = VARIABLE_WRITE_GUARD_PROTOCOL_GUID;
  void *Interface = nullptr;
  // The first instance installed answers, whichever installation signalled the event.
  const EFI_STATUS Status = FirmwareContext.BootServices->LocateProtocol(&ProtocolGuid, nullptr, &Interface);
  if (EFI_ERROR(Status) || Interface == nullptr) {
    return;  // not installed yet: a later installation signals again
  }
  auto *Guard = static_cast<VARIABLE_WRITE_GUARD_PROTOCOL *>(Interface);
  RequestGuardsForImage(ImageChoice::Pei, Guard);
  RequestGuardsForImage(ImageChoice::Dxe, Guard);
}
