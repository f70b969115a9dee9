// The driver's firmware file and the firmware volume that carries it, as the PI firmware file
// system defines them: writing (the .ffs file, a volume around files), reading (the driver's file
// found by name in a volume or a whole flash image, and its first RAW section, the DXE image),
// the structure check with located findings, and the patch of the RAW section in place.
// Reading treats the input as untrusted bytes: nothing outside the given span is touched.
#pragma once

#include <imagekit/check.h>
#include <imagekit/model.h>

#include <cstdint>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

namespace imagekit {

// ---- Writing ----

struct DriverFileContents {
  Guid name;                         // OwnFileGuid
  std::vector<uint8_t> driverImage;  // the PE32 section's content (pcdb.efi)
  std::vector<uint8_t> dxeImage;     // the RAW section's content (dxe.bin)
  std::u16string userInterfaceName;  // the user-interface section's string
};

// The file's data (after the header) starts 16-byte aligned from the volume's start.
inline constexpr uint32_t DriverFileDataAlignment = 16;

// A file of type EFI_FV_FILETYPE_DRIVER named `contents.name`: a DXE dependency expression
// (TRUE), the PE32 section, the RAW section (the file's only one, so its first), and the user
// interface section; header and data checksums, state bits for a volume of the given erase
// polarity. Files of 16 MiB and more take the large-file header (FFS3 volumes only).
std::vector<uint8_t> BuildDriverFile(const DriverFileContents &contents, bool erasePolarity = true);

struct VolumeOptions {
  uint32_t blockSize = 0x1000;  // the block map's one entry: FvLength / blockSize blocks
  bool erasePolarity = true;    // erased bytes read 0xFF; state bits are written inverted
};

// A volume holding `files` (complete firmware files, as BuildDriverFile writes them) in order:
// each at an 8-byte boundary with its data at the alignment its attributes ask for (pad files fill
// the gaps), the free space after the last one erased, FvLength a whole number of blocks. The file
// system is FFS2, or FFS3 when a file has the large-file header. Each file's state bits are
// rewritten for the volume's erase polarity. Throws std::invalid_argument for a file that is not
// a well-formed firmware file.
std::vector<uint8_t> BuildVolume(const std::vector<std::vector<uint8_t>> &files, const VolumeOptions &options = {});

// ---- Reading ----

// Where the driver's file and its DXE image lie in the input (offsets from the input's start).
struct DriverFileLocation {
  uint64_t volumeOffset = 0;
  uint64_t volumeLength = 0;
  bool erasePolarity = true;
  uint64_t fileOffset = 0;
  uint32_t fileHeaderSize = 0;
  uint64_t fileSize = 0;
  uint64_t rawSectionOffset = 0;  // the first RAW section's header
  uint64_t rawDataOffset = 0;     // its content: the DXE image
  uint64_t rawDataSize = 0;
};

struct VolumeScan {
  size_t volumeCount = 0;
  std::vector<Finding> findings;  // image "fv", offsets from the input's start, in input order
  std::optional<DriverFileLocation> driverFile;
};

// The rules of the structure check (a table like CheckRules()).
const std::vector<CheckRule> &VolumeCheckRules();

// Finds every volume by its signature at any 8-byte-aligned offset, checks its header, files and
// sections, and locates the first file in use named `fileName` and its first RAW section at the
// file's top level. Volumes nested in encapsulation sections or volume-image files are not
// searched.
VolumeScan ScanVolumes(std::span<const uint8_t> bytes, const Guid &fileName);

// A volume that cannot be read: `offset` from the input's start.
struct VolumeError : std::runtime_error {
  uint64_t offset = 0;
  VolumeError(uint64_t offset_, const std::string &message) : std::runtime_error(message), offset(offset_) {}
};

// The driver's file, refused (VolumeError) when it is missing, has no RAW section, or when its
// volume breaks a rule of severity error.
DriverFileLocation LocateDriverFile(std::span<const uint8_t> bytes, const Guid &fileName);

// The DXE image: the located RAW section's content.
std::vector<uint8_t> RawSectionData(std::span<const uint8_t> bytes, const DriverFileLocation &location);

// The input with the located RAW section's content replaced by `dxeImage` of the same length and
// the file's data checksum fixed. Throws VolumeError when the lengths differ: the file would
// have to grow or shrink, which moves every file after it.
std::vector<uint8_t> ReplaceRawSectionData(std::span<const uint8_t> bytes, const DriverFileLocation &location,
                                           std::span<const uint8_t> dxeImage);

}  // namespace imagekit
