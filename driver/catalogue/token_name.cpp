#include "catalogue/token_name.h"

#include "catalogue/ascii_string.h"
#include "database/token_resolution.h"
#include "platform/build_settings.h"
#include "platform/pool.h"

namespace {

// The NUL-terminated name at string-pool offset PoolOffset, or NULL when it does not end inside
// the image's span: names are read without a length, so the span is their only bound.
const CHAR8 *ImageName(const ImageView &View, UINT32 PoolOffset) {
  const UINT64 Position = View.PoolPlace(PoolOffset);
  if (!View.Contains(Position, 1)) {
    return nullptr;
  }
  const CHAR8 *Name = reinterpret_cast<const CHAR8 *>(View.At(Position));
  const UINTN Room = static_cast<UINTN>(View.Span() - Position);
  return BoundedStringLength(Name, Room) < Room ? Name : nullptr;
}

}  // namespace

CHAR8 *JoinTokenName(const CHAR8 *SpaceName, const CHAR8 *TokenName, UINTN SizeLimit) {
  const UINTN SpaceSize = StringSize(SpaceName);
  UINTN Size = 0;
  // Coverage: both names lie inside an image span, so their sizes cannot overflow UINTN.
  if (__builtin_add_overflow(SpaceSize, StringSize(TokenName), &Size)) {  // GCOVR_EXCL_BR_LINE
    return nullptr;                                                       // GCOVR_EXCL_LINE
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
  // Coverage: the buffer is sized for both names and the limit held for that size already.
  if (AppendStringWithinLimit(Buffer, Size, TokenName, SizeLimit) != EFI_SUCCESS) {  // GCOVR_EXCL_BR_LINE
    (void)ReleaseBuffer(Buffer);                                                     // GCOVR_EXCL_LINE
    return nullptr;                                                                  // GCOVR_EXCL_LINE
  }
  return Buffer;
}

CHAR8 *ComposeTokenName(BOOLEAN SpaceOnly, TokenLocation Token) {
  const ImageView View = TokenImage(Token.Image);
  if (View.NameIndexOffset() == 0) {
    return nullptr;
  }
  const CHAR8 *SpaceName = ImageName(View, View.SpaceNameOffset(Token.Local));
  if (SpaceName == nullptr) {
    return nullptr;
  }
  if (SpaceOnly) {
    return static_cast<CHAR8 *>(AllocateCopiedBuffer(StringSize(SpaceName), SpaceName));
  }
  const CHAR8 *TokenName = ImageName(View, View.TokenNameOffset(Token.Local));
  if (TokenName == nullptr) {
    return nullptr;
  }
  return JoinTokenName(SpaceName, TokenName, AsciiSizeLimit);
}
