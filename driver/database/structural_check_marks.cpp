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
