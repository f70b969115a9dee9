#include "access/read_slots.h"

#include <pcdb_format/little_endian.h>
#include "access/read_value.h"
#include "access/value_location.h"
#include "database/driver_state.h"
#include "database/token_resolution.h"
#include "platform/service_lock.h"

// The typed slots load the value from single bytes, so its address needs no alignment. They load
// no more bytes than the token's own size and zero-extend the rest: a slot wider than the token
// (DirectGet64 on a UINT8 token in the last byte of an image) never reads past the value. A read
// that finds no value gives 0.
//
// All eight share one path. Most reads are of a token stored once (not per SKU) as data or VPD,
// with a width no smaller than the slot's: its value lies where its stored word says, so the path
// loads it in place, under the lock. Every other token (per SKU, HII-backed, a pointer token, one
// narrower than the slot) takes the general path through ReadTypedValue.
//
// On x86-64 hosts EFIAPI is the Microsoft ABI, and such a function that calls a host-ABI function
// must save the ten xmm registers the host ABI may clobber. The shared path therefore calls
// nothing of the host ABI: the lock is taken in place, the accessors are inline, and the general
// path is itself EFIAPI. On AArch64 EFIAPI changes nothing, and one shared path keeps the image
// small.

namespace {

UINT64 LoadZeroExtended(const void *Value, UINTN Loadable) {
  const UINT8 *Bytes = static_cast<const UINT8 *>(Value);
  UINT64 Result = 0;
  for (UINTN Index = Loadable; Index-- > 0;) Result = (Result << 8) | Bytes[Index];
  return Result;
}

// Out of line, so that the host-ABI call it makes stays out of the shared path.
__attribute__((noinline)) UINT64 EFIAPI LoadResolvedToken(UINTN TokenNumber, UINTN Width) {
  UINTN Loadable = 0;
  const void *Value = ReadTypedValue(TokenNumber, Width, &Loadable);
  return Value != nullptr ? LoadZeroExtended(Value, Loadable) : 0;
}

// A stored word whose value the shared path loads itself: KindData or KindVpd (no KindSku, so the
// word is its own effective word), at least Width bytes wide. A KindString token is a pointer
// token, so it has no width.
BOOLEAN IsLoadableInPlace(UINT32 Word, UINTN Width) {
  const UINT32 Kind = StorageKindOf(Word);
  return (Kind == KindData || Kind == KindVpd) && ValueWidthOf(Word) >= Width;
}

// Width (1, 2, 4 or 8) bytes of a value at least that wide: one load each where the slot's width
// is known, as it is once the path is inlined into a slot.
UINT64 LoadWidth(const UINT8 *Value, UINTN Width) {
  if (Width == sizeof(UINT8)) return *Value;
  if (Width == sizeof(UINT16)) return LoadU16(Value);
  if (Width == sizeof(UINT32)) return LoadU32(Value);
  return LoadU64(Value);
}

UINT64 EFIAPI LoadToken(UINTN TokenNumber, UINTN Width) {
  if (!IsTokenNumber(TokenNumber)) return 0;
  const TokenLocation Location = LocateToken(GlobalTokenNumber{TokenNumber});
  const ImageView View = TokenImage(Location.Image);
  // Stored words never change after start-up, and neither does the VPD offset of a KindVpd token,
  // so the path and the value's address need no lock; only the value's bytes, which a Set may
  // change, are read under it.
  const UINT32 Word = View.TokenWord(Location.Local);
  if (!IsLoadableInPlace(Word, Width)) return LoadResolvedToken(TokenNumber, Width);
  const UINT32 Place = ValuePlace(Word);
  const UINT8 *Value = StorageKindOf(Word) == KindVpd ? VpdValueAt(View, Place) : DataValueAt(View, Place);
  if (Value == nullptr) return 0;  // a VPD address that comes to 0 is no value, as on the general path
  AcquireServiceLockInPlace(&DriverState.ServiceLock);
  const UINT64 Result = LoadWidth(Value, Width);
  ReleaseServiceLockInPlace(&DriverState.ServiceLock);
  return Result;
}

UINT64 LoadExternalToken(const EFI_GUID *Guid, UINTN ExternalNumber, UINTN Width) {
  return LoadToken(MapExternalToken(Guid, ExternalNumber).Value, Width);
}

}  // namespace

BOOLEAN EFIAPI DirectGetBool(UINTN TokenNumber) { return static_cast<BOOLEAN>(LoadToken(TokenNumber, 1)); }

UINT16 EFIAPI DirectGet16(UINTN TokenNumber) { return static_cast<UINT16>(LoadToken(TokenNumber, 2)); }

UINT32 EFIAPI DirectGet32(UINTN TokenNumber) { return static_cast<UINT32>(LoadToken(TokenNumber, 4)); }

UINT64 EFIAPI DirectGet64(UINTN TokenNumber) { return LoadToken(TokenNumber, 8); }

void *EFIAPI DirectGetPtr(UINTN TokenNumber) { return ReadValue(TokenNumber, 0); }

BOOLEAN EFIAPI GetBool(const EFI_GUID *Guid, UINTN TokenNumber) {
  return static_cast<BOOLEAN>(LoadExternalToken(Guid, TokenNumber, 1));
}

UINT16 EFIAPI Get16(const EFI_GUID *Guid, UINTN TokenNumber) {
  return static_cast<UINT16>(LoadExternalToken(Guid, TokenNumber, 2));
}

UINT32 EFIAPI Get32(const EFI_GUID *Guid, UINTN TokenNumber) {
  return static_cast<UINT32>(LoadExternalToken(Guid, TokenNumber, 4));
}

UINT64 EFIAPI Get64(const EFI_GUID *Guid, UINTN TokenNumber) { return LoadExternalToken(Guid, TokenNumber, 8); }

void *EFIAPI GetPtr(const EFI_GUID *Guid, UINTN TokenNumber) { return ReadExternalValue(Guid, TokenNumber, 0); }
