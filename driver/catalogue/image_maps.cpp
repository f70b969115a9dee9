#include "catalogue/image_maps.h"

#include "database/lookup_index.h"
#include "database/token_resolution.h"

ImageMaps MapsOfImage(ImageChoice Image) {
  const ImageView View = TokenImage(Image);
  return ImageMaps{.Image = Image, .View = View, .EntryCount = View.ExternalTokenCount()};
}

// Both lookups are first-match: the index keeps the first copy of each GUID and the first entry of
// each pair.
BOOLEAN FindSpaceIndex(const ImageMaps &Maps, const EFI_GUID *Guid, UINTN *GuidIndex) {
  return IndexedGuidIndex(Maps.Image, Guid, GuidIndex);
}

UINTN FindSpaceEntry(const ImageMaps &Maps, UINTN GuidIndex, UINTN ExternalNumber) {
  // A number above 32 bits equals no ExternalNumber.
  if (ExternalNumber > 0xFFFFFFFFu) {
    return Maps.EntryCount;
  }
  return IndexedPairEntry(Maps.Image, GuidIndex, static_cast<UINT32>(ExternalNumber));
}
