// The driver's firmware file and its volume: what the writer lays out, what the reader finds in a
// volume or a flash image, the structure check's located findings on damaged volumes, and the
// RAW section's patch.
#include <imagekit/firmware_volume.h>

#include <uefi/firmware_file.h>
#include <uefi/firmware_volume.h>
#include <uefi/section.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <functional>
#include <string>
#include <vector>

namespace imagekit {
namespace {

using Bytes = std::vector<uint8_t>;

// Both texts must be well-formed GUIDs, since the optional that parse returns is dereferenced
// unchecked. The tests search for kOwnName; kOtherName names either a file to be passed over or
// one that the volume lacks.
const Guid kOwnName = *Guid::parse("5a5d3e0c-7b2f-4c1e-9d61-3f0a8c2b9e47");
const Guid kOtherName = *Guid::parse("0e2e0e2e-1111-4222-8333-444455556666");

// The volume header is 72 bytes (one block map entry and its end); the first file follows it.
constexpr size_t kFirstFile = 72;
constexpr size_t kFileHeader = sizeof(EFI_FFS_FILE_HEADER);

// Each byte is 7 above the last, modulo 256. As 7 is odd, the values repeat only after 256 bytes,
// so data read a few bytes off compares unequal. Pattern(3, 1) is 1, 8, 15.
Bytes Pattern(size_t size, uint8_t seed) {
  Bytes bytes(size);
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(seed + i * 7);
  return bytes;
}

// The odd 1001 bytes of the driver image make a section of 4 + 1001 = 1005 bytes, so three padding
// bytes must stand before the RAW section. Different seeds tell the two images apart if a reader
// takes the wrong section.
DriverFileContents Contents(size_t dxeSize = 300) {
  DriverFileContents contents;
  contents.name = kOwnName;
  contents.driverImage = Pattern(1001, 0x10);
  contents.dxeImage = Pattern(dxeSize, 0x80);
  contents.userInterfaceName = u"pcdb";
  return contents;
}

// The result has 32 bits, so width is at most 4, and offset + width must stay inside the buffer.
// Bytes 0x34, 0x12 read with width 2 give 0x1234.
uint32_t Le(const Bytes &bytes, size_t offset, unsigned width) {
  uint32_t value = 0;
  for (unsigned i = 0; i < width; ++i) value |= static_cast<uint32_t>(bytes[offset + i]) << (8 * i);
  return value;
}

// Takes 64 bits so that the volume's 8-byte length can be written whole; value bytes above width
// are dropped. Checksums over the changed field are stale afterwards.
void PutLe(Bytes &bytes, size_t offset, uint64_t value, unsigned width) {
  for (unsigned i = 0; i < width; ++i) bytes[offset + i] = static_cast<uint8_t>(value >> (8 * i));
}

// The sections of a file that starts at `file` (24-byte header): offset, type and size.
struct SectionSeen {
  size_t offset;
  uint8_t type;
  uint32_t size;
};
// Each step adds the section's size and rounds up to 4: the 1005-byte PE32 section of Contents()
// puts the next header 1008 bytes after its own. Rounding works on buffer offsets, so `file` must
// be a multiple of 4. A size of 0 would never advance, and a file needing the large form has no
// 3-byte size, so pass only small, undamaged files.
std::vector<SectionSeen> SectionsOf(const Bytes &bytes, size_t file) {
  std::vector<SectionSeen> sections;
  const size_t end = file + Le(bytes, file + 20, 3);
  for (size_t at = file + kFileHeader; at + 4 <= end; at = (at + 3) / 4 * 4) {
    sections.push_back({at, bytes[at + 3], Le(bytes, at, 3)});
    at += Le(bytes, at, 3);
  }
  return sections;
}

// After a damage that is not about checksums: the file's header and data checksums made right
// again, so that only the damage is found.
void FixFileChecksums(Bytes &volume, size_t file) {
  // A size damaged past the volume sums only what the volume holds.
  const size_t size = std::min<size_t>(Le(volume, file + 20, 3), volume.size() - file);
  // The old checksum must be out of the way before the sum is taken, or it would count towards its
  // own replacement.
  volume[file + 16] = 0;
  uint8_t header = 0;
  for (size_t i = 0; i < kFileHeader; ++i) {
    // Byte 17 is the data checksum and byte 23 the state. The header sum leaves both out, so
    // either can change without touching byte 16.
    if (i != 17 && i != 23) header = static_cast<uint8_t>(header + volume[file + i]);
  }
  // Storing the negated sum brings the total to 0 modulo 256: a sum of 0x5A stores 0xA6, and
  // together they make 0x100.
  volume[file + 16] = static_cast<uint8_t>(-header);
  uint8_t data = 0;
  for (size_t i = kFileHeader; i < size; ++i) data = static_cast<uint8_t>(data + volume[file + i]);
  volume[file + 17] = static_cast<uint8_t>(-data);
}

// Sums the 72 header bytes as 36 little-endian words with the checksum field zeroed, then stores
// the negation: 0x1234 gives 0xEDCC. Tests that change another header field call this last,
// otherwise the checksum rule would report as well. It fits only headers with a single block map
// entry.
void FixVolumeChecksum(Bytes &volume, size_t base = 0) {
  PutLe(volume, base + 50, 0, 2);
  uint16_t sum = 0;
  for (size_t i = 0; i < kFirstFile; i += 2) sum = static_cast<uint16_t>(sum + Le(volume, base + i, 2));
  PutLe(volume, base + 50, static_cast<uint16_t>(-sum), 2);
}

// Keeps the order and any repeats of the findings, so matchers can pin the exact list.
std::vector<std::string> RuleNames(const VolumeScan &scan) {
  std::vector<std::string> names;
  for (const Finding &finding : scan.findings) names.push_back(finding.rule->name);
  return names;
}

TEST(DriverFile, HoldsTheDependencyPe32RawAndNameSectionsOfADxeDriverWithChecksums) {
  const DriverFileContents contents = Contents();
  const Bytes file = BuildDriverFile(contents);
  ASSERT_GE(file.size(), kFileHeader);
  EXPECT_TRUE(std::equal(kOwnName.bytes.begin(), kOwnName.bytes.end(), file.begin()));
  EXPECT_EQ(file[18], EFI_FV_FILETYPE_DRIVER);
  EXPECT_EQ(Le(file, 20, 3), file.size());
  // Erase polarity 1: the valid state (constructed, header valid, data valid) is stored inverted.
  EXPECT_EQ(file[23], static_cast<uint8_t>(~0x07));
  uint8_t headerSum = 0, dataSum = 0;
  for (size_t i = 0; i < kFileHeader; ++i)
    headerSum = static_cast<uint8_t>(headerSum + (i == 17 || i == 23 ? 0 : file[i]));
  for (size_t i = kFileHeader; i < file.size(); ++i) dataSum = static_cast<uint8_t>(dataSum + file[i]);
  EXPECT_EQ(headerSum, 0);
  // The stored data checksum lies in the header, outside the summed range, so it is added here by
  // hand.
  EXPECT_EQ(static_cast<uint8_t>(dataSum + file[17]), 0);

  const std::vector<SectionSeen> sections = SectionsOf(file, 0);
  ASSERT_EQ(sections.size(), 4u);
  EXPECT_EQ(sections[0].type, EFI_SECTION_DXE_DEPEX);
  EXPECT_EQ(file[sections[0].offset + 4], EFI_DEP_TRUE);
  EXPECT_EQ(file[sections[0].offset + 5], EFI_DEP_END);
  EXPECT_EQ(sections[1].type, EFI_SECTION_PE32);
  // A section's size counts its 4-byte header but not the padding behind it, so this range is
  // exactly the image.
  EXPECT_EQ(Bytes(file.begin() + sections[1].offset + 4, file.begin() + sections[1].offset + sections[1].size),
            contents.driverImage);
  EXPECT_EQ(sections[2].type, EFI_SECTION_RAW);
  EXPECT_EQ(Bytes(file.begin() + sections[2].offset + 4, file.begin() + sections[2].offset + sections[2].size),
            contents.dxeImage);
  EXPECT_EQ(sections[3].type, EFI_SECTION_USER_INTERFACE);
  // Reading to the end of the file, not to the section's size, also proves that nothing follows
  // the name. Four UTF-16 characters and the terminator make 10 bytes.
  EXPECT_EQ(Bytes(file.begin() + sections[3].offset + 4, file.end()), (Bytes{'p', 0, 'c', 0, 'd', 0, 'b', 0, 0, 0}));
  for (const SectionSeen &section : sections) EXPECT_EQ(section.offset % 4, 0u);
}

TEST(FirmwareVolume, PackagedVolumeGivesBackTheSameDxeImageWithNoFindings) {
  for (bool erasePolarity : {true, false}) {
    SCOPED_TRACE(erasePolarity ? "erase polarity 1" : "erase polarity 0");
    const DriverFileContents contents = Contents();
    VolumeOptions options;
    options.erasePolarity = erasePolarity;
    const Bytes volume = BuildVolume({BuildDriverFile(contents)}, options);
    EXPECT_EQ(volume.size() % options.blockSize, 0u);
    EXPECT_EQ(Le(volume, 40, 4), EFI_FVH_SIGNATURE);
    EXPECT_EQ((Le(volume, 44, 4) & EFI_FVB2_ERASE_POLARITY) != 0, erasePolarity);
    // Free space at the end is erased.
    EXPECT_EQ(volume.back(), erasePolarity ? 0xFF : 0x00);
    const VolumeScan scan = ScanVolumes(volume, kOwnName);
    EXPECT_THAT(RuleNames(scan), ::testing::IsEmpty());
    EXPECT_EQ(scan.volumeCount, 1u);
    const DriverFileLocation location = LocateDriverFile(volume, kOwnName);
    // No pad file is needed here: the data starts at 72 + 24 = 96, already a multiple of 16.
    EXPECT_EQ(location.fileOffset, kFirstFile);
    EXPECT_EQ(RawSectionData(volume, location), contents.dxeImage);
  }
}

TEST(FirmwareVolume, IsFoundAtAnEightByteAlignedOffsetOfAFlashImageOnly) {
  const DriverFileContents contents = Contents();
  const Bytes volume = BuildVolume({BuildDriverFile(contents)});
  // The volume's bytes are the same in all three rounds; only the position differs. Offset 4 must
  // fail because the search looks at multiples of 8.
  for (size_t prefix : {size_t{0x1000}, size_t{8}, size_t{4}}) {
    SCOPED_TRACE("volume at " + std::to_string(prefix));
    Bytes flash = Pattern(prefix, 0x33);
    flash.insert(flash.end(), volume.begin(), volume.end());
    const Bytes tail = Pattern(0x800, 0x44);
    flash.insert(flash.end(), tail.begin(), tail.end());
    if (prefix % 8 == 0) {
      const DriverFileLocation location = LocateDriverFile(flash, kOwnName);
      // The location counts from the start of the flash image, not of the volume, so
      // RawSectionData is given the whole image.
      EXPECT_EQ(location.volumeOffset, prefix);
      EXPECT_EQ(RawSectionData(flash, location), contents.dxeImage);
    } else {
      EXPECT_THROW(LocateDriverFile(flash, kOwnName), VolumeError);
    }
  }
}

TEST(FirmwareVolume, PadsInFrontOfAFileWhoseDataNeedsAlignmentAndFindsBothFiles) {
  // A first file of an odd size: the driver's file behind it needs its data 16-byte aligned.
  DriverFileContents first = Contents(5);
  first.name = kOtherName;
  first.driverImage = Pattern(3, 1);
  const DriverFileContents own = Contents();
  // The first file takes 66 bytes and ends at 72 + 66 = 138, so the next 8-byte boundary is 144. A
  // driver file placed there would have its data at 168, which is 8 past a multiple of 16; the pad
  // file fills the gap.
  const Bytes volume = BuildVolume({BuildDriverFile(first), BuildDriverFile(own)});
  const VolumeScan scan = ScanVolumes(volume, kOwnName);
  EXPECT_THAT(RuleNames(scan), ::testing::IsEmpty());
  ASSERT_TRUE(scan.driverFile);
  EXPECT_EQ(scan.driverFile->fileOffset % 8, 0u);
  EXPECT_EQ((scan.driverFile->fileOffset + kFileHeader) % DriverFileDataAlignment, 0u);
  EXPECT_EQ(RawSectionData(volume, *scan.driverFile), own.dxeImage);
  // Between the two files lies a pad file.
  const size_t second = (kFirstFile + Le(volume, kFirstFile + 20, 3) + 7) / 8 * 8;
  EXPECT_EQ(volume[second + 18], EFI_FV_FILETYPE_FFS_PAD);
}

TEST(FirmwareVolume, ADxeImageOfSixteenMegabytesTakesTheLargeFileFormInAnFfs3Volume) {
  // 16 MiB is 0x1000000, one more than a 3-byte size can hold, so the RAW section and the file
  // around it both need their extended size fields.
  const DriverFileContents contents = Contents(16u << 20);
  const Bytes volume = BuildVolume({BuildDriverFile(contents)});
  const uint8_t ffs3[16] = {0x7a, 0xc0, 0x73, 0x54, 0xcb, 0x3d, 0xca, 0x4d,
                            0xbd, 0x6f, 0x1e, 0x96, 0x89, 0xe7, 0x34, 0x9a};
  EXPECT_TRUE(std::equal(volume.begin() + 16, volume.begin() + 32, ffs3));
  const VolumeScan scan = ScanVolumes(volume, kOwnName);
  EXPECT_THAT(RuleNames(scan), ::testing::IsEmpty());
  ASSERT_TRUE(scan.driverFile);
  EXPECT_EQ(volume[scan.driverFile->fileOffset + 19] & FFS_ATTRIB_LARGE_FILE, FFS_ATTRIB_LARGE_FILE);
  EXPECT_EQ(scan.driverFile->fileHeaderSize, sizeof(EFI_FFS_FILE_HEADER2));
  // Comes out right only if the reader steps over the longer forms of both the file header and the
  // section header.
  EXPECT_EQ(RawSectionData(volume, *scan.driverFile), contents.dxeImage);
}

// Each row damages one thing of a good volume and expects exactly that rule, at that offset, and
// a refused read.
TEST(FirmwareVolumeCheck, EachDamageGivesItsLocatedFindingAndARefusedRead) {
  const Bytes good = BuildVolume({BuildDriverFile(Contents())});
  constexpr size_t file = kFirstFile;  // a constant: the lambdas below use it uncaptured
  const std::vector<SectionSeen> sections = SectionsOf(good, file);
  ASSERT_EQ(sections.size(), 4u);
  const size_t raw = sections[2].offset;
  const size_t ui = sections[3].offset;
  struct Case {
    const char *what;
    std::function<void(Bytes &)> damage;
    const char *rule;
    size_t offset;
  };
  const Case cases[] = {
      {"volume header checksum", [](Bytes &v) { v[50] ^= 1; }, "fv-header-checksum", 50},
      {"volume revision",
       [](Bytes &v) {
         v[55] = 1;
         FixVolumeChecksum(v);
       },
       "fv-revision", 55},
      {"block map short of FvLength",
       [](Bytes &v) {
         PutLe(v, 56, Le(v, 56, 4) + 1, 4);
         FixVolumeChecksum(v);
       },
       "fv-block-map", 56},
      {"volume cut short", [](Bytes &v) { v.resize(v.size() - 0x100); }, "fv-length", 32},
      {"file header checksum", [](Bytes &v) { v[file + 16] ^= 0x40; }, "file-header-checksum", file + 16},
      {"file data checksum", [raw](Bytes &v) { v[raw + 10] ^= 0x01; }, "file-data-checksum", file + 17},
      {"file size past the volume",
       [](Bytes &v) {
         PutLe(v, file + 20, v.size(), 3);
         FixFileChecksums(v, file);
       },
       "file-size", file + 20},
      {"file of another type",
       [](Bytes &v) {
         v[file + 18] = EFI_FV_FILETYPE_APPLICATION;
         FixFileChecksums(v, file);
       },
       "driver-file-type", file + 18},
      {"no RAW section",
       [raw](Bytes &v) {
         v[raw + 3] = EFI_SECTION_FREEFORM_SUBTYPE_GUID;
         FixFileChecksums(v, file);
       },
       "raw-section-missing", file},
      {"section past its file",
       [ui](Bytes &v) {
         PutLe(v, ui, Le(v, ui, 3) + 4, 3);
         FixFileChecksums(v, file);
       },
       "section-size", ui},
      {"data alignment above what the file gets",
       [](Bytes &v) {
         v[file + 19] = static_cast<uint8_t>((v[file + 19] & ~FFS_ATTRIB_DATA_ALIGNMENT) | (5 << 3));
         FixFileChecksums(v, file);
       },
       "file-alignment", file + 19},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    Bytes volume = good;
    c.damage(volume);
    const VolumeScan scan = ScanVolumes(volume, kOwnName);
    ASSERT_EQ(scan.findings.size(), 1u) << ::testing::PrintToString(RuleNames(scan));
    EXPECT_STREQ(scan.findings[0].rule->name, c.rule);
    EXPECT_EQ(scan.findings[0].offset, c.offset);
    EXPECT_EQ(scan.findings[0].image, "fv");
    try {
      LocateDriverFile(volume, kOwnName);
      ADD_FAILURE() << "the read was not refused";
    } catch (const VolumeError &error) {
      EXPECT_EQ(error.offset, c.offset);
      EXPECT_THAT(error.what(), ::testing::HasSubstr(c.rule));
    }
  }
}

// A length near 2^64 once made the search step by 0 bytes (found by fuzz_volume): the search
// ends, and the files that the input holds are still read.
TEST(FirmwareVolumeCheck, AVolumeLongerThanAnyInputIsReadAsFarAsTheInputGoes) {
  Bytes volume = BuildVolume({BuildDriverFile(Contents())});
  // The value is 2^64 - 7. Adding 7 to round it up to a multiple of 8 wraps to exactly 0, the step
  // that must not happen.
  PutLe(volume, 32, ~uint64_t{0} - 6, 8);
  FixVolumeChecksum(volume);
  const VolumeScan scan = ScanVolumes(volume, kOwnName);
  EXPECT_THAT(RuleNames(scan), ::testing::ElementsAre("fv-length", "fv-block-map"));
  // ScanVolumes reports findings and still hands over the file it found; LocateDriverFile throws
  // on the same input.
  EXPECT_TRUE(scan.driverFile);
  EXPECT_THROW(LocateDriverFile(volume, kOwnName), VolumeError);
}

TEST(FirmwareVolumeCheck, AMissingFileSaysThatNestedVolumesAreNotSearched) {
  const Bytes volume = BuildVolume({BuildDriverFile(Contents())});
  try {
    LocateDriverFile(volume, kOtherName);
    ADD_FAILURE() << "found a file that is not there";
  } catch (const VolumeError &error) {
    EXPECT_THAT(error.what(), ::testing::HasSubstr("nested in encapsulation sections are not searched"));
    EXPECT_THAT(error.what(), ::testing::HasSubstr(kOtherName.str()));
  }
  EXPECT_THAT(RuleNames(ScanVolumes(Pattern(4096, 3), kOwnName)), ::testing::ElementsAre("no-volume"));
}

TEST(FirmwareVolumeCheck, FindingDetailsSayWhatTheVolumeHolds) {
  const Bytes good = BuildVolume({BuildDriverFile(Contents())});
  const size_t file = kFirstFile;
  struct Case {
    const char *what;
    std::function<void(Bytes &)> damage;
    std::string detail;
  };
  const Case cases[] = {
      {"a data checksum that the flag asks for",
       [file](Bytes &v) { v[file + 17] = static_cast<uint8_t>(v[file + 17] + 1); }, ", the data's checksum"},
      {"the fixed value, with the flag clear",
       [file](Bytes &v) {
         v[file + 19] &= static_cast<uint8_t>(~FFS_ATTRIB_CHECKSUM);
         FixFileChecksums(v, file);  // a data checksum where 0xAA belongs
       },
       ": it is 0xAA when FFS_ATTRIB_CHECKSUM is clear"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    Bytes volume = good;
    c.damage(volume);
    const VolumeScan scan = ScanVolumes(volume, kOwnName);
    ASSERT_EQ(scan.findings.size(), 1u) << ::testing::PrintToString(RuleNames(scan));
    EXPECT_STREQ(scan.findings[0].rule->message, "the file's data checksum does not match");
    EXPECT_THAT(scan.findings[0].detail, ::testing::EndsWith(c.detail));
  }
  // A driver's file under another name: the files that the volume does hold.
  const VolumeScan missing = ScanVolumes(good, kOtherName);
  ASSERT_THAT(RuleNames(missing), ::testing::ElementsAre("driver-file-missing"));
  EXPECT_THAT(missing.findings[0].detail, ::testing::HasSubstr("the volumes hold " + kOwnName.str() + " (type 0x7)"));
}

TEST(FirmwareVolumeCheck, ADeletedFileIsPassedOverForTheNextOfTheSameName) {
  DriverFileContents old = Contents(40);
  const DriverFileContents current = Contents();
  Bytes volume = BuildVolume({BuildDriverFile(old), BuildDriverFile(current)});
  // The deleted bit joins the three valid bits and all are stored inverted, giving 0xE8. No
  // checksum needs fixing, since the state byte is outside the header sum.
  volume[kFirstFile + 23] = static_cast<uint8_t>(~(0x07 | EFI_FILE_DELETED));
  const VolumeScan scan = ScanVolumes(volume, kOwnName);
  EXPECT_THAT(RuleNames(scan), ::testing::IsEmpty());
  ASSERT_TRUE(scan.driverFile);
  // Both images start with the same 40 bytes, so it is the length, 300 against 40, that shows
  // which file was read.
  EXPECT_EQ(RawSectionData(volume, *scan.driverFile), current.dxeImage);
}

TEST(FirmwareVolumePatch, ReplacesTheRawSectionAndFixesTheDataChecksum) {
  const Bytes volume = BuildVolume({BuildDriverFile(Contents())});
  const DriverFileLocation location = LocateDriverFile(volume, kOwnName);
  const Bytes changed = Pattern(location.rawDataSize, 0x01);
  const Bytes patched = ReplaceRawSectionData(volume, location, changed);
  EXPECT_THAT(RuleNames(ScanVolumes(patched, kOwnName)), ::testing::IsEmpty());
  // The patched volume is located afresh, so the check does not lean on the old location.
  EXPECT_EQ(RawSectionData(patched, LocateDriverFile(patched, kOwnName)), changed);
  EXPECT_EQ(patched.size(), volume.size());

  // One byte more than the section holds is enough for a refusal.
  const Bytes longer(location.rawDataSize + 1, 0);
  EXPECT_THROW(ReplaceRawSectionData(volume, location, longer), VolumeError);
}

}  // namespace
}  // namespace imagekit
