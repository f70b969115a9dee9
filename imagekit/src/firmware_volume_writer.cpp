// Writing the driver's firmware file and a volume around firmware files.
#include "firmware_volume_bytes.h"

#include <imagekit/firmware_volume.h>
#include <imagekit/text.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <string>

namespace imagekit {
namespace {

using namespace volume;

// One section: the common header (or its large form, for 16 MiB and more), then the content.
void AppendSection(std::vector<uint8_t> &data, EFI_SECTION_TYPE type, std::span<const uint8_t> content) {
  // Sections start on 4-byte boundaries of the file; the file header's size is a multiple of 8,
  // so the data's own offsets are as good. The padding is zero.
  data.resize(AlignUp(data.size(), 4), 0);
  const size_t at = data.size();
  const uint64_t small = SectionHeaderSize + content.size();
  const bool large = small >= EFI_SECTION_SIZE_IN_EXTENDED_FIELD;
  const uint64_t size = large ? SectionHeader2Size + content.size() : small;
  if (size > UINT32_MAX) throw std::invalid_argument("a section of " + std::to_string(size) + " bytes is too large");
  data.resize(at + (large ? SectionHeader2Size : SectionHeaderSize), 0);
  PutLe(data, at, large ? EFI_SECTION_SIZE_IN_EXTENDED_FIELD : size, 3);
  data[at + SectionType] = type;
  if (large) PutLe(data, at + SectionExtendedSize, size, 4);
  data.insert(data.end(), content.begin(), content.end());
}

uint8_t StoredState(uint8_t state, bool erasePolarity) { return erasePolarity ? static_cast<uint8_t>(~state) : state; }

// A file header and `data`, checksummed, in the given state.
std::vector<uint8_t> AssembleFile(const uint8_t name[16], EFI_FV_FILETYPE type, uint8_t attributes,
                                  std::span<const uint8_t> data, bool erasePolarity) {
  const bool large = FileHeaderSize + data.size() >= MAX_FFS_SIZE;
  const size_t headerSize = large ? FileHeader2Size : FileHeaderSize;
  const uint64_t size = headerSize + data.size();
  std::vector<uint8_t> file(headerSize, 0);
  std::memcpy(file.data(), name, 16);
  file[FileType] = type;
  file[FileAttributes] = static_cast<uint8_t>(attributes | (large ? FFS_ATTRIB_LARGE_FILE : 0));
  if (large) {
    PutLe(file, FileExtendedSize, size, 8);
  } else {
    PutLe(file, FileSize, size, 3);
  }
  file[FileChecksumHeader] = FileHeaderChecksum(file);
  file[FileChecksumFile] = (attributes & FFS_ATTRIB_CHECKSUM) ? static_cast<uint8_t>(-Sum8(data)) : FFS_FIXED_CHECKSUM;
  file[FileState] = StoredState(FileStateValid, erasePolarity);
  file.insert(file.end(), data.begin(), data.end());
  return file;
}

// What BuildVolume needs of a file it is given, checked before the file goes in.
struct FileShape {
  size_t headerSize;
  uint64_t alignment;
  bool large;
};

FileShape ShapeOf(const std::vector<uint8_t> &file, size_t index) {
  const std::string which = "file " + std::to_string(index);
  if (file.size() < FileHeaderSize) throw std::invalid_argument(which + " is shorter than a file header");
  const bool large = (file[FileAttributes] & FFS_ATTRIB_LARGE_FILE) != 0;
  const size_t headerSize = large ? FileHeader2Size : FileHeaderSize;
  if (file.size() < headerSize) throw std::invalid_argument(which + " is shorter than its header");
  Bytes bytes(file);
  const uint64_t size = large ? bytes.U64(FileExtendedSize) : bytes.U24(FileSize);
  if (size != file.size())
    throw std::invalid_argument(which + ": its header gives " + std::to_string(size) + " bytes, it has " +
                                std::to_string(file.size()));
  return {headerSize, FileDataAlignment(file[FileAttributes]), large};
}

}  // namespace

std::vector<uint8_t> BuildDriverFile(const DriverFileContents &contents, bool erasePolarity) {
  std::vector<uint8_t> data;
  // The driver reads no protocol at start-up that another driver must publish first, and the
  // drivers that publish the architectural protocols read tokens themselves: without a
  // dependency expression the dispatcher would hold it back until every architectural protocol
  // is there, so the expression says TRUE.
  const uint8_t depex[] = {EFI_DEP_TRUE, EFI_DEP_END};
  AppendSection(data, EFI_SECTION_DXE_DEPEX, depex);
  AppendSection(data, EFI_SECTION_PE32, contents.driverImage);
  AppendSection(data, EFI_SECTION_RAW, contents.dxeImage);
  AppendSection(data, EFI_SECTION_USER_INTERFACE, Utf16LeWithNul(contents.userInterfaceName));
  const uint8_t alignment16 = 1 << FFS_ATTRIB_DATA_ALIGNMENT_SHIFT;
  static_assert(DriverFileDataAlignment == 16);
  return AssembleFile(contents.name.bytes.data(), EFI_FV_FILETYPE_DRIVER,
                      static_cast<uint8_t>(FFS_ATTRIB_CHECKSUM | alignment16), data, erasePolarity);
}

std::vector<uint8_t> BuildVolume(const std::vector<std::vector<uint8_t>> &files, const VolumeOptions &options) {
  if (options.blockSize < 8 || options.blockSize % 8 != 0)
    throw std::invalid_argument("the block size must be a non-zero multiple of 8");
  const uint8_t erased = options.erasePolarity ? 0xFF : 0x00;
  // The header: 56 bytes, one block map entry and the {0, 0} end.
  constexpr size_t headerLength = FvFixedHeaderSize + 2 * sizeof(EFI_FV_BLOCK_MAP_ENTRY);
  std::vector<uint8_t> volume(headerLength, 0);
  bool anyLarge = false;
  uint64_t volumeAlignment = 8;
  for (size_t i = 0; i < files.size(); ++i) {
    const FileShape shape = ShapeOf(files[i], i);
    anyLarge = anyLarge || shape.large;
    volumeAlignment = std::max(volumeAlignment, shape.alignment);
    // The file's header starts on an 8-byte boundary and its data at its alignment; a gap in
    // front of it must hold a pad file, so it is at least a file header long.
    uint64_t at = AlignUp(volume.size(), 8);
    while ((at + shape.headerSize) % shape.alignment != 0 ||
           (at != volume.size() && at - volume.size() < FileHeaderSize)) {
      at += 8;
    }
    if (at != volume.size()) {
      const uint64_t padData = at - volume.size() - FileHeaderSize;
      const std::vector<uint8_t> fill(padData, erased);
      const uint8_t noName[16] = {};
      std::vector<uint8_t> pad = AssembleFile(noName, EFI_FV_FILETYPE_FFS_PAD, 0, fill, options.erasePolarity);
      volume.insert(volume.end(), pad.begin(), pad.end());
    }
    volume.insert(volume.end(), files[i].begin(), files[i].end());
    volume[at + FileState] = StoredState(FileStateValid, options.erasePolarity);
    // Files end on 8-byte boundaries; the gap to the next one is erased space.
    volume.resize(AlignUp(volume.size(), 8), erased);
  }
  const uint64_t length = std::max<uint64_t>(AlignUp(volume.size(), options.blockSize), options.blockSize);
  if (length / options.blockSize > UINT32_MAX)
    throw std::invalid_argument("the volume needs more blocks than its block map holds");
  volume.resize(length, erased);

  std::memcpy(volume.data() + FvFileSystemGuid, anyLarge ? FileSystem3Guid : FileSystem2Guid, 16);
  PutLe(volume, FvLength, length, 8);
  PutLe(volume, FvSignature, EFI_FVH_SIGNATURE, 4);
  unsigned alignmentPower = 0;
  while ((uint64_t{1} << alignmentPower) < volumeAlignment) ++alignmentPower;
  uint32_t attributes = EFI_FVB2_READ_ENABLED_CAP | EFI_FVB2_READ_STATUS | EFI_FVB2_MEMORY_MAPPED |
                        (static_cast<uint32_t>(alignmentPower) << EFI_FVB2_ALIGNMENT_SHIFT);
  if (options.erasePolarity) attributes |= EFI_FVB2_ERASE_POLARITY;
  PutLe(volume, FvAttributes, attributes, 4);
  PutLe(volume, FvHeaderLength, headerLength, 2);
  PutLe(volume, FvExtHeaderOffset, 0, 2);
  volume[FvRevision] = EFI_FVH_REVISION;
  PutLe(volume, FvBlockMap, length / options.blockSize, 4);
  PutLe(volume, FvBlockMap + 4, options.blockSize, 4);
  // The block map's end entry stays {0, 0}.
  PutLe(volume, FvChecksum, static_cast<uint16_t>(-Sum16(std::span(volume).first(headerLength))), 2);
  return volume;
}

}  // namespace imagekit
