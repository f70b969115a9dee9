// Reading firmware volumes over untrusted bytes: the structure check, the driver's file and its
// first RAW section, and the RAW section's patch in place.
#include "firmware_volume_bytes.h"

#include <imagekit/firmware_volume.h>
#include <imagekit/text.h>

#include <algorithm>
#include <cstring>
#include <string>

namespace imagekit {
namespace {

using namespace volume;

// Each value is a position in kRules, which Add uses to look a rule up. The two lists must keep
// the same order: a rule inserted in one and not at the same place in the other gives later
// findings the wrong name and severity.
enum RuleIndex : size_t {
  NoVolume,
  VolumeTruncated,
  VolumeHeaderLength,
  VolumeLength,
  VolumeHeaderChecksum,
  VolumeRevision,
  VolumeBlockMap,
  VolumeExtHeader,
  VolumeFileSystem,
  VolumeFreeSpace,
  FileSizeRule,
  FileLarge,
  FileHeaderChecksumRule,
  FileDataChecksum,
  FileAlignment,
  FileStateRule,
  SectionSize,
  DriverFileMissing,
  DriverFileType,
  DriverFileDuplicate,
  RawSectionMissing,
  Pe32SectionMissing,
};

const std::vector<CheckRule> kRules = {
    {"no-volume", Severity::Error, "no firmware volume: no _FVH signature at an 8-byte-aligned offset"},
    {"fv-truncated", Severity::Error, "the volume header runs past the end of the input"},
    {"fv-header-length", Severity::Error,
     "HeaderLength is not an even size that holds the header and a block map and fits FvLength"},
    {"fv-length", Severity::Error, "the volume (FvLength) runs past the end of the input"},
    {"fv-header-checksum", Severity::Error, "the volume header's 16-bit words do not sum to zero"},
    {"fv-revision", Severity::Error, "the volume header's Revision is not 2"},
    {"fv-block-map", Severity::Error,
     "the block map has no {0, 0} end inside the header, or its blocks do not add up to FvLength"},
    {"fv-ext-header", Severity::Error, "the extended header does not lie inside the volume after the header"},
    {"fv-file-system", Severity::Warning, "the volume's file system is neither FFS2 nor FFS3: its files are not read"},
    {"fv-free-space", Severity::Warning, "the free space after the last file holds bytes other than the erase value"},
    {"file-size", Severity::Error, "the file is smaller than its header, or runs past the end of its volume"},
    {"file-large", Severity::Error, "a large file (FFS_ATTRIB_LARGE_FILE) in an FFS2 volume, which has none"},
    {"file-header-checksum", Severity::Error, "the file header does not sum to zero (State and Checksum.File as 0)"},
    {"file-data-checksum", Severity::Error, "the file's data checksum does not match"},
    {"file-alignment", Severity::Error,
     "the file's data is not at the alignment its attributes ask for, or that alignment is above its volume's"},
    {"file-state", Severity::Warning, "the file is not in the valid state (header and data valid): it is not in use"},
    {"section-size", Severity::Error, "a section is smaller than its header, or runs past the end of its file"},
    {"driver-file-missing", Severity::Error,
     "no file in use is named the driver's file GUID (volumes nested in encapsulation sections are not searched)"},
    {"driver-file-type", Severity::Error, "the driver's file is not of type EFI_FV_FILETYPE_DRIVER"},
    {"driver-file-duplicate", Severity::Warning, "another file in use has the driver's file GUID; the first is read"},
    {"raw-section-missing", Severity::Error,
     "the driver's file has no RAW section at its top level (sections inside encapsulation sections are not searched)"},
    {"pe32-section-missing", Severity::Warning,
     "the driver's file has no PE32 section: the DXE core cannot load the driver from it"},
};

// The size counts the header too, so the content is size - headerSize bytes from offset +
// headerSize. WalkSections stores a section only once size is at least headerSize, so that
// subtraction cannot wrap.
struct Section {
  uint64_t offset;  // from the input's start
  uint32_t headerSize;
  uint64_t size;
  uint8_t type;
};

class Scanner {
 public:
  Scanner(std::span<const uint8_t> input, const Guid &fileName) : bytes_(input), fileName_(fileName) {}

