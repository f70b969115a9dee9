#include "catalogue/image_maps.h"

#include "entry/driver_state.h"
#include "platform/guid.h"

ImageMaps MapsOfImage(BOOLEAN InPei) {
  const UINT8 *Image = InPei ? DriverState.PeiImage : DriverState.DxeImage;
  const UINT32 MapBytes = InPei ? DriverState.PeiExternalMapBytes : DriverState.DxeExternalMapBytes;
  return ImageMaps{
      .InPei = InPei,
      .Image = Image,
      .GuidArray = Image + GuidArrayOffsetOf(Image),
      .GuidArrayBytes = InPei ? DriverState.PeiGuidArrayBytes : DriverState.DxeGuidArrayBytes,
      .Map = Image + ExternalMapOffsetOf(Image),
      .EntryCount = MapBytes / ExternalMapEntrySize,
  };
}

BOOLEAN FindSpaceIndex(const ImageMaps &Maps, const EFI_GUID *Guid, UINTN *GuidIndex) {
  const EFI_GUID *Found = FindGuidInArray(Maps.GuidArray, Maps.GuidArrayBytes, Guid);
  if (Found == nullptr) {
    return FALSE;
  }
  *GuidIndex = static_cast<UINTN>(reinterpret_cast<const UINT8 *>(Found) - Maps.GuidArray) / GuidSize;
  return TRUE;
}

UINTN FindSpaceEntry(const ImageMaps &Maps, UINTN GuidIndex, UINTN ExternalNumber) {
  for (UINTN Index = 0; Index < Maps.EntryCount; ++Index) {
    if (EntryGuidIndex(Maps, Index) == GuidIndex && EntryExternalNumber(Maps, Index) == ExternalNumber) {
      return Index;
    }
  }
  return Maps.EntryCount;
}
