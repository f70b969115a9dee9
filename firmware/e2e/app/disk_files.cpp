/*
 * Loads a whole file into pool memory through the firmware's simple file system protocol. The
 * volume that the running image names as its device is tried first, then each volume the firmware
 * knows until one delivers the file. The result is filled in only after a complete read; on
 * failure it stays empty and nothing is left for the caller to free.
 */
#include "app/disk_files.h"

#include "app/services.h"

namespace e2e {
namespace {

constexpr EFI_GUID LoadedImageGuid = EFI_LOADED_IMAGE_PROTOCOL_GUID;
constexpr EFI_GUID FileSystemGuid = EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_GUID;
constexpr UINT64 EndOfFile = ~0ull;

EFI_STATUS ReadOpenFile(EFI_FILE_PROTOCOL *Handle, DiskFile *File) {
  UINT64 Size = 0;
  // In UEFI an all-ones position means the end of the file, so the position read back next is the
  // file's size. The rewind must follow, or the read would start at the end.
  EFI_STATUS Status = Handle->SetPosition(Handle, EndOfFile);
  if (Status == EFI_SUCCESS) Status = Handle->GetPosition(Handle, &Size);
  if (Status == EFI_SUCCESS) Status = Handle->SetPosition(Handle, 0);
  if (Status != EFI_SUCCESS) return Status;
  void *Buffer = nullptr;
  // One byte more than the file, so that an empty file still gets a buffer.
  Status = Firmware.Boot->AllocatePool(EfiBootServicesData, static_cast<UINTN>(Size) + 1, &Buffer);
  if (Status != EFI_SUCCESS) return Status;
  UINTN Read = static_cast<UINTN>(Size);
  Status = Handle->Read(Handle, &Read, Buffer);
  // Read reports success for a short read too and returns the count in Read, so a shortfall is
  // turned into an error here.
  if (Status == EFI_SUCCESS && Read != Size) Status = EFI_VOLUME_CORRUPTED;
  if (Status != EFI_SUCCESS) {
    Firmware.Boot->FreePool(Buffer);
    return Status;
  }
  File->Bytes = static_cast<UINT8 *>(Buffer);
  File->Size = static_cast<UINTN>(Size);
  return EFI_SUCCESS;
}

EFI_STATUS ReadFromFileSystem(EFI_HANDLE Device, const CHAR16 *Name, DiskFile *File) {
  void *Interface = nullptr;
  EFI_STATUS Status = Firmware.Boot->HandleProtocol(Device, const_cast<EFI_GUID *>(&FileSystemGuid), &Interface);
  if (Status != EFI_SUCCESS) return Status;
  auto *FileSystem = static_cast<EFI_SIMPLE_FILE_SYSTEM_PROTOCOL *>(Interface);
  EFI_FILE_PROTOCOL *Root = nullptr;
  Status = FileSystem->OpenVolume(FileSystem, &Root);
  if (Status != EFI_SUCCESS) return Status;
  EFI_FILE_PROTOCOL *Handle = nullptr;
  Status = Root->Open(Root, &Handle, Name, EFI_FILE_MODE_READ, 0);
  if (Status == EFI_SUCCESS) {
    Status = ReadOpenFile(Handle, File);
    Handle->Close(Handle);
  }
  Root->Close(Root);
  return Status;
}

}  // namespace

EFI_STATUS ReadDiskFile(const CHAR16 *Name, DiskFile *File) {
  File->Bytes = nullptr;
  File->Size = 0;
  void *Interface = nullptr;
  // Any failure here, a missing file included, falls through to the search over all file systems.
  if (Firmware.Boot->HandleProtocol(Firmware.ImageHandle, const_cast<EFI_GUID *>(&LoadedImageGuid), &Interface) ==
          EFI_SUCCESS &&
      static_cast<EFI_LOADED_IMAGE_PROTOCOL *>(Interface)->DeviceHandle != nullptr) {
    const EFI_STATUS Status =
        ReadFromFileSystem(static_cast<EFI_LOADED_IMAGE_PROTOCOL *>(Interface)->DeviceHandle, Name, File);
    if (Status == EFI_SUCCESS) return Status;
  }
  // The firmware may load an application from memory without naming its device.
  UINTN Count = 0;
  EFI_HANDLE *Handles = nullptr;
  EFI_STATUS Status =
      Firmware.Boot->LocateHandleBuffer(ByProtocol, const_cast<EFI_GUID *>(&FileSystemGuid), nullptr, &Count, &Handles);
  if (Status != EFI_SUCCESS) return Status;
  Status = EFI_NOT_FOUND;
  // When no file system delivers the file, the caller gets the status of the last one tried, or
  // EFI_NOT_FOUND if there were none.
  for (UINTN Index = 0; Index < Count && Status != EFI_SUCCESS; ++Index) {
    Status = ReadFromFileSystem(Handles[Index], Name, File);
  }
  Firmware.Boot->FreePool(Handles);
  return Status;
}

}  // namespace e2e
