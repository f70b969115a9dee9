#include "catalogue/image_maps.h"

#include "database/lookup_index.h"
#include "database/driver_state.h"

ImageMaps MapsOfImage(BOOLEAN InPei) {
  const UINT8 *Image = InPei ? DriverState.PeiImage : DriverState.DxeImage;
  return ImageMaps{
      .InPei = InPei,
      .Map = Image + ExternalMapOffsetOf(Image),
      .EntryCount = ExternalTokenCountOf(Image),
  };
}

// Both lookups are first-match: the index keeps the first copy of each GUID and the first entry of
// each pair.
BOOLEAN FindSpaceIndex(const ImageMaps &Maps, const EFI_GUID *Guid, UINTN *GuidIndex) {
  return IndexedGuidIndex(Maps.InPei, Guid, GuidIndex);
}

UINTN FindSpaceEntry(const ImageMaps &Maps, UINTN GuidIndex, UINTN ExternalNumber) {
  // A number above 32 bits equals no ExternalNumber.
  if (ExternalNumber > 0xFFFFFFFFu) {
    return Maps.EntryCount;
  }
  return IndexedPairEntry(Maps.InPei, GuidIndex, static_cast<UINT32>(ExternalNumber));
}
