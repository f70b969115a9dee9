/*
 * Finds the default bytes that HII reads refresh and return.
 */
#include "access/value_location.h"

UINT8 *HiiValueStorage(const ImageView &View, UINT32 Kind, UINT32 RecordPlace) {
  const UINT32 Default = View.VariableDefaultAt(RecordPlace);
  // Here Default locates a pool offset, not the value.
  if (Kind == KindHiiString) {
    return StringValueAt(View, Default);
  }
  return View.At(Default);
}