  VolumeScan Run() {
    for (uint64_t at = 0; bytes_.Fits(at, FvSignature + 4);) {
      if (bytes_.U32(at + FvSignature) != EFI_FVH_SIGNATURE) {
        at += 8;
        continue;
      }
      ++scan_.volumeCount;
      const uint64_t length = ReadVolume(at);
      // Past a readable volume; inside a broken one (or one longer than the input, whose length
      // says nothing) its own bytes may hold the next signature.
      at += length >= 8 && bytes_.Fits(at, length) ? AlignUp(length, 8) : 8;
    }
    if (scan_.volumeCount == 0) {
      Add(NoVolume, 0, std::to_string(bytes_.size()) + " bytes searched");
    } else if (!scan_.driverFile && !driverFileSeen_ && !walkCut_) {
      // (A walk cut short by a broken header or size has said why already.)
      Add(DriverFileMissing, 0,
          fileName_.str() + " in " + std::to_string(scan_.volumeCount) + " volume" +
              (scan_.volumeCount == 1 ? "" : "s") + "; " + FilesHeld() +
              (nestedSeen_ ? "; the input has nested volumes or encapsulation sections" : ""));
    }
    std::stable_sort(scan_.findings.begin(), scan_.findings.end(),
                     [](const Finding &a, const Finding &b) { return a.offset < b.offset; });
    return std::move(scan_);
  }

 private:
  void Add(RuleIndex rule, uint64_t offset, std::string detail = {}) {
    Finding finding;
    finding.image = "fv";
    finding.rule = &kRules[rule];
    finding.offset = offset;
    finding.detail = std::move(detail);
    finding.severity = finding.rule->severity;
    scan_.findings.push_back(std::move(finding));
  }

