#include "catalogue/space_walk.h"

#include "catalogue/catalogue_slots.h"
#include "database/lookup_index.h"
#include "entry/driver_state.h"
#include "platform/pool.h"

namespace {

// Whether a DXE space is already listed from the PEI image: the space list places the PEI
// spaces first.
BOOLEAN PeiSpace(const EFI_GUID *Guid) {
  UINTN Position = 0;
  return IndexedSpacePosition(Guid, &Position) && Position < DriverState.LookupIndex->PeiSpaceCount;
}

}  // namespace

// A GUID that one GuidArray repeats is one space: lookups only ever reach its first copy, and a
// list that held it twice would send a walk from its second copy back to its first for ever.
// Start-up has marked the entry where each GUID value first appears in the map.
const EFI_GUID **CollectDistinctSpaces(UINTN *Count, const ImageMaps &Maps) {
  const EFI_GUID **List = static_cast<const EFI_GUID **>(AllocateZeroedBuffer(*Count * sizeof(EFI_GUID *)));
  if (List == nullptr) {
    return nullptr;
  }
  UINTN Collected = 0;
  for (UINTN Index = 0; Index < *Count; ++Index) {
    if (IndexedFirstAppearance(Maps.InPei, Index)) {
      List[Collected++] = GuidAt(Maps, EntryGuidIndex(Maps, Index));
    }
  }
  *Count = Collected;
  return List;
}

// Both temporary lists are collected before SpaceScratch is touched, so a failed allocation
// leaves the list unbuilt (its first slot NULL) for a later call to build.
EFI_STATUS BuildSpaceList() {
  UINTN PeiCount = 0;
  const EFI_GUID **PeiList = nullptr;
  if (!DriverState.PeiExternalMapEmpty) {
    const ImageMaps PeiMaps = MapsOfImage(TRUE);
    PeiCount = PeiMaps.EntryCount;
    PeiList = CollectDistinctSpaces(&PeiCount, PeiMaps);
    if (PeiList == nullptr) {
      return EFI_OUT_OF_RESOURCES;
    }
  }
  UINTN DxeCount = 0;
  const EFI_GUID **DxeList = nullptr;
  if (!DriverState.DxeExternalMapEmpty) {
    const ImageMaps DxeMaps = MapsOfImage(FALSE);
    DxeCount = DxeMaps.EntryCount;
    DxeList = CollectDistinctSpaces(&DxeCount, DxeMaps);
    if (DxeList == nullptr) {
      if (PeiList != nullptr) {
        (void)ReleaseBuffer(PeiList);
      }
      return EFI_OUT_OF_RESOURCES;
    }
  }
  const EFI_GUID **Scratch = DriverState.SpaceScratch;
  UINTN Listed = 0;
  for (UINTN Index = 0; Index < PeiCount; ++Index) {
    Scratch[Listed++] = PeiList[Index];
  }
  for (UINTN Index = 0; Index < DxeCount; ++Index) {
    if (!PeiSpace(DxeList[Index])) {
      Scratch[Listed++] = DxeList[Index];
    }
  }
  DriverState.SpaceScratchCount = Listed;
  if (PeiList != nullptr) {
    (void)ReleaseBuffer(PeiList);
  }
  if (DxeList != nullptr) {
    (void)ReleaseBuffer(DxeList);
  }
  return EFI_SUCCESS;
}

EFI_STATUS NextTokenSpace(const EFI_GUID **Guid) {
  if (DriverState.PeiExternalMapEmpty && DriverState.DxeExternalMapEmpty) {
    return EFI_NOT_FOUND;
  }
  if (DriverState.SpaceScratch[0] == nullptr) {
    const EFI_STATUS Status = BuildSpaceList();
    if (Status != EFI_SUCCESS) {
      return Status;
    }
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
