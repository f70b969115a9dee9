// EFI_FIRMWARE_VOLUME2_PROTOCOL (PI). Only ReadSection is used by the driver; the rest is typed
// loosely but keeps its place.
#pragma once

#include <uefi/base.h>
#include <uefi/firmware_file.h>
#include <uefi/section.h>

// 220e73b6-6bdb-4413-8405-b974b108619a
#define EFI_FIRMWARE_VOLUME2_PROTOCOL_GUID                                         \
  {                                                                                \
    0x220e73b6, 0x6bdb, 0x4413, { 0x84, 0x05, 0xb9, 0x74, 0xb1, 0x08, 0x61, 0x9a } \
  }

typedef UINT64 EFI_FV_ATTRIBUTES;
typedef UINT32 EFI_FV_FILE_ATTRIBUTES;

// Declared ahead because the function types below take a pointer to it as This, while the struct
// in turn holds those function pointers. The bare name without "struct" relies on C++.
struct EFI_FIRMWARE_VOLUME2_PROTOCOL;

typedef EFI_STATUS(EFIAPI *EFI_FV_GET_ATTRIBUTES)(const EFI_FIRMWARE_VOLUME2_PROTOCOL *This,
                                                  EFI_FV_ATTRIBUTES *FvAttributes);
typedef EFI_STATUS(EFIAPI *EFI_FV_SET_ATTRIBUTES)(const EFI_FIRMWARE_VOLUME2_PROTOCOL *This,
                                                  EFI_FV_ATTRIBUTES *FvAttributes);
// A NULL Buffer asks only for type, attributes and size; a NULL *Buffer makes the volume allocate
// the memory, which the caller then frees.
typedef EFI_STATUS(EFIAPI *EFI_FV_READ_FILE)(const EFI_FIRMWARE_VOLUME2_PROTOCOL *This, const EFI_GUID *NameGuid,
                                             void **Buffer, UINTN *BufferSize, EFI_FV_FILETYPE *FoundType,
                                             EFI_FV_FILE_ATTRIBUTES *FileAttributes, UINT32 *AuthenticationStatus);
// Reads section SectionInstance of type SectionType from file NameGuid. With *Buffer NULL the
// volume allocates the buffer from the pool and the caller owns it.
typedef EFI_STATUS(EFIAPI *EFI_FV_READ_SECTION)(const EFI_FIRMWARE_VOLUME2_PROTOCOL *This, const EFI_GUID *NameGuid,
                                                EFI_SECTION_TYPE SectionType, UINTN SectionInstance, void **Buffer,
                                                UINTN *BufferSize, UINT32 *AuthenticationStatus);
// FileData stands in as void * for the specification's file description array; the pointer width,
// and so the call, stays the same.
typedef EFI_STATUS(EFIAPI *EFI_FV_WRITE_FILE)(const EFI_FIRMWARE_VOLUME2_PROTOCOL *This, UINT32 NumberOfFiles,
                                              UINT32 WritePolicy, void *FileData);
// Key points to KeySize bytes owned by the caller, zeroed before the first call and then passed
// back untouched, since the volume keeps its position there. FileType is also input:
// EFI_FV_FILETYPE_ALL accepts every type, another value filters.
typedef EFI_STATUS(EFIAPI *EFI_FV_GET_NEXT_FILE)(const EFI_FIRMWARE_VOLUME2_PROTOCOL *This, void *Key,
                                                 EFI_FV_FILETYPE *FileType, EFI_GUID *NameGuid,
                                                 EFI_FV_FILE_ATTRIBUTES *Attributes, UINTN *Size);
// BufferSize is the capacity on entry and the size of the information on return.
typedef EFI_STATUS(EFIAPI *EFI_FV_GET_INFO)(const EFI_FIRMWARE_VOLUME2_PROTOCOL *This, const EFI_GUID *InformationType,
                                            UINTN *BufferSize, void *Buffer);
typedef EFI_STATUS(EFIAPI *EFI_FV_SET_INFO)(const EFI_FIRMWARE_VOLUME2_PROTOCOL *This, const EFI_GUID *InformationType,
                                            UINTN BufferSize, const void *Buffer);

// Members must keep this order even where unused, because ReadSection is reached by its offset:
// three pointers precede it, hence 24.
struct EFI_FIRMWARE_VOLUME2_PROTOCOL {
  EFI_FV_GET_ATTRIBUTES GetVolumeAttributes;
  EFI_FV_SET_ATTRIBUTES SetVolumeAttributes;
  EFI_FV_READ_FILE ReadFile;
  EFI_FV_READ_SECTION ReadSection;
  EFI_FV_WRITE_FILE WriteFile;
  EFI_FV_GET_NEXT_FILE GetNextFile;
  // Occupies bytes 48 to 51; four bytes of padding then align ParentHandle to 56.
  UINT32 KeySize;
  EFI_HANDLE ParentHandle;
  EFI_FV_GET_INFO GetInfo;
  EFI_FV_SET_INFO SetInfo;
};

static_assert(offsetof(EFI_FIRMWARE_VOLUME2_PROTOCOL, ReadSection) == 24, "ReadSection offset");
static_assert(offsetof(EFI_FIRMWARE_VOLUME2_PROTOCOL, ParentHandle) == 56, "ParentHandle offset");
// Six pointers (48), KeySize with padding (8), the handle (8) and two pointers (16) give 80.
static_assert(sizeof(EFI_FIRMWARE_VOLUME2_PROTOCOL) == 80, "EFI_FIRMWARE_VOLUME2_PROTOCOL size");
