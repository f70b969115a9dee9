/*
 * Parses a firmware volume image in memory, first down to one named driver file and then to a
 * section inside it. FindDriverFile scans for a volume header, validates it and hands the file
 * area to FindInVolume; the resulting DriverFile is what FindSection walks. Results are pointers
 * into the caller's bytes, so that buffer must outlive them. Each size read from the image is
 * checked against the space left before it is used to move on.
 */
#include "app/volume.h"

#include "app/services.h"

namespace e2e {
namespace {

constexpr EFI_GUID FileSystem2 = EFI_FIRMWARE_FILE_SYSTEM2_GUID;
constexpr EFI_GUID FileSystem3 = EFI_FIRMWARE_FILE_SYSTEM3_GUID;

// Reads byte by byte, so the field may be unaligned and of odd width, such as the 3-byte file and
// section sizes. The bytes 34 12 with Width 2 give 0x1234. Width must not exceed 8.
UINT64 Le(const UINT8 *At, UINTN Width) {
  UINT64 Value = 0;
  for (UINTN I = 0; I < Width; ++I) Value |= static_cast<UINT64>(At[I]) << (8 * I);
  return Value;
}

EFI_GUID GuidAt(const UINT8 *At) {
  EFI_GUID Guid;
  CopyBytes(&Guid, At, sizeof Guid);
  return Guid;
}

UINT8 Sum8(const UINT8 *At, UINTN Length) {
  UINT8 Sum = 0;
  for (UINTN I = 0; I < Length; ++I) Sum = static_cast<UINT8>(Sum + At[I]);
  return Sum;
}

// Alignment must be a power of two for the mask to work: 0x4D aligned to 8 gives 0x50.
UINTN AlignUp(UINTN Value, UINTN Alignment) { return (Value + Alignment - 1) & ~(Alignment - 1); }

// Walks the files of the volume at `Volume` (Length bytes, all inside the input).
EFI_STATUS FindInVolume(const UINT8 *Volume, UINTN Length, UINTN FirstFile, bool Ffs3, bool ErasePolarity,
                        const EFI_GUID &Name, DriverFile *File) {
  const UINT8 Erased = ErasePolarity ? 0xFF : 0x00;
  // Offsets count from the start of the volume, and so does the 8-byte file alignment. The
  // subtraction is guarded by At < Length and cannot wrap.
  for (UINTN At = AlignUp(FirstFile, 8); At < Length && Length - At >= sizeof(EFI_FFS_FILE_HEADER);) {
    const UINT8 *Header = Volume + At;
    // A header made up wholly of erased bytes marks the start of free space, where the list of
    // files ends.
    bool Free = true;
    for (UINTN I = 0; I < sizeof(EFI_FFS_FILE_HEADER) && Free; ++I) Free = Header[I] == Erased;
    if (Free) return EFI_NOT_FOUND;
    const UINT8 Attributes = Header[offsetof(EFI_FFS_FILE_HEADER, Attributes)];
    const bool Large = (Attributes & FFS_ATTRIB_LARGE_FILE) != 0;
    if (Large && !Ffs3) return EFI_VOLUME_CORRUPTED;
    const UINTN HeaderSize = Large ? sizeof(EFI_FFS_FILE_HEADER2) : sizeof(EFI_FFS_FILE_HEADER);
    if (Length - At < HeaderSize) return EFI_VOLUME_CORRUPTED;
    const UINT64 Size = Large ? Le(Header + offsetof(EFI_FFS_FILE_HEADER2, ExtendedSize), 8)
                              : Le(Header + offsetof(EFI_FFS_FILE_HEADER, Size), 3);
    // The lower bound also guarantees progress: a size of zero would keep the walk on the same
    // file for ever.
    if (Size < HeaderSize || Size > Length - At) return EFI_VOLUME_CORRUPTED;
    UINT8 State = Header[offsetof(EFI_FFS_FILE_HEADER, State)];
    // With erase polarity 1 a state bit is set by clearing it, so the byte is inverted first: 0xF8
    // becomes 0x07, which includes EFI_FILE_DATA_VALID.
    if (ErasePolarity) State = static_cast<UINT8>(~State);
    const bool InUse = (State & EFI_FILE_DATA_VALID) && !(State & (EFI_FILE_DELETED | EFI_FILE_HEADER_INVALID));
    if (InUse && SameGuid(GuidAt(Header), Name)) {
      // The header sums to zero with State and the file checksum taken out.
      const UINT8 HeaderSum = static_cast<UINT8>(Sum8(Header, HeaderSize) - Header[17] - Header[23]);
      const UINT8 DataSum = Sum8(Header + HeaderSize, static_cast<UINTN>(Size) - HeaderSize);
      // Without the checksum attribute the contents are not covered, and the checksum byte must
      // hold the fixed value instead.
      const bool DataGood = (Attributes & FFS_ATTRIB_CHECKSUM) ? static_cast<UINT8>(DataSum + Header[17]) == 0
                                                               : Header[17] == FFS_FIXED_CHECKSUM;
      if (HeaderSum != 0 || !DataGood) return EFI_VOLUME_CORRUPTED;
      // A match by name ends the search even when the type is wrong; no later file is tried.
      if (Header[offsetof(EFI_FFS_FILE_HEADER, Type)] != EFI_FV_FILETYPE_DRIVER) return EFI_VOLUME_CORRUPTED;
      File->Data = Header + HeaderSize;
      File->DataSize = static_cast<UINTN>(Size) - HeaderSize;
      return EFI_SUCCESS;
    }
    At = AlignUp(At + static_cast<UINTN>(Size), 8);
  }
  return EFI_NOT_FOUND;
}

}  // namespace

EFI_STATUS FindDriverFile(const UINT8 *Bytes, UINTN Size, const EFI_GUID &Name, DriverFile *File) {
  constexpr UINTN Fixed = offsetof(EFI_FIRMWARE_VOLUME_HEADER, BlockMap);
  for (UINTN Base = 0; Base + Fixed <= Size; Base += 8) {
    const UINT8 *Volume = Bytes + Base;
    if (Le(Volume + offsetof(EFI_FIRMWARE_VOLUME_HEADER, Signature), 4) != EFI_FVH_SIGNATURE) continue;
    const UINT64 Length = Le(Volume + offsetof(EFI_FIRMWARE_VOLUME_HEADER, FvLength), 8);
    const UINTN HeaderLength = static_cast<UINTN>(Le(Volume + offsetof(EFI_FIRMWARE_VOLUME_HEADER, HeaderLength), 2));
    // Length is bounded first, as later checks rely on it. The header length must be even because
    // the checksum below adds 16-bit words.
    if (Length > Size - Base || HeaderLength < Fixed || HeaderLength > Length || HeaderLength % 2 != 0)
      return EFI_VOLUME_CORRUPTED;
    UINT16 Sum = 0;
    for (UINTN I = 0; I < HeaderLength; I += 2) Sum = static_cast<UINT16>(Sum + Le(Volume + I, 2));
    if (Sum != 0) return EFI_VOLUME_CORRUPTED;
    const EFI_GUID System = GuidAt(Volume + offsetof(EFI_FIRMWARE_VOLUME_HEADER, FileSystemGuid));
    const bool Ffs3 = SameGuid(System, FileSystem3);
    // Steps on by 8 bytes rather than over the volume, so a volume nested in an unknown file
    // system can still be found.
    if (!Ffs3 && !SameGuid(System, FileSystem2)) continue;
    const UINT32 Attributes = static_cast<UINT32>(Le(Volume + offsetof(EFI_FIRMWARE_VOLUME_HEADER, Attributes), 4));
    UINTN FirstFile = HeaderLength;
    const UINTN Ext = static_cast<UINTN>(Le(Volume + offsetof(EFI_FIRMWARE_VOLUME_HEADER, ExtHeaderOffset), 2));
    if (Ext != 0) {
      if (Ext < HeaderLength || Ext + sizeof(EFI_FIRMWARE_VOLUME_EXT_HEADER) > Length) return EFI_VOLUME_CORRUPTED;
      const UINT64 ExtSize = Le(Volume + Ext + offsetof(EFI_FIRMWARE_VOLUME_EXT_HEADER, ExtHeaderSize), 4);
      if (ExtSize > Length - Ext) return EFI_VOLUME_CORRUPTED;
      // Files start after the extended header when there is one: offset 0x60 with size 0x14 gives
      // 0x74, which FindInVolume rounds up to 0x78.
      FirstFile = Ext + static_cast<UINTN>(ExtSize);
    }
    // The first usable volume decides the result; later ones are not searched, even if the file is
    // missing here.
    return FindInVolume(Volume, static_cast<UINTN>(Length), FirstFile, Ffs3,
                        (Attributes & EFI_FVB2_ERASE_POLARITY) != 0, Name, File);
  }
  return EFI_NOT_FOUND;
}

EFI_STATUS FindSection(const DriverFile &File, EFI_SECTION_TYPE Type, UINTN Instance, const UINT8 **Content,
                       UINTN *ContentSize) {
  // Sections start on 4-byte boundaries counted from File.Data: after one of 0x15 bytes at 0, the
  // next is at 0x18. Testing the aligned offset lets trailing padding end the walk cleanly.
  for (UINTN At = 0; AlignUp(At, 4) < File.DataSize;) {
    At = AlignUp(At, 4);
    if (File.DataSize - At < sizeof(EFI_COMMON_SECTION_HEADER)) return EFI_VOLUME_CORRUPTED;
    UINT64 Size = Le(File.Data + At, 3);
    UINTN HeaderSize = sizeof(EFI_COMMON_SECTION_HEADER);
    // This marker in the 3-byte field means that the real size follows in a longer header.
    if (Size == EFI_SECTION_SIZE_IN_EXTENDED_FIELD) {
      HeaderSize = sizeof(EFI_COMMON_SECTION_HEADER2);
      if (File.DataSize - At < HeaderSize) return EFI_VOLUME_CORRUPTED;
      Size = Le(File.Data + At + offsetof(EFI_COMMON_SECTION_HEADER2, ExtendedSize), 4);
    }
    if (Size < HeaderSize || Size > File.DataSize - At) return EFI_VOLUME_CORRUPTED;
    if (File.Data[At + offsetof(EFI_COMMON_SECTION_HEADER, Type)] == Type) {
      if (Instance == 0) {
        *Content = File.Data + At + HeaderSize;
        *ContentSize = static_cast<UINTN>(Size) - HeaderSize;
        return EFI_SUCCESS;
      }
      // Only sections of the requested type count towards Instance.
      --Instance;
    }
    At += static_cast<UINTN>(Size);
  }
  return EFI_NOT_FOUND;
}

}  // namespace e2e