  // Checks the volume at `base`; returns the length to step over (0 when it cannot be trusted).
  uint64_t ReadVolume(uint64_t base) {
    if (!bytes_.Fits(base, FvFixedHeaderSize)) {
      Add(VolumeTruncated, base);
      walkCut_ = true;
      return 0;
    }
    // These fields lie in the fixed header, which the check above has shown to be present. The
    // header length is judged before anything is read through it.
    const uint64_t length = bytes_.U64(base + FvLength);
    const uint16_t headerLength = bytes_.U16(base + FvHeaderLength);
    const uint32_t attributes = bytes_.U32(base + FvAttributes);
    // The smallest header accepted is the fixed 56 bytes plus two block map entries of 8 bytes,
    // one real and one {0, 0}: 72 bytes. It must be even because the checksum below adds up 16-bit
    // words.
    if (headerLength < FvFixedHeaderSize + 2 * sizeof(EFI_FV_BLOCK_MAP_ENTRY) || headerLength % 2 != 0 ||
        headerLength > length) {
      Add(VolumeHeaderLength, base + FvHeaderLength, "HeaderLength " + Hex(headerLength) + ", FvLength " + Hex(length));
      walkCut_ = true;
      return 0;
    }
    if (!bytes_.Fits(base, headerLength)) {
      Add(VolumeTruncated, base, "HeaderLength " + Hex(headerLength));
      walkCut_ = true;
      return 0;
    }
    // The part of the volume that the input really holds. With an FvLength of 0x10000 and only
    // 0x8000 bytes left, the finding is added and the files in the first 0x8000 bytes are still
    // walked. The full length is still returned, and Run then steps only 8 bytes because it does
    // not fit.
    uint64_t usable = length;
    if (!bytes_.Fits(base, length)) {
      Add(VolumeLength, base + FvLength,
          "FvLength " + Hex(length) + ", " + Hex(bytes_.size() - base) +
              " bytes from the volume's start to the input's end");
      usable = bytes_.size() - base;
    }
    if (Sum16(bytes_.Sub(base, headerLength)) != 0) Add(VolumeHeaderChecksum, base + FvChecksum);
    if (bytes_.U8(base + FvRevision) != EFI_FVH_REVISION)
      Add(VolumeRevision, base + FvRevision, "Revision " + std::to_string(bytes_.U8(base + FvRevision)));
    CheckBlockMap(base, headerLength, length);

    uint64_t firstFile = headerLength;
    if (const uint16_t ext = bytes_.U16(base + FvExtHeaderOffset); ext != 0) {
      // The extended header's size may be read only when its fixed part lies behind the header and
      // inside the usable bytes. Otherwise extSize stays 0 and the next test reports it.
      const bool fits = ext >= headerLength && ext + sizeof(EFI_FIRMWARE_VOLUME_EXT_HEADER) <= usable;
      const uint32_t extSize = fits ? bytes_.U32(base + ext + FvExtHeaderSizeField) : 0;
      if (!fits || extSize < sizeof(EFI_FIRMWARE_VOLUME_EXT_HEADER) || ext + uint64_t{extSize} > usable) {
        Add(VolumeExtHeader, base + FvExtHeaderOffset, "ExtHeaderOffset " + Hex(ext));
        // Without the extended header's end the first file cannot be found, so no file is walked.
        // The volume's length still holds, so Run can step over the whole volume.
        walkCut_ = true;
        return length;
      }
      firstFile = ext + uint64_t{extSize};
    }

    const std::span<const uint8_t> system = bytes_.Sub(base + FvFileSystemGuid, 16);
    const bool ffs2 = std::equal(system.begin(), system.end(), FileSystem2Guid);
    const bool ffs3 = std::equal(system.begin(), system.end(), FileSystem3Guid);
    // The walk is not marked as cut here. If no other volume has the driver's file, Run therefore
    // still reports it as missing, besides this warning.
    if (!ffs2 && !ffs3) {
      Add(VolumeFileSystem, base + FvFileSystemGuid);
      return length;
    }
    // The attribute holds a power of two: 4 means that the volume is aligned to 1 << 4 = 16 bytes.
    // A weakly aligned volume gets 0 instead, which turns off the comparison in ReadFile.
    const unsigned alignmentPower = (attributes & EFI_FVB2_ALIGNMENT) >> EFI_FVB2_ALIGNMENT_SHIFT;
    Volume volume{base, usable, (attributes & EFI_FVB2_ERASE_POLARITY) != 0, ffs3,
                  (attributes & EFI_FVB2_WEAK_ALIGNMENT) != 0 ? 0 : uint64_t{1} << alignmentPower};
    // Files start on 8-byte boundaries. With an extended header at 0x48 that is 0x14 bytes long,
    // firstFile is 0x5C and the walk starts at 0x60.
    WalkFiles(volume, AlignUp(firstFile, 8));
    return length;
  }

  // Adds up count times block length until the {0, 0} entry; 16 blocks of 0x1000 bytes must meet
  // an FvLength of 0x10000. The sum is compared with the length the header states, not with what
  // the input holds, so a cut-off input adds no second finding here.
  void CheckBlockMap(uint64_t base, uint16_t headerLength, uint64_t length) {
    uint64_t total = 0;
    for (uint64_t entry = FvBlockMap; entry + sizeof(EFI_FV_BLOCK_MAP_ENTRY) <= headerLength;
         entry += sizeof(EFI_FV_BLOCK_MAP_ENTRY)) {
      const uint32_t blocks = bytes_.U32(base + entry);
      const uint32_t blockLength = bytes_.U32(base + entry + 4);
      if (blocks == 0 && blockLength == 0) {
        if (total != length)
          Add(VolumeBlockMap, base + FvBlockMap, "the blocks add up to " + Hex(total) + ", FvLength is " + Hex(length));
        return;
      }
      total += uint64_t{blocks} * blockLength;
    }
    Add(VolumeBlockMap, base + FvBlockMap, "no {0, 0} end entry");
  }

