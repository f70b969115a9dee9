// Byte helpers shared by the firmware file and volume writer and reader: one bounds gate over an
// untrusted span, little-endian fields, and the PI checksums.
#pragma once

#include <uefi/firmware_file.h>
#include <uefi/firmware_volume.h>
#include <uefi/section.h>

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace imagekit::volume {

// Offsets of the on-flash structures, from the definitions in uefi/.
inline constexpr size_t FvFileSystemGuid = offsetof(EFI_FIRMWARE_VOLUME_HEADER, FileSystemGuid);
inline constexpr size_t FvLength = offsetof(EFI_FIRMWARE_VOLUME_HEADER, FvLength);
inline constexpr size_t FvSignature = offsetof(EFI_FIRMWARE_VOLUME_HEADER, Signature);
inline constexpr size_t FvAttributes = offsetof(EFI_FIRMWARE_VOLUME_HEADER, Attributes);
inline constexpr size_t FvHeaderLength = offsetof(EFI_FIRMWARE_VOLUME_HEADER, HeaderLength);
inline constexpr size_t FvChecksum = offsetof(EFI_FIRMWARE_VOLUME_HEADER, Checksum);
inline constexpr size_t FvExtHeaderOffset = offsetof(EFI_FIRMWARE_VOLUME_HEADER, ExtHeaderOffset);
inline constexpr size_t FvRevision = offsetof(EFI_FIRMWARE_VOLUME_HEADER, Revision);
inline constexpr size_t FvBlockMap = offsetof(EFI_FIRMWARE_VOLUME_HEADER, BlockMap);
inline constexpr size_t FvFixedHeaderSize = FvBlockMap;  // 56: the header before the block map
inline constexpr size_t FvExtHeaderSizeField = offsetof(EFI_FIRMWARE_VOLUME_EXT_HEADER, ExtHeaderSize);

inline constexpr size_t FileChecksumHeader = offsetof(EFI_FFS_FILE_HEADER, IntegrityCheck);
inline constexpr size_t FileChecksumFile = FileChecksumHeader + 1;
inline constexpr size_t FileType = offsetof(EFI_FFS_FILE_HEADER, Type);
inline constexpr size_t FileAttributes = offsetof(EFI_FFS_FILE_HEADER, Attributes);
inline constexpr size_t FileSize = offsetof(EFI_FFS_FILE_HEADER, Size);
inline constexpr size_t FileState = offsetof(EFI_FFS_FILE_HEADER, State);
inline constexpr size_t FileExtendedSize = offsetof(EFI_FFS_FILE_HEADER2, ExtendedSize);
inline constexpr size_t FileHeaderSize = sizeof(EFI_FFS_FILE_HEADER);
inline constexpr size_t FileHeader2Size = sizeof(EFI_FFS_FILE_HEADER2);

inline constexpr size_t SectionHeaderSize = sizeof(EFI_COMMON_SECTION_HEADER);
inline constexpr size_t SectionHeader2Size = sizeof(EFI_COMMON_SECTION_HEADER2);
inline constexpr size_t SectionType = offsetof(EFI_COMMON_SECTION_HEADER, Type);
inline constexpr size_t SectionExtendedSize = offsetof(EFI_COMMON_SECTION_HEADER2, ExtendedSize);

// The state of a file in use, as written with erase polarity 0.
inline constexpr uint8_t FileStateValid = EFI_FILE_HEADER_CONSTRUCTION | EFI_FILE_HEADER_VALID | EFI_FILE_DATA_VALID;

// The GUIDs in their byte layout.
inline constexpr uint8_t FileSystem2Guid[16] = {0x78, 0xe5, 0x8c, 0x8c, 0x3d, 0x8a, 0x1c, 0x4f,
                                                0x99, 0x35, 0x89, 0x61, 0x85, 0xc3, 0x2d, 0xd3};
inline constexpr uint8_t FileSystem3Guid[16] = {0x7a, 0xc0, 0x73, 0x54, 0xcb, 0x3d, 0xca, 0x4d,
                                                0xbd, 0x6f, 0x1e, 0x96, 0x89, 0xe7, 0x34, 0x9a};

// An untrusted span: every read passes Fits() first, written so that it cannot overflow.
class Bytes {
 public:
  explicit Bytes(std::span<const uint8_t> bytes) : bytes_(bytes) {}
  uint64_t size() const { return bytes_.size(); }
  bool Fits(uint64_t offset, uint64_t length) const {
    return length <= bytes_.size() && offset <= bytes_.size() - length;
  }
  // Callers check Fits(offset, width) first.
  uint8_t U8(uint64_t offset) const { return bytes_[offset]; }
  uint16_t U16(uint64_t offset) const { return static_cast<uint16_t>(Le(offset, 2)); }
  uint32_t U24(uint64_t offset) const { return static_cast<uint32_t>(Le(offset, 3)); }
  uint32_t U32(uint64_t offset) const { return static_cast<uint32_t>(Le(offset, 4)); }
  uint64_t U64(uint64_t offset) const { return Le(offset, 8); }
  std::span<const uint8_t> Sub(uint64_t offset, uint64_t length) const { return bytes_.subspan(offset, length); }

 private:
  uint64_t Le(uint64_t offset, unsigned width) const {
    uint64_t value = 0;
    for (unsigned i = 0; i < width; ++i) value |= static_cast<uint64_t>(bytes_[offset + i]) << (8 * i);
    return value;
  }
  std::span<const uint8_t> bytes_;
};

inline uint8_t Sum8(std::span<const uint8_t> bytes) {
  uint8_t sum = 0;
  for (uint8_t b : bytes) sum = static_cast<uint8_t>(sum + b);
  return sum;
}

// The sum of the little-endian 16-bit words (an even number of bytes).
inline uint16_t Sum16(std::span<const uint8_t> bytes) {
  uint16_t sum = 0;
  for (size_t i = 0; i + 1 < bytes.size(); i += 2) sum = static_cast<uint16_t>(sum + (bytes[i] | (bytes[i + 1] << 8)));
  return sum;
}

// The file header's checksum byte: the header sums to 0 with State and Checksum.File taken as 0.
inline uint8_t FileHeaderChecksum(std::span<const uint8_t> header) {
  uint8_t sum = Sum8(header);
  sum = static_cast<uint8_t>(sum - header[FileChecksumHeader] - header[FileChecksumFile] - header[FileState]);
  return static_cast<uint8_t>(-sum);
}

// The data alignment that a file's attributes ask for, in bytes.
inline uint64_t FileDataAlignment(uint8_t attributes) {
  static constexpr uint32_t Small[8] = {1, 16, 128, 512, 1024, 4096, 32768, 65536};
  static constexpr uint32_t Large[8] = {131072, 262144, 524288, 1u << 20, 2u << 20, 4u << 20, 8u << 20, 16u << 20};
  const unsigned index = (attributes & FFS_ATTRIB_DATA_ALIGNMENT) >> FFS_ATTRIB_DATA_ALIGNMENT_SHIFT;
  return (attributes & FFS_ATTRIB_DATA_ALIGNMENT_2) ? Large[index] : Small[index];
}

inline uint64_t AlignUp(uint64_t value, uint64_t alignment) { return (value + alignment - 1) / alignment * alignment; }

inline void PutLe(std::vector<uint8_t> &out, size_t offset, uint64_t value, unsigned width) {
  for (unsigned i = 0; i < width; ++i) out[offset + i] = static_cast<uint8_t>(value >> (8 * i));
}

}  // namespace imagekit::volume
