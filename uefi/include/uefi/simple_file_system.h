// EFI_SIMPLE_FILE_SYSTEM_PROTOCOL and EFI_FILE_PROTOCOL (UEFI): files on a FAT volume, as the
// end-to-end application reads its platform files. Only the members it calls are typed exactly;
// the others keep their places.
#pragma once

#include <uefi/base.h>

// 964e5b22-6459-11d2-8e39-00a0c969723b
#define EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_GUID                                       \
  {                                                                                \
    0x964e5b22, 0x6459, 0x11d2, { 0x8e, 0x39, 0x00, 0xa0, 0xc9, 0x69, 0x72, 0x3b } \
  }

// The mode for files that are only read; with it Open fails on a missing file instead of creating
// one.
#define EFI_FILE_MODE_READ 0x0000000000000001ull

// Declared ahead because the function types below take pointers to it while the structure itself
// holds members of those types. Using the name without the struct keyword needs C++.
struct EFI_FILE_PROTOCOL;

// FileName is resolved relative to This, so a directory handle, such as the volume's root, is
// needed first. NewHandle receives a separate handle that the caller must Close.
typedef EFI_STATUS(EFIAPI *EFI_FILE_OPEN)(EFI_FILE_PROTOCOL *This, EFI_FILE_PROTOCOL **NewHandle,
                                          const CHAR16 *FileName, UINT64 OpenMode, UINT64 Attributes);
typedef EFI_STATUS(EFIAPI *EFI_FILE_CLOSE)(EFI_FILE_PROTOCOL *This);
// Closes the handle even when the file can't be deleted, so This must not be used or closed again
// afterwards.
typedef EFI_STATUS(EFIAPI *EFI_FILE_DELETE)(EFI_FILE_PROTOCOL *This);
// Reads up to *BufferSize bytes from the current position; *BufferSize says how many came.
typedef EFI_STATUS(EFIAPI *EFI_FILE_READ)(EFI_FILE_PROTOCOL *This, UINTN *BufferSize, void *Buffer);
typedef EFI_STATUS(EFIAPI *EFI_FILE_WRITE)(EFI_FILE_PROTOCOL *This, UINTN *BufferSize, void *Buffer);
typedef EFI_STATUS(EFIAPI *EFI_FILE_GET_POSITION)(EFI_FILE_PROTOCOL *This, UINT64 *Position);
// Position 0xFFFFFFFFFFFFFFFF moves to the end of the file.
typedef EFI_STATUS(EFIAPI *EFI_FILE_SET_POSITION)(EFI_FILE_PROTOCOL *This, UINT64 Position);
// InformationType selects which structure is written to Buffer. BufferSize is in and out: a too
// small buffer fails and reports the size needed.
typedef EFI_STATUS(EFIAPI *EFI_FILE_GET_INFO)(EFI_FILE_PROTOCOL *This, EFI_GUID *InformationType, UINTN *BufferSize,
                                              void *Buffer);
// BufferSize is passed by value here, unlike in GetInfo, since nothing is returned through it.
typedef EFI_STATUS(EFIAPI *EFI_FILE_SET_INFO)(EFI_FILE_PROTOCOL *This, EFI_GUID *InformationType, UINTN BufferSize,
                                              void *Buffer);
typedef EFI_STATUS(EFIAPI *EFI_FILE_FLUSH)(EFI_FILE_PROTOCOL *This);

// The members before Read are the 8-byte Revision and three pointers, giving its offset of 32.
// Removing an uncalled member would shift those after it.
struct EFI_FILE_PROTOCOL {
  UINT64 Revision;
  EFI_FILE_OPEN Open;
  EFI_FILE_CLOSE Close;
  EFI_FILE_DELETE Delete;
  EFI_FILE_READ Read;
  EFI_FILE_WRITE Write;
  EFI_FILE_GET_POSITION GetPosition;
  EFI_FILE_SET_POSITION SetPosition;
  EFI_FILE_GET_INFO GetInfo;
  EFI_FILE_SET_INFO SetInfo;
  EFI_FILE_FLUSH Flush;
  // These four slots exist only in protocols of the second revision, so Revision has to be checked
  // before one is read. As plain pointers they can't be called without a cast.
  void *OpenEx;
  void *ReadEx;
  void *WriteEx;
  void *FlushEx;
};

static_assert(offsetof(EFI_FILE_PROTOCOL, Read) == 32, "EFI_FILE_PROTOCOL.Read offset");
static_assert(offsetof(EFI_FILE_PROTOCOL, SetPosition) == 56, "EFI_FILE_PROTOCOL.SetPosition offset");
// 15 members of 8 bytes each: Revision, ten typed functions and the four untyped slots.
static_assert(sizeof(EFI_FILE_PROTOCOL) == 120, "EFI_FILE_PROTOCOL size");

struct EFI_SIMPLE_FILE_SYSTEM_PROTOCOL;

// The way into the volume: Root receives its root directory, on which Open then finds files. It is
// a handle like any other and needs its own Close.
typedef EFI_STATUS(EFIAPI *EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_OPEN_VOLUME)(EFI_SIMPLE_FILE_SYSTEM_PROTOCOL *This,
                                                                        EFI_FILE_PROTOCOL **Root);

struct EFI_SIMPLE_FILE_SYSTEM_PROTOCOL {
  UINT64 Revision;
  EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_OPEN_VOLUME OpenVolume;
};

static_assert(sizeof(EFI_SIMPLE_FILE_SYSTEM_PROTOCOL) == 16, "EFI_SIMPLE_FILE_SYSTEM_PROTOCOL size");