  // What ReadVolume hands to the file walk once the header has been read. The base is an offset in
  // the input, and alignment is judged relative to it.
  struct Volume {
    uint64_t base;
    uint64_t length;  // what the input holds of it
    bool erasePolarity;
    bool ffs3;
    uint64_t alignment;  // 0: weak alignment, not checked
  };

  // Goes from file to file by their sizes, starting at an offset relative to the volume. It ends
  // at free space, at the volume's end, or at a size that cannot be right, since the next file's
  // position depends on that size.
  void WalkFiles(const Volume &volume, uint64_t offset) {
    const uint8_t erased = volume.erasePolarity ? 0xFF : 0x00;
    const uint64_t end = volume.base + volume.length;
    // Aligning can push the position past the end, so at < end must be tested before end - at,
    // which would otherwise wrap to a huge number. Aligning the input offset also aligns the
    // volume offset, because Run finds volumes only at multiples of 8.
    for (uint64_t at = volume.base + offset; at < end && end - at >= FileHeaderSize; at = AlignUp(at, 8)) {
      const std::span<const uint8_t> header = bytes_.Sub(at, FileHeaderSize);
      // A whole header of erase-value bytes means that no file was written here, so the rest of
      // the volume should be erased too. Only the first byte that differs is reported.
      if (std::all_of(header.begin(), header.end(), [erased](uint8_t b) { return b == erased; })) {
        const std::span<const uint8_t> rest = bytes_.Sub(at, end - at);
        auto other = std::find_if(rest.begin(), rest.end(), [erased](uint8_t b) { return b != erased; });
        if (other != rest.end())
          Add(VolumeFreeSpace, at + static_cast<uint64_t>(other - rest.begin()), "free space from " + Hex(at));
        return;
      }
      const uint8_t attributes = bytes_.U8(at + FileAttributes);
      const bool large = (attributes & FFS_ATTRIB_LARGE_FILE) != 0;
      if (large && !volume.ffs3) Add(FileLarge, at + FileAttributes);
      const uint32_t headerSize = large ? FileHeader2Size : FileHeaderSize;
      // The loop has shown only that the short header fits. The large one is longer and holds the
      // extended size read next.
      if (end - at < headerSize) {
        Add(FileSizeRule, at + FileSize, "the large-file header runs past the volume");
        walkCut_ = true;
        return;
      }
      const uint64_t size = large ? bytes_.U64(at + FileExtendedSize) : bytes_.U24(at + FileSize);
      // The size includes the header. The lower bound keeps the walk moving forward and keeps size
      // - headerSize in ReadFile from wrapping; the upper bound keeps the file inside the volume.
      if (size < headerSize || size > end - at) {
        Add(FileSizeRule, at + (large ? FileExtendedSize : FileSize),
            "size " + Hex(size) + ", " + Hex(end - at) + " bytes to the volume's end");
        walkCut_ = true;
        return;
      }
      // Called for files in any state, since deleted ones still take up room and must be stepped
      // over by their size.
      ReadFile(volume, at, headerSize, size);
      at += size;
    }
  }

