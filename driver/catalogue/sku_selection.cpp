#include "catalogue/sku_selection.h"

#include "catalogue/catalogue_slots.h"
#include "database/token_resolution.h"

UINT64 CurrentSkuId() { return TokenImage(ImageChoice::Dxe).ActiveSkuId(); }

void SelectActiveSku(UINT64 SkuId) {
  const ImageView Dxe = TokenImage(ImageChoice::Dxe);
  // An id the platform does not list selects the default SKU.
  const BOOLEAN Listed = Dxe.HeaderSkuList().Find(SkuId) != NoSkuPosition;
  Dxe.StoreActiveSkuId(Listed ? SkuId : 0);
}

UINTN EFIAPI GetSku(void) { return static_cast<UINTN>(CurrentSkuId()); }

void EFIAPI SetSku(UINTN SkuId) { SelectActiveSku(SkuId); }
