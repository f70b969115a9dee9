/*
 * Turns UTF-8 text into UTF-16 units and hands them to the firmware's OutputString in
 * NUL-terminated pieces. The sink carries the output protocol as its context pointer, and each
 * write starts with an empty buffer and flushes it before returning. Nothing is kept between
 * writes, so a caller must pass whole UTF-8 sequences: one split over two writes is not joined.
 */
#include "console_output.h"

namespace board {
namespace {

// Units gathered before each OutputString call, and the NUL after them.
constexpr UINTN ChunkUnits = 254;

struct Chunk {
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *ConOut;
  CHAR16 Units[ChunkUnits + 2];
  UINTN Used;

  void Flush() {
    if (Used == 0) return;
    Units[Used] = 0;
    ConOut->OutputString(ConOut, Units);
    Used = 0;
  }
  void Add(CHAR16 Unit) {
    // Flushes when a 255th unit arrives, so Used never passes 254 and the NUL that Flush adds
    // fits.
    if (Used + 1 > ChunkUnits) Flush();
    Units[Used++] = Unit;
  }
};

// Decodes UTF-8 as it comes; a malformed sequence shows as U+FFFD. A code point beyond 16 bits
// goes out as its surrogate pair.
void WriteUtf8(void *Context, const char *Text, UINTN Length) {
  Chunk Out{static_cast<EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *>(Context), {}, 0};
  for (UINTN I = 0; I < Length;) {
    const UINT8 Lead = UINT8(Text[I]);
    UINT32 CodePoint = 0xFFFD;
    UINTN Count = 1;
    if (Lead < 0x80) {
      CodePoint = Lead;
    } else if ((Lead & 0xE0) == 0xC0) {
      Count = 2, CodePoint = Lead & 0x1F;
    } else if ((Lead & 0xF0) == 0xE0) {
      Count = 3, CodePoint = Lead & 0x0F;
    } else if ((Lead & 0xF8) == 0xF0) {
      Count = 4, CodePoint = Lead & 0x07;
    }
    if (Count > 1) {
      bool Whole = I + Count <= Length;
      for (UINTN K = 1; Whole && K < Count; ++K) {
        Whole = (UINT8(Text[I + K]) & 0xC0) == 0x80;
        CodePoint = CodePoint << 6 | (UINT8(Text[I + K]) & 0x3F);
      }
      // Only the lead byte is skipped, so decoding resumes right after it: E2 41 gives U+FFFD and
      // then 'A'.
      if (!Whole) CodePoint = 0xFFFD, Count = 1;
    }
    I += Count;
    if (CodePoint == '\n') {
      Out.Add(u'\r');
      Out.Add(u'\n');
    } else if (CodePoint >= 0x10000) {
      // U+1F600 leaves 0xF600 after the subtraction and goes out as D83D DE00.
      Out.Add(CHAR16(0xD800 + ((CodePoint - 0x10000) >> 10)));
      Out.Add(CHAR16(0xDC00 + ((CodePoint - 0x10000) & 0x3FF)));
    } else {
      Out.Add(CHAR16(CodePoint));
    }
  }
  Out.Flush();
}

}  // namespace

pcdb::console::Sink ConsoleSink(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *ConOut) { return {WriteUtf8, ConOut}; }

void PrintLine(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *ConOut, const char *Ascii) {
  UINTN Length = 0;
  while (Ascii[Length] != '\0') ++Length;
  WriteUtf8(ConOut, Ascii, Length);
  WriteUtf8(ConOut, "\n", 1);
}

}  // namespace board
