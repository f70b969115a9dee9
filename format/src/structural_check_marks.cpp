#include "structural_check_marks.h"

#include <pcdb_format/image_view.h>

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
      CurrentSizes_(Scratch + 4 * Words_),
      NextMarkedWord_(AsciiStarts_),
      NextSizedWord_(AsciiStarts_ + Words_ + 1) {
  for (UINT64 Word = 0; Word < 5 * Words_; ++Word) Scratch[Word] = 0;
}

BOOLEAN FollowedMarks::InHole(UINT64 Offset) const {
  return Hole_ && Offset >= HeaderActiveSkuId && Offset < HeaderActiveSkuId + sizeof(UINT64);
}

void FollowedMarks::MarkRange(UINT64 Offset, UINT64 Length) { MarkBits(Followed_, Offset, Length); }

void FollowedMarks::MarkBits(UINT64 *Bits, UINT64 Offset, UINT64 Length) {
  if (Length == 0) return;
  const UINT64 Last = Offset + Length - 1;
  const UINT64 FirstWord = Offset / 64, LastWord = Last / 64;
  if (FirstWord == LastWord) {
    Bits[FirstWord] |= BitsFrom(Offset) & BitsUpTo(Last);
    return;
  }
  Bits[FirstWord] |= BitsFrom(Offset);
  for (UINT64 Word = FirstWord + 1; Word < LastWord; ++Word) Bits[Word] = AllBits;
  Bits[LastWord] |= BitsUpTo(Last);
}

// The NUL that ends a name, and the NUL code unit of a variable name's own alignment; a NUL that
// SetSku may overwrite ends nothing (as the check's string scan has it).
BOOLEAN FollowedMarks::EndsAscii(const ImageView &View, UINT64 At) const { return View.ByteAt(At) == 0 && !InHole(At); }

BOOLEAN FollowedMarks::EndsUtf16(const ImageView &View, UINT64 At) const {
  return At + 1 < Span_ && View.ByteAt(At) == 0 && View.ByteAt(At + 1) == 0 && !InHole(At) && !InHole(At + 1);
}

// Calls Visit(Offset) for every bit set in Bits, lowest first.
template <class Visitor>
void ForEachSetBit(const UINT64 *Bits, UINT64 Words, Visitor &&Visit) {
  for (UINT64 Word = 0; Word < Words; ++Word) {
    for (UINT64 Rest = Bits[Word]; Rest != 0; Rest &= Rest - 1) Visit(Word * 64 + LowestBit(Rest));
  }
}

// Each kind from its lowest first byte up. A name that starts inside the last one laid out ends at
// the same NUL (as a variable name does at the same NUL unit of its alignment), and a list inside
// the ones before it adds only what lies past them, so every byte is scanned or marked once. Every
// string ends inside the span and every list fits it (the check has seen to both before marking
// them).
void FollowedMarks::LayOutSelfSizedRanges(const ImageView &View) {
  UINT64 ListsEnd = 0;
  ForEachSetBit(ListStarts_, Words_, [&](UINT64 At) {
    const UINT64 End = At + SkuIdListCountSize + SkuIdListView(View.At(At)).Count() * SkuIdSize;
    const UINT64 From = At > ListsEnd ? At : ListsEnd;
    if (End <= From) return;
    MarkRange(From, End - From);
    ListsEnd = End;
  });
  UINT64 AsciiEnd = 0;  // one past the last name's NUL
  ForEachSetBit(AsciiStarts_, Words_, [&](UINT64 At) {
    if (At < AsciiEnd) return;
    UINT64 Nul = At;
    while (!EndsAscii(View, Nul)) ++Nul;
    MarkRange(At, Nul + 1 - At);
    AsciiEnd = Nul + 1;
  });
  UINT64 Utf16End[2] = {0, 0};  // per alignment, one past the last variable name's NUL unit
  ForEachSetBit(Utf16Starts_, Words_, [&](UINT64 At) {
    UINT64 &End = Utf16End[At & 1];
    if (At < End) return;
    UINT64 Nul = At;
    while (!EndsUtf16(View, Nul)) Nul += sizeof(CHAR16);
    MarkRange(At, Nul + sizeof(CHAR16) - At);
    End = Nul + sizeof(CHAR16);
  });
}

void FollowedMarks::Index() {
  IndexBits(Followed_, NextMarkedWord_);
  IndexBits(CurrentSizes_, NextSizedWord_);
}

void FollowedMarks::IndexBits(const UINT64 *Bits, UINT64 *Next) const {
  UINT64 Marked = Words_;
  Next[Words_] = Marked;
  for (UINT64 Word = Words_; Word-- > 0;) {
    if (Bits[Word] != 0) Marked = Word;
    Next[Word] = Marked;
  }
}

UINT64 FollowedMarks::FirstMarked(const UINT64 *Bits, const UINT64 *Next, UINT64 Offset, UINT64 Length) {
  if (Length == 0) return NoneFollowed;
  const UINT64 Last = Offset + Length - 1;
  const UINT64 FirstWord = Offset / 64, LastWord = Last / 64;
  UINT64 Found = Bits[FirstWord] & BitsFrom(Offset);
  if (FirstWord == LastWord) Found &= BitsUpTo(Last);
  if (Found != 0) return FirstWord * 64 + LowestBit(Found);
  if (FirstWord == LastWord) return NoneFollowed;
  const UINT64 Marked = Next[FirstWord + 1];
  if (Marked < LastWord) return Marked * 64 + LowestBit(Bits[Marked]);
  Found = Bits[LastWord] & BitsUpTo(Last);
  return Found != 0 ? LastWord * 64 + LowestBit(Found) : NoneFollowed;
}

UINT64 FollowedMarks::FirstFollowedOrSized(UINT64 Offset, UINT64 Length) const {
  const UINT64 Followed = FirstFollowed(Offset, Length);
  const UINT64 Sized = FirstMarked(CurrentSizes_, NextSizedWord_, Offset, Length);
  return Sized < Followed ? Sized : Followed;
}
