// PI firmware file system: the file header (and its large-file form), file types, attributes and
// state bits. Files start on 8-byte boundaries of their volume; their sections follow the header.
#pragma once

#include <uefi/base.h>

typedef UINT8 EFI_FV_FILETYPE;
typedef UINT8 EFI_FFS_FILE_ATTRIBUTES;
typedef UINT8 EFI_FFS_FILE_STATE;

#define EFI_FV_FILETYPE_ALL ((EFI_FV_FILETYPE)0x00)
#define EFI_FV_FILETYPE_RAW ((EFI_FV_FILETYPE)0x01)
#define EFI_FV_FILETYPE_FREEFORM ((EFI_FV_FILETYPE)0x02)
#define EFI_FV_FILETYPE_SECURITY_CORE ((EFI_FV_FILETYPE)0x03)
#define EFI_FV_FILETYPE_PEI_CORE ((EFI_FV_FILETYPE)0x04)
#define EFI_FV_FILETYPE_DXE_CORE ((EFI_FV_FILETYPE)0x05)
#define EFI_FV_FILETYPE_PEIM ((EFI_FV_FILETYPE)0x06)
#define EFI_FV_FILETYPE_DRIVER ((EFI_FV_FILETYPE)0x07)
#define EFI_FV_FILETYPE_COMBINED_PEIM_DRIVER ((EFI_FV_FILETYPE)0x08)
#define EFI_FV_FILETYPE_APPLICATION ((EFI_FV_FILETYPE)0x09)
#define EFI_FV_FILETYPE_MM ((EFI_FV_FILETYPE)0x0A)
#define EFI_FV_FILETYPE_FIRMWARE_VOLUME_IMAGE ((EFI_FV_FILETYPE)0x0B)
#define EFI_FV_FILETYPE_COMBINED_MM_DXE ((EFI_FV_FILETYPE)0x0C)
#define EFI_FV_FILETYPE_MM_CORE ((EFI_FV_FILETYPE)0x0D)
#define EFI_FV_FILETYPE_MM_STANDALONE ((EFI_FV_FILETYPE)0x0E)
#define EFI_FV_FILETYPE_MM_CORE_STANDALONE ((EFI_FV_FILETYPE)0x0F)
#define EFI_FV_FILETYPE_OEM_MIN ((EFI_FV_FILETYPE)0xC0)
#define EFI_FV_FILETYPE_OEM_MAX ((EFI_FV_FILETYPE)0xDF)
#define EFI_FV_FILETYPE_DEBUG_MIN ((EFI_FV_FILETYPE)0xE0)
#define EFI_FV_FILETYPE_DEBUG_MAX ((EFI_FV_FILETYPE)0xEF)
#define EFI_FV_FILETYPE_FFS_MIN ((EFI_FV_FILETYPE)0xF0)
#define EFI_FV_FILETYPE_FFS_MAX ((EFI_FV_FILETYPE)0xFF)
#define EFI_FV_FILETYPE_FFS_PAD ((EFI_FV_FILETYPE)0xF0)

// The size is in ExtendedSize (EFI_FFS_FILE_HEADER2), Size[] is 0; only in FFS3 volumes.
#define FFS_ATTRIB_LARGE_FILE ((EFI_FFS_FILE_ATTRIBUTES)0x01)
// With FFS_ATTRIB_DATA_ALIGNMENT: the alignments from 128 KiB up.
#define FFS_ATTRIB_DATA_ALIGNMENT_2 ((EFI_FFS_FILE_ATTRIBUTES)0x02)
#define FFS_ATTRIB_FIXED ((EFI_FFS_FILE_ATTRIBUTES)0x04)
// Bits 3-5: the alignment of the file's data (after the header) from the volume's start:
// 1, 16, 128, 512, 1 KiB, 4 KiB, 32 KiB, 64 KiB (or 128 KiB to 16 MiB with DATA_ALIGNMENT_2).
#define FFS_ATTRIB_DATA_ALIGNMENT ((EFI_FFS_FILE_ATTRIBUTES)0x38)
#define FFS_ATTRIB_DATA_ALIGNMENT_SHIFT 3
// Set: IntegrityCheck.Checksum.File is a checksum of the data; clear: it is FFS_FIXED_CHECKSUM.
#define FFS_ATTRIB_CHECKSUM ((EFI_FFS_FILE_ATTRIBUTES)0x40)

#define FFS_FIXED_CHECKSUM 0xAA

// State bits, set one after the other as a file is written (written inverted when the volume's
// erase polarity is 1). A file is in use when DATA_VALID is its highest set bit (or
// MARKED_FOR_UPDATE, for a file being replaced).
#define EFI_FILE_HEADER_CONSTRUCTION ((EFI_FFS_FILE_STATE)0x01)
#define EFI_FILE_HEADER_VALID ((EFI_FFS_FILE_STATE)0x02)
#define EFI_FILE_DATA_VALID ((EFI_FFS_FILE_STATE)0x04)
#define EFI_FILE_MARKED_FOR_UPDATE ((EFI_FFS_FILE_STATE)0x08)
#define EFI_FILE_DELETED ((EFI_FFS_FILE_STATE)0x10)
#define EFI_FILE_HEADER_INVALID ((EFI_FFS_FILE_STATE)0x20)

// Header: an 8-bit checksum over the header with State and Checksum.File taken as 0, so that
// the header sums to 0. File: see FFS_ATTRIB_CHECKSUM.
typedef union {
  struct {
    UINT8 Header;
    UINT8 File;
  } Checksum;
  UINT16 Checksum16;
} EFI_FFS_INTEGRITY_CHECK;

static_assert(sizeof(EFI_FFS_INTEGRITY_CHECK) == 2, "EFI_FFS_INTEGRITY_CHECK is 2 bytes");

// Size: the whole file, header included, 24-bit little-endian.
typedef struct {
  EFI_GUID Name;
  EFI_FFS_INTEGRITY_CHECK IntegrityCheck;
  EFI_FV_FILETYPE Type;
  EFI_FFS_FILE_ATTRIBUTES Attributes;
  UINT8 Size[3];
  EFI_FFS_FILE_STATE State;
} EFI_FFS_FILE_HEADER;

static_assert(offsetof(EFI_FFS_FILE_HEADER, IntegrityCheck) == 16, "IntegrityCheck offset");
static_assert(offsetof(EFI_FFS_FILE_HEADER, Type) == 18, "Type offset");
static_assert(offsetof(EFI_FFS_FILE_HEADER, Attributes) == 19, "Attributes offset");
static_assert(offsetof(EFI_FFS_FILE_HEADER, Size) == 20, "Size offset");
static_assert(offsetof(EFI_FFS_FILE_HEADER, State) == 23, "State offset");
static_assert(sizeof(EFI_FFS_FILE_HEADER) == 24, "EFI_FFS_FILE_HEADER is 24 bytes");

typedef struct {
  EFI_GUID Name;
  EFI_FFS_INTEGRITY_CHECK IntegrityCheck;
  EFI_FV_FILETYPE Type;
  EFI_FFS_FILE_ATTRIBUTES Attributes;
  UINT8 Size[3];
  EFI_FFS_FILE_STATE State;
  UINT64 ExtendedSize;
} EFI_FFS_FILE_HEADER2;

static_assert(offsetof(EFI_FFS_FILE_HEADER2, ExtendedSize) == 24, "ExtendedSize offset");
static_assert(sizeof(EFI_FFS_FILE_HEADER2) == 32, "EFI_FFS_FILE_HEADER2 is 32 bytes");

// The largest size that Size[] holds.
#define MAX_FFS_SIZE 0x01000000u
