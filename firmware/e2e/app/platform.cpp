/*
 * Builds the surroundings the driver expects at start: a HOB list carrying the PEI image, a
 * firmware volume holding the driver's file, and the VPD region at its fixed address.
 * ReadPlatformFiles must run first, because it fills the file records that the other steps draw
 * on. LoadDriver needs the handle from InstallFirmwareVolume, which it attaches to the loaded
 * image. The driver's section reads then arrive at VolumeReadSection, which logs them in
 * SectionReads for the checks.
 */
#include "app/platform.h"

#include "app/disk_files.h"
#include "app/services.h"
#include "app/volume.h"
#include "fixture/fixture.h"
#include "support/console.h"

#include <pcdb/guids.h>

namespace e2e {
namespace {

constexpr EFI_GUID HobListGuid = EFI_HOB_LIST_GUID;
constexpr EFI_GUID PeiImageHobGuid = PCD_PEI_IMAGE_HOB_GUID;
constexpr EFI_GUID Volume2Guid = EFI_FIRMWARE_VOLUME2_PROTOCOL_GUID;
constexpr EFI_GUID LoadedImageGuid = EFI_LOADED_IMAGE_PROTOCOL_GUID;
constexpr EFI_GUID DriverOwnFileGuid = PCDB_OWN_FILE_GUID;
// A GUID HOB that the driver must step over.
constexpr EFI_GUID UnrelatedHobGuid = {0x0e2e0e2e, 0x1111, 0x4222, {0x83, 0x33, 0x44, 0x44, 0x55, 0x55, 0x66, 0x66}};

// Rounds up to a multiple of 8: 13 gives 16, and 16 stays 16.
constexpr UINTN RoundUp8(UINTN Value) { return (Value + 7) & ~static_cast<UINTN>(7); }

// What the disk holds, read once by ReadPlatformFiles.
DiskFile VolumeBytes = {};
DiskFile PeiImage = {};
DiskFile VpdRegion = {};
DriverFile OwnFile = {};

// Length covers the whole HOB including this header, since a reader adds it to the current address
// to reach the next HOB.
void PutHeader(UINT8 *At, UINT16 Type, UINT16 Length) {
  auto *Header = reinterpret_cast<EFI_HOB_GENERIC_HEADER *>(At);
  Header->HobType = Type;
  Header->HobLength = Length;
  Header->Reserved = 0;
}

EFI_STATUS EFIAPI VolumeUnsupportedAttributes(const EFI_FIRMWARE_VOLUME2_PROTOCOL *, EFI_FV_ATTRIBUTES *) {
  return EFI_UNSUPPORTED;
}

EFI_STATUS EFIAPI VolumeReadFile(const EFI_FIRMWARE_VOLUME2_PROTOCOL *, const EFI_GUID *, void **, UINTN *,
                                 EFI_FV_FILETYPE *, EFI_FV_FILE_ATTRIBUTES *, UINT32 *) {
  return EFI_UNSUPPORTED;
}

// Serves the sections of one file, OwnFileGuid, from the volume read from the disk. With *Buffer
// NULL the section goes into a new pool buffer that the caller owns, as the PI volume rules say;
// a caller's own buffer gets as much as fits, and EFI_WARN_BUFFER_TOO_SMALL when that is not all.
EFI_STATUS EFIAPI VolumeReadSection(const EFI_FIRMWARE_VOLUME2_PROTOCOL *, const EFI_GUID *NameGuid,
                                    EFI_SECTION_TYPE SectionType, UINTN SectionInstance, void **Buffer,
                                    UINTN *BufferSize, UINT32 *AuthenticationStatus) {
  // Counts refused calls as well, so Calls can exceed the sum of the two buffer counters.
  ++SectionReads.Calls;
  EFI_STATUS Status;
  const UINT8 *Content = nullptr;
  UINTN Size = 0;
  if (NameGuid == nullptr || Buffer == nullptr || BufferSize == nullptr || AuthenticationStatus == nullptr) {
    Status = EFI_INVALID_PARAMETER;
  } else if (!SameGuid(*NameGuid, DriverOwnFileGuid)) {
    Status = EFI_NOT_FOUND;
  } else {
    Status = FindSection(OwnFile, SectionType, SectionInstance, &Content, &Size);
  }
  if (Status == EFI_SUCCESS) {
    // Counted once the section is found, before it is delivered, so a failed allocation below
    // still counts as a read.
    if (SectionType == EFI_SECTION_RAW && SectionInstance == 0) ++SectionReads.OwnRawReads;
    *AuthenticationStatus = 0;
    if (*Buffer == nullptr) {
      ++SectionReads.PoolAllocations;
      Status = Firmware.Boot->AllocatePool(EfiBootServicesData, Size, Buffer);
      if (Status == EFI_SUCCESS) {
        CopyBytes(*Buffer, Content, Size);
        *BufferSize = Size;
      }
    } else {
      ++SectionReads.CallerBuffers;
      // With room for 10 bytes and a section of 16, 10 are copied, the warning is returned and
      // *BufferSize becomes 16, which tells the caller how much to provide.
      const UINTN Fits = *BufferSize < Size ? *BufferSize : Size;
      CopyBytes(*Buffer, Content, Fits);
      Status = Fits < Size ? EFI_WARN_BUFFER_TOO_SMALL : EFI_SUCCESS;
      *BufferSize = Size;
    }
  }
  SectionReads.LastStatus = Status;
  return Status;
}

EFI_STATUS EFIAPI VolumeWriteFile(const EFI_FIRMWARE_VOLUME2_PROTOCOL *, UINT32, UINT32, void *) {
  return EFI_WRITE_PROTECTED;
}

EFI_STATUS EFIAPI VolumeGetNextFile(const EFI_FIRMWARE_VOLUME2_PROTOCOL *, void *, EFI_FV_FILETYPE *, EFI_GUID *,
                                    EFI_FV_FILE_ATTRIBUTES *, UINTN *) {
  return EFI_NOT_FOUND;
}

EFI_STATUS EFIAPI VolumeGetInfo(const EFI_FIRMWARE_VOLUME2_PROTOCOL *, const EFI_GUID *, UINTN *, void *) {
  return EFI_UNSUPPORTED;
}

EFI_STATUS EFIAPI VolumeSetInfo(const EFI_FIRMWARE_VOLUME2_PROTOCOL *, const EFI_GUID *, UINTN, const void *) {
  return EFI_UNSUPPORTED;
}

EFI_FIRMWARE_VOLUME2_PROTOCOL Volume = {
    .GetVolumeAttributes = VolumeUnsupportedAttributes,
    .SetVolumeAttributes = VolumeUnsupportedAttributes,
    .ReadFile = VolumeReadFile,
    .ReadSection = VolumeReadSection,
    .WriteFile = VolumeWriteFile,
    .GetNextFile = VolumeGetNextFile,
    .KeySize = 0,
    .ParentHandle = nullptr,
    .GetInfo = VolumeGetInfo,
    .SetInfo = VolumeSetInfo,
};

}  // namespace

constinit SectionReadLog SectionReads = {};

const EFI_GUID &OwnFileGuid() { return DriverOwnFileGuid; }

// *Which is set before each file is tried, so after a failure it names the file at fault. That
// includes a volume that was read but has no driver file in it.
EFI_STATUS ReadPlatformFiles(const CHAR16 **Which) {
  *Which = VolumeFileName;
  EFI_STATUS Status = ReadDiskFile(VolumeFileName, &VolumeBytes);
  if (Status != EFI_SUCCESS) return Status;
  Status = FindDriverFile(VolumeBytes.Bytes, VolumeBytes.Size, DriverOwnFileGuid, &OwnFile);
  if (Status != EFI_SUCCESS) return Status;
  *Which = PeiImageFileName;
  Status = ReadDiskFile(PeiImageFileName, &PeiImage);
  if (Status != EFI_SUCCESS) return Status;
  // A description without VPD tokens has no VPD region.
  *Which = VpdRegionFileName;
  Status = ReadDiskFile(VpdRegionFileName, &VpdRegion);
  // A missing file leaves VpdRegion empty with size 0, and PlaceVpdRegion then has nothing to
  // place.
  return Status == EFI_NOT_FOUND ? EFI_SUCCESS : Status;
}

EFI_STATUS PackagedDxeImage(const UINT8 **Image, UINTN *Size) {
  // Goes straight to the file on disk instead of through VolumeReadSection, so the checks can
  // fetch the image without disturbing the counters in SectionReads.
  return FindSection(OwnFile, EFI_SECTION_RAW, 0, Image, Size);
}

EFI_STATUS InstallHobList(void **HobList) {
  const UINTN PeiHobLength = sizeof(EFI_HOB_GUID_TYPE) + RoundUp8(PeiImage.Size);
  // HobLength has 16 bits and must be a multiple of 8, which makes 0xFFF8 the largest possible.
  // Beyond that the cast below would cut the length off, and a reader would step into the middle
  // of the image.
  if (PeiHobLength > 0xFFF8) return EFI_BAD_BUFFER_SIZE;
  const UINTN UnrelatedHobLength = sizeof(EFI_HOB_GUID_TYPE) + 8;
  // This sum has to match the steps that At takes below. A HOB added there must be added here too,
  // or the end marker lands outside the allocation.
  const UINTN Total = sizeof(EFI_HOB_HANDOFF_INFO_TABLE) + sizeof(EFI_HOB_CPU) + UnrelatedHobLength + PeiHobLength +
                      sizeof(EFI_HOB_GENERIC_HEADER);
  void *Memory = nullptr;
  EFI_STATUS Status = Firmware.Boot->AllocatePool(EfiBootServicesData, Total, &Memory);
  if (Status != EFI_SUCCESS) return Status;
  UINT8 *List = static_cast<UINT8 *>(Memory);
  // The zeros also serve as the padding behind the PEI image, whose HOB is rounded up to 8 bytes.
  FillBytes(List, 0, Total);
  const EFI_PHYSICAL_ADDRESS Base = reinterpret_cast<UINTN>(List);
  UINT8 *At = List;

  auto *Phit = reinterpret_cast<EFI_HOB_HANDOFF_INFO_TABLE *>(At);
  PutHeader(At, EFI_HOB_TYPE_HANDOFF, sizeof(EFI_HOB_HANDOFF_INFO_TABLE));
  Phit->Version = EFI_HOB_HANDOFF_TABLE_VERSION;
  Phit->BootMode = 0;  // full configuration
  Phit->EfiMemoryTop = Base + Total;
  Phit->EfiMemoryBottom = Base;
  // Equal top and bottom say that the list has no free memory left to grow into.
  Phit->EfiFreeMemoryTop = Base + Total;
  Phit->EfiFreeMemoryBottom = Base + Total;
  // Points at the end marker itself, the last header in the block.
  Phit->EfiEndOfHobList = Base + Total - sizeof(EFI_HOB_GENERIC_HEADER);
  At += sizeof(EFI_HOB_HANDOFF_INFO_TABLE);

  auto *Cpu = reinterpret_cast<EFI_HOB_CPU *>(At);
  PutHeader(At, EFI_HOB_TYPE_CPU, sizeof(EFI_HOB_CPU));
  Cpu->SizeOfMemorySpace = 48;
  Cpu->SizeOfIoSpace = 0;
  At += sizeof(EFI_HOB_CPU);

  // Placed ahead of the PEI image HOB, so a search by GUID has to pass it to reach the image.
  PutHeader(At, EFI_HOB_TYPE_GUID_EXTENSION, static_cast<UINT16>(UnrelatedHobLength));
  reinterpret_cast<EFI_HOB_GUID_TYPE *>(At)->Name = UnrelatedHobGuid;
  FillBytes(At + sizeof(EFI_HOB_GUID_TYPE), 0xA5, 8);
  At += UnrelatedHobLength;

  PutHeader(At, EFI_HOB_TYPE_GUID_EXTENSION, static_cast<UINT16>(PeiHobLength));
  reinterpret_cast<EFI_HOB_GUID_TYPE *>(At)->Name = PeiImageHobGuid;
  // The HOB records only the rounded length, so up to seven zero bytes follow the image: 100 bytes
  // of image occupy 104.
  CopyBytes(At + sizeof(EFI_HOB_GUID_TYPE), PeiImage.Bytes, PeiImage.Size);
  At += PeiHobLength;

  PutHeader(At, EFI_HOB_TYPE_END_OF_HOB_LIST, sizeof(EFI_HOB_GENERIC_HEADER));

  // The system table keeps a pointer to the list, not a copy, so the memory stays allocated on
  // success. An entry already present under this GUID is replaced.
  Status = Firmware.Boot->InstallConfigurationTable(const_cast<EFI_GUID *>(&HobListGuid), List);
  if (Status != EFI_SUCCESS) {
    Firmware.Boot->FreePool(List);
    return Status;
  }
  *HobList = List;
  return EFI_SUCCESS;
}

EFI_STATUS InstallFirmwareVolume(EFI_HANDLE *VolumeHandle) {
  *VolumeHandle = nullptr;
  return Firmware.Boot->InstallProtocolInterface(VolumeHandle, const_cast<EFI_GUID *>(&Volume2Guid),
                                                 EFI_NATIVE_INTERFACE, &Volume);
}

void PrintConventionalMemory() {
  UINTN MapSize = 0;
  UINTN Key = 0;
  UINTN DescriptorSize = 0;
  UINT32 Version = 0;
  // A call with size 0 is meant to fail. It only reports the space needed and the descriptor size.
  Firmware.Boot->GetMemoryMap(&MapSize, nullptr, &Key, &DescriptorSize, &Version);
  // The allocation below can itself split entries and lengthen the map, hence room for eight more.
  MapSize += 8 * DescriptorSize;
  void *Map = nullptr;
  if (DescriptorSize == 0 || Firmware.Boot->AllocatePool(EfiBootServicesData, MapSize, &Map) != EFI_SUCCESS) return;
  if (Firmware.Boot->GetMemoryMap(&MapSize, static_cast<EFI_MEMORY_DESCRIPTOR *>(Map), &Key, &DescriptorSize,
                                  &Version) == EFI_SUCCESS) {
    // Steps by the size the firmware reported, which may be larger than the structure declared
    // here.
    for (UINTN Offset = 0; Offset + DescriptorSize <= MapSize; Offset += DescriptorSize) {
      const auto *D = reinterpret_cast<const EFI_MEMORY_DESCRIPTOR *>(static_cast<UINT8 *>(Map) + Offset);
      if (D->Type != EfiConventionalMemory) continue;
      Line Out;
      // The end printed is exclusive: two pages from 0x100000 end at 0x102000.
      Out.Text("  free memory ")
          .Hex(D->PhysicalStart)
          .Text(" - ")
          .Hex(D->PhysicalStart + D->NumberOfPages * 0x1000)
          .Print();
    }
  }
  Firmware.Boot->FreePool(Map);
}

EFI_STATUS PlaceVpdRegion() {
  // Rounds up to whole 4 KiB pages: 0x1001 bytes take 2, and an empty region takes none.
  const UINTN Pages = (VpdRegion.Size + 0xFFF) / 0x1000;
  if (Pages == 0) return EFI_SUCCESS;
  EFI_PHYSICAL_ADDRESS Address = VpdRegionBase;
  // AllocateAddress grants exactly this address or fails. There is no fallback to another place,
  // and the failure goes to the caller.
  EFI_STATUS Status = Firmware.Boot->AllocatePages(AllocateAddress, EfiBootServicesData, Pages, &Address);
  if (Status != EFI_SUCCESS) return Status;
  void *Region = reinterpret_cast<void *>(static_cast<UINTN>(Address));
  FillBytes(Region, 0, Pages * 0x1000);
  CopyBytes(Region, VpdRegion.Bytes, VpdRegion.Size);
  return EFI_SUCCESS;
}

// Only loads the driver; starting it is left to the caller. The image comes from a memory buffer,
// so the firmware knows no device for it. DeviceHandle is therefore set by hand here, before the
// start, to lead the driver to the volume with its own file.
EFI_STATUS LoadDriver(EFI_HANDLE VolumeHandle, EFI_HANDLE *DriverImageHandle, EFI_LOADED_IMAGE_PROTOCOL **Loaded) {
  *DriverImageHandle = nullptr;
  *Loaded = nullptr;
  const UINT8 *DriverImage = nullptr;
  UINTN DriverImageSize = 0;
  EFI_STATUS Status = FindSection(OwnFile, EFI_SECTION_PE32, 0, &DriverImage, &DriverImageSize);
  if (Status != EFI_SUCCESS) return Status;
  Status = Firmware.Boot->LoadImage(FALSE, Firmware.ImageHandle, nullptr, const_cast<UINT8 *>(DriverImage),
                                    DriverImageSize, DriverImageHandle);
  if (Status != EFI_SUCCESS) return Status;
  void *Interface = nullptr;
  Status = Firmware.Boot->HandleProtocol(*DriverImageHandle, const_cast<EFI_GUID *>(&LoadedImageGuid), &Interface);
  if (Status != EFI_SUCCESS) return Status;
  *Loaded = static_cast<EFI_LOADED_IMAGE_PROTOCOL *>(Interface);
  (*Loaded)->DeviceHandle = VolumeHandle;
  return EFI_SUCCESS;
}

}  // namespace e2e
