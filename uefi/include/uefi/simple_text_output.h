// EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL: only what a console writer needs is typed.
#pragma once

#include <uefi/base.h>

struct EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL;

typedef EFI_STATUS(EFIAPI *EFI_TEXT_RESET)(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This, BOOLEAN ExtendedVerification);
// String must end in a NUL, as no length is passed. It isn't const, so constant text needs a
// writable array or a cast.
typedef EFI_STATUS(EFIAPI *EFI_TEXT_STRING)(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This, CHAR16 *String);
// Fills a slot with a pointer of the right size but not the real signature or EFIAPI convention;
// give a member its proper type before calling it.
typedef void (*EFI_TEXT_UNTYPED)(void);

typedef struct {
  INT32 MaxMode;
  INT32 Mode;
  INT32 Attribute;
  INT32 CursorColumn;
  INT32 CursorRow;
  BOOLEAN CursorVisible;
} SIMPLE_TEXT_OUTPUT_MODE;

struct EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL {
  EFI_TEXT_RESET Reset;
  EFI_TEXT_STRING OutputString;
  EFI_TEXT_UNTYPED TestString;
  EFI_TEXT_UNTYPED QueryMode;
  EFI_TEXT_UNTYPED SetMode;
  EFI_TEXT_UNTYPED SetAttribute;
  EFI_TEXT_UNTYPED ClearScreen;
  EFI_TEXT_UNTYPED SetCursorPosition;
  EFI_TEXT_UNTYPED EnableCursor;
  // The tenth 8-byte slot, at offset 72. It points to state the firmware keeps up to date, to be
  // read and not written.
  SIMPLE_TEXT_OUTPUT_MODE *Mode;
};

static_assert(offsetof(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL, OutputString) == 8, "OutputString offset");
static_assert(sizeof(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL) == 80, "EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL size");
