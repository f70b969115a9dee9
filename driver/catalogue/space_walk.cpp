#include "catalogue/space_walk.h"

#include "catalogue/catalogue_slots.h"
#include "database/driver_state.h"
#include "database/lookup_index.h"

// Start-up has given each space its place in the list; the first walk lays the list out from
// those places, with no allocation of its own.
void BuildSpaceList() {
  IndexedSpaceList(DriverState.SpaceScratch);
  DriverState.SpaceScratchCount = DriverState.LookupIndex->SpaceCount;
}

EFI_STATUS NextTokenSpace(const EFI_GUID **Guid) {
  if (DriverState.PeiExternalMapEmpty && DriverState.DxeExternalMapEmpty) {
    return EFI_NOT_FOUND;
  }
  if (DriverState.SpaceScratch[0] == nullptr) {
    BuildSpaceList();
  }
  const EFI_GUID **Spaces = DriverState.SpaceScratch;
  const UINTN Count = DriverState.SpaceScratchCount;
  if (*Guid == nullptr) {
    *Guid = Spaces[0];
    return EFI_SUCCESS;
  }
  // Start-up has given each space (by value) its place in the list.
  UINTN Index = 0;
  if (!IndexedSpacePosition(*Guid, &Index)) {
    return EFI_NOT_FOUND;
  }
  *Guid = Index + 1 < Count ? Spaces[Index + 1] : nullptr;
  return *Guid != nullptr ? EFI_SUCCESS : EFI_NOT_FOUND;
}

EFI_STATUS EFIAPI GetNextTokenSpace(const EFI_GUID **Guid) {
  if (Guid == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  return NextTokenSpace(Guid);
}
