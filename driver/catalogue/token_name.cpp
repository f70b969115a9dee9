#include "catalogue/token_name.h"

#include "catalogue/ascii_string.h"
#include "database/image_format.h"
#include "database/token_resolution.h"
#include "platform/build_settings.h"
#include "database/driver_state.h"
#include "platform/pool.h"

namespace {

// The NUL-terminated name at string-pool offset PoolOffset, or NULL when it does not end inside
// the image's span: names are read without a length, so the span is their only bound.
const CHAR8 *ImageName(BOOLEAN InPei, UINT32 PoolOffset) {
  const UINT8 *Image = TokenImage(InPei);
  const UINT64 Span = InPei ? DriverState.PeiSpan : DriverState.DxeSpan;
  const UINT64 Position = static_cast<UINT64>(StringPoolOffsetOf(Image)) + PoolOffset;
  if (Position >= Span) {
    return nullptr;
  }
  const CHAR8 *Name = reinterpret_cast<const CHAR8 *>(Image + Position);
  const UINTN Room = static_cast<UINTN>(Span - Position);
  return BoundedStringLength(Name, Room) < Room ? Name : nullptr;
}

}  // namespace

CHAR8 *JoinTokenName(const CHAR8 *SpaceName, const CHAR8 *TokenName, UINTN SizeLimit) {
  const UINTN SpaceSize = StringSize(SpaceName);
  UINTN Size = 0;
  if (__builtin_add_overflow(SpaceSize, StringSize(TokenName), &Size)) {
    return nullptr;
  }
  CHAR8 *Buffer = static_cast<CHAR8 *>(AllocateZeroedBuffer(Size));
  if (Buffer == nullptr) {
    return nullptr;
  }
  // Beyond the size limit the appends refuse, and a buffer without the name is no name at all.
  if (AppendStringWithinLimit(Buffer, Size, SpaceName, SizeLimit) != EFI_SUCCESS) {
    (void)ReleaseBuffer(Buffer);
    return nullptr;
  }
  Buffer[SpaceSize - 1] = '.';
  if (AppendStringWithinLimit(Buffer, Size, TokenName, SizeLimit) != EFI_SUCCESS) {
    (void)ReleaseBuffer(Buffer);
    return nullptr;
  }
  return Buffer;
}

CHAR8 *ComposeTokenName(BOOLEAN SpaceOnly, BOOLEAN InPei, UINTN TokenNumber) {
  const UINT8 *Image = TokenImage(InPei);
  const UINT32 NameIndex = NameIndexOffsetOf(Image);
  if (NameIndex == 0) {
    return nullptr;
  }
  const UINTN LocalIndex = InPei ? TokenNumber - 1 : TokenNumber - 1 - DriverState.PeiTokenCount;
  const UINT8 *Entry = Image + NameIndex + LocalIndex * NameIndexEntrySize;
  const CHAR8 *SpaceName = ImageName(InPei, LoadU32(Entry + NameSpaceNameOffset));
  if (SpaceName == nullptr) {
    return nullptr;
  }
  if (SpaceOnly) {
    return static_cast<CHAR8 *>(AllocateCopiedBuffer(StringSize(SpaceName), SpaceName));
  }
  const CHAR8 *TokenName = ImageName(InPei, LoadU32(Entry + NameTokenNameOffset));
  if (TokenName == nullptr) {
    return nullptr;
  }
  return JoinTokenName(SpaceName, TokenName, AsciiSizeLimit);
}
