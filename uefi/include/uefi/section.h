// PI firmware file sections: the common header (and its large form), section types, and the
// sections pcdb's firmware file carries (PE32, RAW, user interface, DXE dependency expression).
// Sections start on 4-byte boundaries of their file.
#pragma once

#include <uefi/base.h>

typedef UINT8 EFI_SECTION_TYPE;

#define EFI_SECTION_ALL ((EFI_SECTION_TYPE)0x00)
// Encapsulation sections: they hold other sections.
#define EFI_SECTION_COMPRESSION ((EFI_SECTION_TYPE)0x01)
#define EFI_SECTION_GUID_DEFINED ((EFI_SECTION_TYPE)0x02)
#define EFI_SECTION_DISPOSABLE ((EFI_SECTION_TYPE)0x03)
// Leaf sections.
#define EFI_SECTION_PE32 ((EFI_SECTION_TYPE)0x10)
#define EFI_SECTION_PIC ((EFI_SECTION_TYPE)0x11)
#define EFI_SECTION_TE ((EFI_SECTION_TYPE)0x12)
#define EFI_SECTION_DXE_DEPEX ((EFI_SECTION_TYPE)0x13)
#define EFI_SECTION_VERSION ((EFI_SECTION_TYPE)0x14)
#define EFI_SECTION_USER_INTERFACE ((EFI_SECTION_TYPE)0x15)
#define EFI_SECTION_COMPATIBILITY16 ((EFI_SECTION_TYPE)0x16)
#define EFI_SECTION_FIRMWARE_VOLUME_IMAGE ((EFI_SECTION_TYPE)0x17)
#define EFI_SECTION_FREEFORM_SUBTYPE_GUID ((EFI_SECTION_TYPE)0x18)
#define EFI_SECTION_RAW ((EFI_SECTION_TYPE)0x19)
#define EFI_SECTION_PEI_DEPEX ((EFI_SECTION_TYPE)0x1B)
#define EFI_SECTION_MM_DEPEX ((EFI_SECTION_TYPE)0x1C)

// Size: the whole section, header included, 24-bit little-endian; 0xFFFFFF means the size is in
// ExtendedSize (EFI_COMMON_SECTION_HEADER2).
typedef struct {
  UINT8 Size[3];
  EFI_SECTION_TYPE Type;
} EFI_COMMON_SECTION_HEADER;

typedef struct {
  UINT8 Size[3];
  EFI_SECTION_TYPE Type;
  UINT32 ExtendedSize;
} EFI_COMMON_SECTION_HEADER2;

static_assert(sizeof(EFI_COMMON_SECTION_HEADER) == 4, "EFI_COMMON_SECTION_HEADER is 4 bytes");
static_assert(offsetof(EFI_COMMON_SECTION_HEADER2, ExtendedSize) == 4, "ExtendedSize offset");
static_assert(sizeof(EFI_COMMON_SECTION_HEADER2) == 8, "EFI_COMMON_SECTION_HEADER2 is 8 bytes");

#define EFI_SECTION_SIZE_IN_EXTENDED_FIELD 0x00FFFFFFu

// EFI_SECTION_USER_INTERFACE: the header, then the file's name as a NUL-terminated UTF-16 string.
typedef struct {
  EFI_COMMON_SECTION_HEADER CommonHeader;
  CHAR16 FileNameString[1];
} EFI_USER_INTERFACE_SECTION;

static_assert(offsetof(EFI_USER_INTERFACE_SECTION, FileNameString) == 4, "FileNameString offset");

// EFI_SECTION_DXE_DEPEX: the header, then a dependency expression of these opcodes (PUSH,
// BEFORE and AFTER take a 16-byte GUID operand); END closes it.
#define EFI_DEP_BEFORE 0x00
#define EFI_DEP_AFTER 0x01
#define EFI_DEP_PUSH 0x02
#define EFI_DEP_AND 0x03
#define EFI_DEP_OR 0x04
#define EFI_DEP_NOT 0x05
#define EFI_DEP_TRUE 0x06
#define EFI_DEP_FALSE 0x07
#define EFI_DEP_END 0x08
#define EFI_DEP_SOR 0x09