  void ReadFile(const Volume &volume, uint64_t at, uint32_t headerSize, uint64_t size) {
    const uint8_t stored = bytes_.U8(at + FileState);
    const uint8_t state = volume.erasePolarity ? static_cast<uint8_t>(~stored) : stored;
    // In use: header and data valid, neither deleted nor invalidated.
    const bool inUse = (state & EFI_FILE_DATA_VALID) && (state & EFI_FILE_HEADER_VALID) &&
                       !(state & (EFI_FILE_DELETED | EFI_FILE_HEADER_INVALID));
    const uint8_t type = bytes_.U8(at + FileType);
    if (inUse) {
      Guid name;
      const std::span<const uint8_t> nameBytes = bytes_.Sub(at, 16);
      std::copy(nameBytes.begin(), nameBytes.end(), name.bytes.begin());
      filesHeld_.push_back(name.str() + " (type " + Hex(type) + ")");
    }
    if (!inUse) {
      // A deleted file is an ordinary sight; one half written or invalidated is worth a word.
      if (!(state & EFI_FILE_DELETED)) Add(FileStateRule, at + FileState, "State " + Hex(stored));
      return;
    }
    const std::span<const uint8_t> header = bytes_.Sub(at, headerSize);
    if (FileHeaderChecksum(header) != header[FileChecksumHeader])
      Add(FileHeaderChecksumRule, at + FileChecksumHeader,
          "Checksum.Header " + Hex(header[FileChecksumHeader]) + ", expected " + Hex(FileHeaderChecksum(header)));
    const uint8_t attributes = header[FileAttributes];
    const uint8_t fileChecksum = header[FileChecksumFile];
    const std::span<const uint8_t> data = bytes_.Sub(at + headerSize, size - headerSize);
    const uint8_t expected =
        (attributes & FFS_ATTRIB_CHECKSUM) ? static_cast<uint8_t>(-Sum8(data)) : FFS_FIXED_CHECKSUM;
    if (fileChecksum != expected)
      Add(FileDataChecksum, at + FileChecksumFile,
          "Checksum.File " + Hex(fileChecksum) + ", expected " + Hex(expected) +
              ((attributes & FFS_ATTRIB_CHECKSUM) ? ", the data's checksum"
                                                  : ": it is 0xAA when FFS_ATTRIB_CHECKSUM is clear"));
    const uint64_t alignment = FileDataAlignment(attributes);
    if ((at + headerSize - volume.base) % alignment != 0 || (volume.alignment != 0 && alignment > volume.alignment))
      Add(FileAlignment, at + FileAttributes,
          "data at volume offset " + Hex(at + headerSize - volume.base) + ", alignment " + Hex(alignment));
    if (type == EFI_FV_FILETYPE_FIRMWARE_VOLUME_IMAGE) nestedSeen_ = true;

    const bool named = std::equal(header.begin(), header.begin() + 16, fileName_.bytes.begin());
    // Files of these types hold no sections.
    const bool sectioned = type != EFI_FV_FILETYPE_RAW && type < EFI_FV_FILETYPE_FFS_MIN;
    if (!sectioned && !named) return;
    std::vector<Section> sections = WalkSections(at + headerSize, at + size);
    if (!named) return;

    if (driverFileSeen_) {
      Add(DriverFileDuplicate, at, "the first is at " + Hex(scan_.driverFile ? scan_.driverFile->fileOffset : 0));
      return;
    }
    driverFileSeen_ = true;
    if (type != EFI_FV_FILETYPE_DRIVER) Add(DriverFileType, at + FileType, "type " + Hex(type));
    auto raw =
        std::find_if(sections.begin(), sections.end(), [](const Section &s) { return s.type == EFI_SECTION_RAW; });
    auto pe32 =
        std::find_if(sections.begin(), sections.end(), [](const Section &s) { return s.type == EFI_SECTION_PE32; });
    if (pe32 == sections.end()) Add(Pe32SectionMissing, at);
    if (raw == sections.end()) {
      Add(RawSectionMissing, at,
          std::to_string(sections.size()) + " section" + (sections.size() == 1 ? "" : "s") + " read");
      return;
    }
    DriverFileLocation location;
    location.volumeOffset = volume.base;
    location.volumeLength = volume.length;
    location.erasePolarity = volume.erasePolarity;
    location.fileOffset = at;
    location.fileHeaderSize = headerSize;
    location.fileSize = size;
    location.rawSectionOffset = raw->offset;
    location.rawDataOffset = raw->offset + raw->headerSize;
    location.rawDataSize = raw->size - raw->headerSize;
    scan_.driverFile = location;
  }

