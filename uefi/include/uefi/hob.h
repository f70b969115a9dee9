// PI hand-off blocks (HOBs).
#pragma once

#include <uefi/base.h>

// Describes the list of blocks that the PEI phase hands to DXE. A reader starts at the handoff
// block, looks at HobType, and adds HobLength to reach the next header until it meets
// EFI_HOB_TYPE_END_OF_HOB_LIST. Types a reader does not know can be skipped the same way, since
// each block starts with the generic header.
#define EFI_HOB_TYPE_HANDOFF ((UINT16)0x0001)
#define EFI_HOB_TYPE_MEMORY_ALLOCATION ((UINT16)0x0002)
#define EFI_HOB_TYPE_RESOURCE_DESCRIPTOR ((UINT16)0x0003)
#define EFI_HOB_TYPE_GUID_EXTENSION ((UINT16)0x0004)
#define EFI_HOB_TYPE_FV ((UINT16)0x0005)
#define EFI_HOB_TYPE_CPU ((UINT16)0x0006)
#define EFI_HOB_TYPE_MEMORY_POOL ((UINT16)0x0007)
#define EFI_HOB_TYPE_FV2 ((UINT16)0x0009)
#define EFI_HOB_TYPE_UNUSED ((UINT16)0xFFFE)
#define EFI_HOB_TYPE_END_OF_HOB_LIST ((UINT16)0xFFFF)

#define EFI_HOB_HANDOFF_TABLE_VERSION 0x0009

// HobLength includes this header and is a multiple of 8. A GUID block with 20 data bytes takes 24
// + 20 = 44, rounded up to 48, so the data may end in padding.
typedef struct {
  UINT16 HobType;
  UINT16 HobLength;
  UINT32 Reserved;
} EFI_HOB_GENERIC_HEADER;

typedef struct {
  EFI_HOB_GENERIC_HEADER Header;
  UINT32 Version;
  UINT32 BootMode;
  EFI_PHYSICAL_ADDRESS EfiMemoryTop;
  EFI_PHYSICAL_ADDRESS EfiMemoryBottom;
  EFI_PHYSICAL_ADDRESS EfiFreeMemoryTop;
  EFI_PHYSICAL_ADDRESS EfiFreeMemoryBottom;
  EFI_PHYSICAL_ADDRESS EfiEndOfHobList;
} EFI_HOB_HANDOFF_INFO_TABLE;

typedef struct {
  EFI_HOB_GENERIC_HEADER Header;
  EFI_GUID Name;
  // The HOB's data follows, HobLength - 24 bytes.
} EFI_HOB_GUID_TYPE;

typedef struct {
  EFI_HOB_GENERIC_HEADER Header;
  // Width in address bits, not a byte count: 48 means a 48-bit memory space.
  UINT8 SizeOfMemorySpace;
  UINT8 SizeOfIoSpace;
  UINT8 Reserved[6];
} EFI_HOB_CPU;

static_assert(sizeof(EFI_HOB_GENERIC_HEADER) == 8, "HOB header is 8 bytes");
static_assert(sizeof(EFI_HOB_HANDOFF_INFO_TABLE) == 56, "PHIT HOB is 56 bytes");
static_assert(sizeof(EFI_HOB_GUID_TYPE) == 24, "GUID HOB header is 24 bytes");
static_assert(offsetof(EFI_HOB_GUID_TYPE, Name) == 8, "GUID HOB name at byte 8");

// The HobLength of a HOB whose header and body take Size bytes: a multiple of 8, so that the next
// HOB starts 8-byte aligned; the bytes past the body are padding.
constexpr UINT64 HobLengthFor(UINT64 Size) { return (Size + 7) & ~static_cast<UINT64>(7); }

// The data a GUID-extension HOB built around DataSize bytes hands its consumer: HobLength less the
// header and the name, so the padding counts as data. A PEI image of DataSize bytes spans this much
// for whoever reads it from its HOB.
constexpr UINT64 GuidHobDataSpan(UINT64 DataSize) {
  return HobLengthFor(sizeof(EFI_HOB_GUID_TYPE) + DataSize) - sizeof(EFI_HOB_GUID_TYPE);
}

// 7739f24c-93d7-11d4-9a3a-0090273fc14d
#define EFI_HOB_LIST_GUID                                                          \
  {                                                                                \
    0x7739f24c, 0x93d7, 0x11d4, { 0x9a, 0x3a, 0x00, 0x90, 0x27, 0x3f, 0xc1, 0x4d } \
  }
