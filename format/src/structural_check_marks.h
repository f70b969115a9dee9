// The bytes of an image that the driver follows, as bitmaps over the image's span in scratch
// memory that the caller provides (StructuralScratchWords words). Fixed ranges are marked as the
// structural check meets them; ranges whose length the image itself gives (NUL-terminated names
// and variable names, SkuIdLists) are marked by their first byte and laid out afterwards, each
// kind from its lowest first byte up, so that a range shared by many tokens costs once. An index
// of the non-empty words then answers "the first followed byte in a range" in constant time.
#pragma once

#include <pcdb_format/image_view.h>

#include <uefi/base.h>

class FollowedMarks {
 public:
  // Scratch holds StructuralScratchWords(Span) words; Span is at least 64 (an image holds its
  // header), so the two indexes fit where the start bitmaps were. The DXE image's ActiveSkuId is a
  // hole: a NUL there ends no string, since SetSku may overwrite it.
  FollowedMarks(UINT64 *Scratch, UINT64 Span, BOOLEAN ActiveSkuHole);

  // A range that lies inside the span.
  void MarkRange(UINT64 Offset, UINT64 Length);
  // A pointer token's current sizes, inside the span: kept apart from the other followed bytes.
  void MarkCurrentSizes(UINT64 Offset, UINT64 Length) { MarkBits(CurrentSizes_, Offset, Length); }
  // The first byte of a name, a variable name or a SkuIdList, each of which ends inside the span.
  void MarkAsciiString(UINT64 Offset) { SetBit(AsciiStarts_, Offset); }
  void MarkUtf16String(UINT64 Offset) { SetBit(Utf16Starts_, Offset); }
  void MarkSkuIdList(UINT64 Offset) { SetBit(ListStarts_, Offset); }

  // Lays out the strings and lists from their first bytes; called once, after the last of them.
  void LayOutSelfSizedRanges(const ImageView &View);
  // Builds the indexes of non-empty words; again after every mark that follows a query.
  void Index();
  // The first followed byte of [Offset, Offset + Length) (a range inside the span), or NoneFollowed;
  // the second form counts the current sizes as followed too.
  static constexpr UINT64 NoneFollowed = ~static_cast<UINT64>(0);
  UINT64 FirstFollowed(UINT64 Offset, UINT64 Length) const {
    return FirstMarked(Followed_, NextMarkedWord_, Offset, Length);
  }
  UINT64 FirstFollowedOrSized(UINT64 Offset, UINT64 Length) const;

 private:
  static void SetBit(UINT64 *Bits, UINT64 Offset) { Bits[Offset / 64] |= static_cast<UINT64>(1) << (Offset % 64); }
  static void MarkBits(UINT64 *Bits, UINT64 Offset, UINT64 Length);
  void IndexBits(const UINT64 *Bits, UINT64 *Next) const;
  static UINT64 FirstMarked(const UINT64 *Bits, const UINT64 *Next, UINT64 Offset, UINT64 Length);
  BOOLEAN InHole(UINT64 Offset) const;
  BOOLEAN EndsAscii(const ImageView &View, UINT64 At) const;
  BOOLEAN EndsUtf16(const ImageView &View, UINT64 At) const;

  UINT64 Span_;
  UINT64 Words_;
  BOOLEAN Hole_;
  UINT64 *Followed_;
  UINT64 *AsciiStarts_;
  UINT64 *Utf16Starts_;
  UINT64 *ListStarts_;
  UINT64 *CurrentSizes_;
  // After the lay-out the start bitmaps are free: the indexes of the followed bytes and of the
  // current sizes (for each word, the first non-empty word at or after it; Words_ + 1 entries
  // each) live in their place.
  UINT64 *NextMarkedWord_;
  UINT64 *NextSizedWord_;
};