  // The files in use that the volumes hold, for a driver's file that is not among them (a
  // mistyped --file-guid).
  std::string FilesHeld() const {
    if (filesHeld_.empty()) return "the volumes hold no file in use";
    constexpr size_t kListed = 8;
    std::string list = "the volumes hold " + filesHeld_.front();
    for (size_t i = 1; i < filesHeld_.size() && i < kListed; ++i) list += ", " + filesHeld_[i];
    if (filesHeld_.size() > kListed) list += " and " + std::to_string(filesHeld_.size() - kListed) + " more";
    return list;
  }

  // Lists the sections between two input offsets, top level only. A bad size ends the list, but
  // the sections before it are still returned. It does not set walkCut_, since the file's own size
  // still leads to the next file.
  std::vector<Section> WalkSections(uint64_t begin, uint64_t end) {
    std::vector<Section> sections;
    // The aligned position is tested, so padding of up to 3 bytes after the last section ends the
    // loop without a finding. It also keeps end - at from wrapping below.
    for (uint64_t at = begin; AlignUp(at, 4) < end;) {
      at = AlignUp(at, 4);
      if (end - at < SectionHeaderSize) {
        Add(SectionSize, at, "a section header at " + Hex(at) + " runs past the file's end at " + Hex(end));
        break;
      }
      uint64_t size = bytes_.U24(at);
      uint32_t headerSize = SectionHeaderSize;
      // The 24-bit size field holds a marker here, not a size: the real size is in the 32-bit
      // field behind the common header, and the header is longer by that field.
      if (size == EFI_SECTION_SIZE_IN_EXTENDED_FIELD) {
        headerSize = SectionHeader2Size;
        if (end - at < headerSize) {
          Add(SectionSize, at, "the large section header runs past the file's end at " + Hex(end));
          break;
        }
        size = bytes_.U32(at + SectionExtendedSize);
      }
      if (size < headerSize || size > end - at) {
        Add(SectionSize, at, "section size " + Hex(size) + ", " + Hex(end - at) + " bytes to the file's end");
        break;
      }
      const uint8_t type = bytes_.U8(at + SectionType);
      if (type == EFI_SECTION_COMPRESSION || type == EFI_SECTION_GUID_DEFINED ||
          type == EFI_SECTION_FIRMWARE_VOLUME_IMAGE)
        nestedSeen_ = true;
      sections.push_back({at, headerSize, size, type});
      at += size;
    }
    return sections;
  }

