#include "database/structural_check_marks.h"

#include "database/image_view.h"

namespace {

constexpr UINT64 AllBits = ~static_cast<UINT64>(0);

// Bits From..63 of a word, and bits 0..To.
UINT64 BitsFrom(UINT64 From) { return AllBits << (From % 64); }
UINT64 BitsUpTo(UINT64 To) { return AllBits >> (63 - To % 64); }

UINT64 LowestBit(UINT64 Bits) { return static_cast<UINT64>(__builtin_ctzll(Bits)); }

}  // namespace

FollowedMarks::FollowedMarks(UINT64 *Scratch, UINT64 Span, BOOLEAN ActiveSkuHole)
    : Span_(Span),
      Words_(Span / 64 + 1),
      Hole_(ActiveSkuHole),
      Followed_(Scratch),
      AsciiStarts_(Scratch + Words_),
      Utf16Starts_(Scratch + 2 * Words_),
      ListStarts_(Scratch + 3 * Words_),
      NextMarkedWord_(AsciiStarts_) {
  for (UINT64 Word = 0; Word < 4 * Words_; ++Word) Scratch[Word] = 0;
}

BOOLEAN FollowedMarks::InHole(UINT64 Offset) const {
  return Hole_ && Offset >= HeaderActiveSkuId && Offset < HeaderActiveSkuId + sizeof(UINT64);
}

void FollowedMarks::MarkRange(UINT64 Offset, UINT64 Length) {
  if (Length == 0) return;
  const UINT64 Last = Offset + Length - 1;
  const UINT64 FirstWord = Offset / 64, LastWord = Last / 64;
  if (FirstWord == LastWord) {
    Followed_[FirstWord] |= BitsFrom(Offset) & BitsUpTo(Last);
    return;
  }
  Followed_[FirstWord] |= BitsFrom(Offset);
  for (UINT64 Word = FirstWord + 1; Word < LastWord; ++Word) Followed_[Word] = AllBits;
  Followed_[LastWord] |= BitsUpTo(Last);
}

// The NUL that ends a name, and the NUL code unit of a variable name's own alignment; a NUL that
// SetSku may overwrite ends nothing (as the check's string scan has it).
BOOLEAN FollowedMarks::EndsAscii(const ImageView &View, UINT64 At) const { return View.ByteAt(At) == 0 && !InHole(At); }

BOOLEAN FollowedMarks::EndsUtf16(const ImageView &View, UINT64 At) const {
  return At + 1 < Span_ && View.ByteAt(At) == 0 && View.ByteAt(At + 1) == 0 && !InHole(At) && !InHole(At + 1);
}

// One pass from the front: each range opened by a first byte stays open until its end, and words
// without an open range or a first byte are passed over whole. Every string ends inside the span
// and every list fits it (the check has seen to both before marking them).
void FollowedMarks::LayOutSelfSizedRanges(const ImageView &View) {
  BOOLEAN InAscii = FALSE;
  BOOLEAN InUtf16[2] = {FALSE, FALSE};
  UINT64 ListsEnd = 0;
  for (UINT64 At = 0; At < Span_; ++At) {
    if (At % 64 == 0 && !InAscii && !InUtf16[0] && !InUtf16[1] && ListsEnd <= At) {
      UINT64 Word = At / 64;
      while (Word < Words_ && (AsciiStarts_[Word] | Utf16Starts_[Word] | ListStarts_[Word]) == 0) ++Word;
      At = Word * 64;
      if (At >= Span_) break;
    }
    if (BitAt(ListStarts_, At)) {
      const UINT64 End = At + SkuIdListCountSize + SkuIdListView(View.At(At)).Count() * SkuIdSize;
      if (End > ListsEnd) ListsEnd = End;
    }
    if (BitAt(AsciiStarts_, At)) InAscii = TRUE;
    if (BitAt(Utf16Starts_, At)) InUtf16[At & 1] = TRUE;
    BOOLEAN Followed = At < ListsEnd || InAscii;
    if (InAscii && EndsAscii(View, At)) InAscii = FALSE;
    if (InUtf16[At & 1]) {
      Followed = TRUE;
      SetBit(Followed_, At + 1);  // the code unit's second byte
      if (EndsUtf16(View, At)) InUtf16[At & 1] = FALSE;
    }
    if (Followed) SetBit(Followed_, At);
  }
}

void FollowedMarks::Index() {
  UINT64 Next = Words_;
  NextMarkedWord_[Words_] = Next;
  for (UINT64 Word = Words_; Word-- > 0;) {
    if (Followed_[Word] != 0) Next = Word;
    NextMarkedWord_[Word] = Next;
  }
}

UINT64 FollowedMarks::FirstFollowed(UINT64 Offset, UINT64 Length) const {
  if (Length == 0) return NoneFollowed;
  const UINT64 Last = Offset + Length - 1;
  const UINT64 FirstWord = Offset / 64, LastWord = Last / 64;
  UINT64 Bits = Followed_[FirstWord] & BitsFrom(Offset);
  if (FirstWord == LastWord) Bits &= BitsUpTo(Last);
  if (Bits != 0) return FirstWord * 64 + LowestBit(Bits);
  if (FirstWord == LastWord) return NoneFollowed;
  const UINT64 Next = NextMarkedWord_[FirstWord + 1];
  if (Next < LastWord) return Next * 64 + LowestBit(Followed_[Next]);
  Bits = Followed_[LastWord] & BitsUpTo(Last);
  return Bits != 0 ? LastWord * 64 + LowestBit(Bits) : NoneFollowed;
}
