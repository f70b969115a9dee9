#include "catalogue/sku_selection.h"

#include "catalogue/catalogue_slots.h"
#include "database/image_format.h"
#include "database/driver_state.h"

namespace {

// SetSku runs at its caller's TPL without the ServiceLock, so a read at TPL_NOTIFY may interrupt
// it: the id goes into the header with one 64-bit store, never half of it at a time. The field
// is 8-byte aligned in the pool copy of the DXE image; the byte-wise store is the fallback.
void StoreActiveSkuId(UINT8 *Image, UINT64 SkuId) {
  UINT8 *Field = Image + HeaderActiveSkuId;
  if ((reinterpret_cast<UINTN>(Field) & (sizeof(UINT64) - 1)) != 0) {
    StoreU64(Field, SkuId);
    return;
  }
  UINT64 LittleEndianBytes = 0;
  StoreU64(&LittleEndianBytes, SkuId);
  __atomic_store_n(reinterpret_cast<UINT64 *>(Field), LittleEndianBytes, __ATOMIC_RELAXED);
}

}  // namespace

UINT64 CurrentSkuId() { return ActiveSkuIdOf(DriverState.DxeImage); }

void SelectActiveSku(UINT64 SkuId) {
  UINT8 *Image = DriverState.DxeImage;
  const UINT8 *List = Image + SkuIdListOffsetOf(Image);
  const UINT64 Count = LoadU64(List);
  for (UINT64 Index = 0; Index < Count; ++Index) {
    if (LoadU64(List + SkuIdListCountSize + Index * sizeof(UINT64)) == SkuId) {
      StoreActiveSkuId(Image, SkuId);
      return;
    }
  }
  StoreActiveSkuId(Image, 0);  // an id the platform does not list selects the default SKU
}

UINTN EFIAPI GetSku(void) { return static_cast<UINTN>(CurrentSkuId()); }

void EFIAPI SetSku(UINTN SkuId) { SelectActiveSku(SkuId); }