  Bytes bytes_;
  const Guid &fileName_;
  VolumeScan scan_;
  bool driverFileSeen_ = false;
  bool nestedSeen_ = false;
  std::vector<std::string> filesHeld_;
  bool walkCut_ = false;  // a volume's files could not all be walked
};

}  // namespace

const std::vector<CheckRule> &VolumeCheckRules() { return kRules; }

VolumeScan ScanVolumes(std::span<const uint8_t> bytes, const Guid &fileName) { return Scanner(bytes, fileName).Run(); }

// Turns a scan into a location or an exception. The findings are sorted, so the error thrown is
// the one with the lowest offset among those that count. Warnings never stop it.
DriverFileLocation LocateDriverFile(std::span<const uint8_t> bytes, const Guid &fileName) {
  VolumeScan scan = ScanVolumes(bytes, fileName);
  auto refuse = [](const Finding &finding) -> VolumeError {
    std::string message = finding.rule->message;
    if (!finding.detail.empty()) message += " (" + finding.detail + ")";
    return VolumeError(finding.offset, message + " [" + finding.rule->name + "]");
  };
  for (const Finding &finding : scan.findings) {
    if (finding.rule->severity != Severity::Error) continue;
    const bool global = finding.rule == &kRules[NoVolume] || finding.rule == &kRules[DriverFileMissing];
    // Once the driver's file is found, errors outside its volume are passed over: with that volume
    // at 0 and 0x10000 bytes long, a bad checksum in one at 0x10000 does not matter. The first
    // comparison keeps the subtraction from wrapping.
    const bool inDriverVolume = scan.driverFile && finding.offset >= scan.driverFile->volumeOffset &&
                                finding.offset - scan.driverFile->volumeOffset < scan.driverFile->volumeLength;
    // Without the driver's file, what is wrong with the volume it would be in is the reason.
    if (global || inDriverVolume || !scan.driverFile) throw refuse(finding);
  }
  // Each way for the scan to end without a location also adds an error, which the loop throws.
  // This check guards the dereference below should a later change break that link.
  if (!scan.driverFile) throw VolumeError(0, "no firmware file " + fileName.str() + " with a RAW section");
  return *scan.driverFile;
}

// The location is checked against these bytes again, because the caller may pass other bytes than
// those it was found in. The result is a copy that does not depend on the input.
std::vector<uint8_t> RawSectionData(std::span<const uint8_t> bytes, const DriverFileLocation &location) {
  Bytes view(bytes);
  if (!view.Fits(location.rawDataOffset, location.rawDataSize))
    throw VolumeError(location.rawDataOffset, "the RAW section lies outside the input");
  const std::span<const uint8_t> data = view.Sub(location.rawDataOffset, location.rawDataSize);
  return std::vector<uint8_t>(data.begin(), data.end());
}

// Returns a patched copy and leaves the input as it was. The new content must have exactly the old
// size, so no section, file or volume size changes and nothing after it moves.
std::vector<uint8_t> ReplaceRawSectionData(std::span<const uint8_t> bytes, const DriverFileLocation &location,
                                           std::span<const uint8_t> dxeImage) {
  Bytes view(bytes);
  // The order matters, as each test makes the next subtraction valid. For a file at 0x1000 of
  // 0x200 bytes with a 0x18-byte header, the RAW data may start at 0x1018 at the earliest; if it
  // starts at 0x1100, it may hold at most 0x100 bytes.
  if (!view.Fits(location.fileOffset, location.fileSize) || location.fileSize < location.fileHeaderSize ||
      location.rawDataOffset < location.fileOffset + location.fileHeaderSize ||
      location.rawDataOffset - location.fileOffset > location.fileSize ||
      location.rawDataSize > location.fileSize - (location.rawDataOffset - location.fileOffset))
    throw VolumeError(location.fileOffset, "the driver's file lies outside the input");
  if (dxeImage.size() != location.rawDataSize)
    throw VolumeError(location.rawSectionOffset,
                      "the changed DXE image is " + std::to_string(dxeImage.size()) + " bytes, the RAW section holds " +
                          std::to_string(location.rawDataSize) + ": package the volume again (pcdb package)");
  std::vector<uint8_t> out(bytes.begin(), bytes.end());
  std::copy(dxeImage.begin(), dxeImage.end(), out.begin() + static_cast<std::ptrdiff_t>(location.rawDataOffset));
  // The reference stays valid because the vector is not resized after this point.
  uint8_t &fileChecksum = out[location.fileOffset + FileChecksumFile];
  // The sum covers all the file's data, not just the RAW section, and must be taken after the
  // copy. The header checksum needs no update: it counts Checksum.File as 0, and no other header
  // field changes.
  if (out[location.fileOffset + FileAttributes] & FFS_ATTRIB_CHECKSUM) {
    const std::span<const uint8_t> data(out.data() + location.fileOffset + location.fileHeaderSize,
                                        location.fileSize - location.fileHeaderSize);
    fileChecksum = static_cast<uint8_t>(-Sum8(data));
  }
  return out;
}

}  // namespace imagekit
