// pcdb package and the --fv image input, run as a subprocess: the packaged volume gives back the
// compiled DXE image, set --fv changes one value with the checksums right, check --fv locates
// what is wrong with a damaged volume, and reads of a damaged volume are refused.
#include <imagekit/firmware_volume.h>
#include <imagekit/text.h>

#include "json_schema.h"
#include "pcdb_cli.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#ifndef PCDB_OWN_FILE_GUID_TEXT
#error "PCDB_OWN_FILE_GUID_TEXT (OwnFileGuid) must be defined by the build"
#endif

namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using Bytes = std::vector<uint8_t>;

using Result = pcdbtest::CliRun;
using pcdbtest::ReadBytes;
using pcdbtest::ReadFile;
using pcdbtest::WriteBytes;
using pcdbtest::WriteFile;

// The headers that make a PE32+ boot-service driver image, and some code-like bytes after them.
Bytes FakeDriverImage(uint16_t subsystem = 11) {
  // The image is 1024 zero bytes to begin with, and only the fields set below differ from zero. It
  // is meant to pass the header checks, not to be run.
  Bytes image(0x400, 0);
  image[0] = 'M';
  image[1] = 'Z';
  // The 32-bit little-endian field at 0x3C gives the offset of the PE signature. 0x40 fits in its
  // first byte, and the other three stay zero.
  image[0x3C] = 0x40;
  image[0x40] = 'P';
  image[0x41] = 'E';
  // The 4-byte signature and the 20-byte COFF file header come before the optional header, which
  // puts it at 64 + 4 + 20 = 88, or 0x58.
  const size_t optional = 0x40 + 4 + 20;
  // The magic number is stored low byte first: 0x0B, 0x02 reads as 0x020B, which marks PE32+.
  image[optional] = 0x0B;
  image[optional + 1] = 0x02;
  // Subsystem is a 16-bit field at offset 68 of the optional header. 11 is an EFI boot-service
  // driver, 10 an EFI application. Only the low byte is written, so the argument has to stay below
  // 256.
  image[optional + 68] = static_cast<uint8_t>(subsystem);
  // 13 is odd, so any 256 bytes in a row hold 256 different values, and content that was shifted
  // or dropped would show in a comparison.
  for (size_t i = 0x200; i < image.size(); ++i) image[i] = static_cast<uint8_t>(i * 13);
  return image;
}

// The board fixture without its VPD token: the volume commands here take no VPD region.
std::string BoardWithoutVpd() {
  nlohmann::json board = nlohmann::json::parse(ReadFile(PCDB_TOOL_TEST_DATA "/board.json"));
  // The tokens to keep are collected in a new array, as erasing from board["tokens"] would upset
  // the loop over it. A token without a "storage" key counts as "" and is kept.
  nlohmann::json tokens = nlohmann::json::array();
  for (const nlohmann::json &token : board["tokens"])
    if (token.value("storage", "") != "vpd") tokens.push_back(token);
  board["tokens"] = tokens;
  return board.dump(2);
}

// SetUp writes only the two inputs, the description and the driver image. Each test then makes the
// images it needs, through PackageBoard() or by running compile itself.
class Package : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = pcdbtest::TemporaryDirectory();
    WriteFile(Path("board.json"), BoardWithoutVpd());
    WriteBytes(Path("pcdb.efi"), FakeDriverImage());
  }

  fs::path Path(const std::string &name) const { return dir_ / name; }

  Result Run(const std::vector<std::string> &arguments) const {
    return pcdbtest::RunPcdb(arguments, "", dir_.string());
  }

  // board.json compiled into img/ and packaged into pcdb.ffs, pcdb.fv and pei.bin.
  void PackageBoard() {
    // The separate compile gives the tests reference images, to be compared with what package puts
    // into the volume and into pei.bin.
    ASSERT_EQ(Run({"compile", "board.json", "-o", "img"}).exitStatus, 0);
    Result packaged =
        Run({"package", "board.json", "--driver", "pcdb.efi", "-o", "pcdb.ffs", "--fv", "pcdb.fv", "--pei", "pei.bin"});
    ASSERT_EQ(packaged.exitStatus, 0) << packaged.err;
  }

  fs::path dir_;
};

// Parsed while static objects are initialised, and dereferenced at once, so the macro from the
// build has to hold a well-formed GUID.
const imagekit::Guid kOwnFileGuid = *imagekit::Guid::parse(PCDB_OWN_FILE_GUID_TEXT);

TEST_F(Package, TheVolumeCarriesTheCompiledDxeImageAndTheDriverFileAsWritten) {
  PackageBoard();
  const Bytes volume = ReadBytes(Path("pcdb.fv"));
  const Bytes file = ReadBytes(Path("pcdb.ffs"));
  const imagekit::DriverFileLocation location = imagekit::LocateDriverFile(volume, kOwnFileGuid);
  // Equality means the section's data has exactly the image's length: neither the section header
  // nor alignment padding is counted in.
  EXPECT_EQ(imagekit::RawSectionData(volume, location), ReadBytes(Path("img/dxe.bin")));
  // fileOffset and fileSize cut the driver file, header included, out of the volume. The slice has
  // to match pcdb.ffs byte for byte, so the file in the volume is the one written on its own.
  EXPECT_EQ(Bytes(volume.begin() + location.fileOffset, volume.begin() + location.fileOffset + location.fileSize),
            file);
  EXPECT_EQ(ReadBytes(Path("pei.bin")), ReadBytes(Path("img/pei.bin")));

  // Every reader of images takes the volume in place of the DXE image.
  const Result fromVolume = Run({"decompile", "--pei", "pei.bin", "--fv", "pcdb.fv", "-o", "fv.json"});
  ASSERT_EQ(fromVolume.exitStatus, 0) << fromVolume.err;
  ASSERT_EQ(Run({"decompile", "--pei", "img/pei.bin", "--dxe", "img/dxe.bin", "-o", "dxe.json"}).exitStatus, 0);
  EXPECT_EQ(ReadFile(Path("fv.json")), ReadFile(Path("dxe.json")));
  EXPECT_EQ(Run({"get", "--pei", "pei.bin", "--fv", "pcdb.fv", "gBoard.Timeout"}).out, "5\n");
  const Result checked = Run({"check", "--pei", "pei.bin", "--fv", "pcdb.fv"});
  EXPECT_EQ(checked.exitStatus, 0) << checked.out;
  EXPECT_THAT(checked.out, HasSubstr("0 errors, 0 warnings"));
  const Result booted = Run({"boot", "--pei", "pei.bin", "--fv", "pcdb.fv", "-e", "get gBoard.Timeout"});
  EXPECT_EQ(booted.exitStatus, 0) << booted.err;
  EXPECT_THAT(booted.out, HasSubstr("gBoard.Timeout = 5"));
}

TEST_F(Package, TheDriverFileIsFoundInAWholeFlashImageUnderItsOwnName) {
  // This has to differ from PCDB_OWN_FILE_GUID_TEXT, since the end of the test expects a search
  // under the default name to find nothing.
  const std::string other = "0e2e0e2e-1111-4222-8333-444455556666";
  ASSERT_EQ(Run({"package", "board.json", "--driver", "pcdb.efi", "--fv", "other.fv", "--file-guid", other}).exitStatus,
            0);
  // The filler puts the volume at offset 0x2000 of the flash image, so the reader has to search
  // for it. 0x5A is not the 0xFF of erased flash, which is what follows the volume.
  Bytes flash(0x2000, 0x5A);
  const Bytes volume = ReadBytes(Path("other.fv"));
  flash.insert(flash.end(), volume.begin(), volume.end());
  flash.resize(flash.size() + 0x1000, 0xFF);
  WriteBytes(Path("flash.bin"), flash);
  // The PEI image comes from an ordinary compile of the same board.json, so it belongs with the
  // DXE image inside the volume.
  ASSERT_EQ(Run({"compile", "board.json", "-o", "img"}).exitStatus, 0);
  EXPECT_EQ(Run({"get", "--pei", "img/pei.bin", "--fv", "flash.bin", "--file-guid", other, "gBoard.Timeout"}).out,
            "5\n");
  // Under OwnFileGuid there is no such file, and the error says what is not searched.
  const Result missing = Run({"get", "--pei", "img/pei.bin", "--fv", "flash.bin", "gBoard.Timeout"});
  // The volume is still in flash.bin; only the name asked for is different. The error is placed at
  // offset 0x0, as there is no file to point to.
  EXPECT_EQ(missing.exitStatus, 1);
  EXPECT_THAT(missing.err,
              HasSubstr("flash.bin: error: at offset 0x0: no file in use is named the driver's file GUID"));
  EXPECT_THAT(missing.err, HasSubstr("volumes nested in encapsulation sections are not searched"));
}

TEST_F(Package, SetOnAVolumeChangesOneValueAndTheChecksumsVerify) {
  PackageBoard();
  // With --fv, -o names the new volume file itself, not a directory for several images.
  const Result set = Run({"set", "--pei", "pei.bin", "--fv", "pcdb.fv", "gBoard.Timeout", "0x1234", "-o", "new.fv"});
  ASSERT_EQ(set.exitStatus, 0) << set.err;
  const Bytes before = ReadBytes(Path("pcdb.fv"));
  const Bytes after = ReadBytes(Path("new.fv"));
  // This has to hold before the loop below, which indexes `after` with positions taken from
  // `before`.
  ASSERT_EQ(after.size(), before.size());
  // The value's bytes and the file's data checksum change, nothing else.
  size_t changed = 0;
  // Timeout goes from 5 to 0x1234: its low bytes 05 00 become 34 12, two changes. Their sum grows
  // by 0x46 - 0x05 = 0x41, so the one-byte data checksum changes as well, which makes three.
  for (size_t i = 0; i < before.size(); ++i) changed += before[i] != after[i];
  EXPECT_GE(changed, 2u);
  EXPECT_LE(changed, 3u);
  EXPECT_TRUE(imagekit::ScanVolumes(after, kOwnFileGuid).findings.empty());
  EXPECT_EQ(Run({"get", "--pei", "pei.bin", "--fv", "new.fv", "gBoard.Timeout"}).out, "0x1234\n");
  // Another token of the same image still reads as it did, so the patch landed on Timeout's bytes
  // only.
  EXPECT_EQ(Run({"get", "--pei", "pei.bin", "--fv", "new.fv", "gBoard.Label"}).out, "L\"Board\"\n");
  EXPECT_EQ(Run({"check", "--pei", "pei.bin", "--fv", "new.fv"}).exitStatus, 0);
  // A PEI token's value is not in the volume.
  const Result pei = Run({"set", "--pei", "pei.bin", "--fv", "pcdb.fv", "gBoard.Cores", "1", "-o", "pei.fv"});
  EXPECT_EQ(pei.exitStatus, 2);
  EXPECT_THAT(pei.err, HasSubstr("gBoard.Cores lives in the PEI image, not in the volume"));
  // The refusal has to come before the output is created: no copy of the unchanged volume may be
  // left under the new name.
  EXPECT_FALSE(fs::exists(Path("pei.fv")));

  // -o naming the volume it reads is refused; --in-place rewrites it, keeping its mode.
  const Result over = Run({"set", "--pei", "pei.bin", "--fv", "pcdb.fv", "gBoard.Timeout", "99", "-o", "pcdb.fv"});
  EXPECT_EQ(over.exitStatus, 2);
  EXPECT_THAT(over.err, HasSubstr("-o pcdb.fv is one of the inputs (--fv pcdb.fv)"));
  // `before` was read at the start, so this proves that neither the refused command nor the
  // earlier sets touched pcdb.fv.
  EXPECT_EQ(ReadBytes(Path("pcdb.fv")), before);
  fs::permissions(Path("pcdb.fv"), fs::perms(0640));
  const Result inPlace = Run({"set", "--pei", "pei.bin", "--fv", "pcdb.fv", "gBoard.Timeout", "0x1234", "--in-place"});
  ASSERT_EQ(inPlace.exitStatus, 0) << inPlace.err;
  // pcdb.fv still had its original content, so setting the same value in place has to give the
  // same bytes as new.fv.
  EXPECT_EQ(ReadBytes(Path("pcdb.fv")), after);
  EXPECT_EQ(fs::status(Path("pcdb.fv")).permissions(), fs::perms(0640));
}

// One damage per row: check --fv names the rule at its offset and exits 1; dump refuses the
// volume with the same place.
TEST_F(Package, DamagedVolumesGiveLocatedFindingsAndRefusedReads) {
  PackageBoard();
  const Bytes good = ReadBytes(Path("pcdb.fv"));
  // The offsets are taken from the intact volume. They hold for each damaged one too, since every
  // row starts from a copy of it and no damage moves or resizes anything.
  const imagekit::DriverFileLocation location = imagekit::LocateDriverFile(good, kOwnFileGuid);
  const size_t file = location.fileOffset;
  // Makes both checksums of the driver file match its bytes again, so that a row is reported for
  // its own damage and not for a checksum that it broke in passing.
  auto fixFileChecksums = [file](Bytes &v) {
    // A size damaged past the volume sums only what the volume holds.
    const size_t size = std::min<size_t>(v[file + 20] | (v[file + 21] << 8) | (v[file + 22] << 16), v.size() - file);
    uint8_t header = 0, data = 0;
    v[file + 16] = 0;
    // The header checksum covers the 24 header bytes, with the data checksum at 17 and the state
    // byte at 23 counted as zero. Byte 16 holds the result and is cleared first, so its old value
    // does not enter the sum.
    for (size_t i = 0; i < 24; ++i) header = static_cast<uint8_t>(header + (i == 17 || i == 23 ? 0 : v[file + i]));
    // The negated sum makes the bytes add up to 0 modulo 256: a sum of 0x2C gives 0xD4, and 0x2C +
    // 0xD4 = 0x100.
    v[file + 16] = static_cast<uint8_t>(-header);
    for (size_t i = 24; i < size; ++i) data = static_cast<uint8_t>(data + v[file + i]);
    v[file + 17] = static_cast<uint8_t>(-data);
  };
  struct Case {
    const char *what;
    std::function<void(Bytes &)> damage;
    std::string located;  // "OFFSET: message-start"
    const char *rule;
  };
  // An offset names the field at fault, which need not be the byte that was changed. Flipping a
  // bit in the RAW data is reported at the data checksum, file + 17, while byte 50 (0x32) lies in
  // the volume's own checksum field.
  const std::vector<Case> cases = {
      {"bad volume checksum", [](Bytes &v) { v[50] ^= 0x10; }, "offset 0x32", "fv-header-checksum"},
      {"bad file data checksum", [&](Bytes &v) { v[location.rawDataOffset + 0x30] ^= 0x01; },
       "offset " + imagekit::Hex(file + 17), "file-data-checksum"},
      {"file size past the volume",
       [&](Bytes &v) {
         // Eight bytes more than the volume has left from the file's start. With a volume of
         // 0x1000 bytes and the file at 0x48, that is 0xFC0 where only 0xFB8 remain. The size
         // field has 24 bits, stored low byte first.
         const size_t size = v.size() - file + 8;
         v[file + 20] = static_cast<uint8_t>(size);
         v[file + 21] = static_cast<uint8_t>(size >> 8);
         v[file + 22] = static_cast<uint8_t>(size >> 16);
         fixFileChecksums(v);
       },
       "offset " + imagekit::Hex(file + 20), "file-size"},
      {"missing RAW section",
       [&](Bytes &v) {
         // Byte 3 of a section header is the section's type, and RAW is 0x19. The section keeps
         // its size and place but no longer counts as RAW, so the finding can only point to the
         // file as a whole.
         v[location.rawSectionOffset + 3] = 0x18;
         fixFileChecksums(v);
       },
       "offset " + imagekit::Hex(file), "raw-section-missing"},
      {"wrong file type",
       [&](Bytes &v) {
         // Byte 18 of the file header is the file type. A DXE driver has 0x07, and 0x09 marks an
         // application.
         v[file + 18] = 0x09;
         fixFileChecksums(v);
       },
       "offset " + imagekit::Hex(file + 18), "driver-file-type"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    // Each row damages a fresh copy, so damages do not add up from one row to the next.
    Bytes volume = good;
    c.damage(volume);
    WriteBytes(Path("bad.fv"), volume);
    // check writes its findings to standard output, as they are its result, while dump reports the
    // same place as an error on standard error. That is why the two texts differ by an "at".
    const Result checked = Run({"check", "--pei", "pei.bin", "--fv", "bad.fv"});
    EXPECT_EQ(checked.exitStatus, 1);
    EXPECT_THAT(checked.out, HasSubstr("bad.fv: error: " + c.located + ": "));
    EXPECT_THAT(checked.out, HasSubstr(std::string("[") + c.rule + "]"));
    const Result dumped = Run({"dump", "--pei", "pei.bin", "--fv", "bad.fv"});
    EXPECT_EQ(dumped.exitStatus, 1);
    EXPECT_THAT(dumped.err, HasSubstr("bad.fv: error: at " + c.located));
    // dump has to refuse before it prints anything, or a caller could take part of a dump for a
    // whole one.
    EXPECT_EQ(dumped.out, "");
  }
  // The JSON report of the last one keeps to check's schema, the volume's finding as image "fv".
  const Result json = Run({"check", "--pei", "pei.bin", "--fv", "bad.fv", "--json"});
  EXPECT_EQ(pcdbtest::SchemaViolations("check", json.out), "");
  const nlohmann::json report = nlohmann::json::parse(json.out);
  // Stops the test when there are no findings, since the lines below read element 0.
  ASSERT_FALSE(report["findings"].empty());
  EXPECT_EQ(report["findings"][0]["image"], "fv");
  EXPECT_EQ(report["findings"][0]["rule"], "driver-file-type");
  EXPECT_EQ(report["findings"][0]["offset"], file + 18);
}

// One verdict on a DXE section: start-up (pcdb boot runs the driver), check, the reader (decompile)
// and package --dxe refuse each of these sections, with the same rule.
TEST_F(Package, EveryReaderGivesStartUpsVerdictOnABadDxeSection) {
  ASSERT_EQ(Run({"compile", "board.json", "-o", "img"}).exitStatus, 0);
  const Bytes good = ReadBytes(Path("img/dxe.bin"));
  // ImageLength at 0x14, ZeroFillSize at 0x20 of the header.
  auto putU32 = [](Bytes &image, size_t at, uint32_t value) {
    // Writes the value low byte first, the order in which the image header stores its 32-bit
    // fields.
    for (int i = 0; i < 4; ++i) image[at + i] = uint8_t(value >> (8 * i));
  };
  struct Case {
    const char *what;
    std::function<void(Bytes &)> damage;
    const char *status;  // what the driver's entry returns
    const char *rule;
  };
  // The rows also fix the order of the checks. 10 bytes cannot hold the 16-byte signature and
  // count as truncated; 20 bytes with a wrong signature are judged by the signature, though the
  // header is incomplete; 40 bytes with a good signature are truncated again.
  const Case cases[] = {
      {"shorter than the signature", [](Bytes &d) { d.resize(10); }, "EFI_VOLUME_CORRUPTED", "dxe-section-truncated"},
      {"a short section with a wrong signature", [](Bytes &d) { d.resize(20), d[3] ^= 1; }, "EFI_INCOMPATIBLE_VERSION",
       "dxe-signature"},
      {"a wrong signature", [](Bytes &d) { d[0] ^= 0xFF; }, "EFI_INCOMPATIBLE_VERSION", "dxe-signature"},
      {"shorter than the header", [](Bytes &d) { d.resize(40); }, "EFI_VOLUME_CORRUPTED", "dxe-section-truncated"},
      {"ImageLength below the header", [&](Bytes &d) { putU32(d, 0x14, 71); }, "EFI_VOLUME_CORRUPTED",
       "image-length-below-header"},
      {"ImageLength past the section", [&](Bytes &d) { putU32(d, 0x14, uint32_t(d.size() + 1)); },
       "EFI_VOLUME_CORRUPTED", "dxe-section-truncated"},
      {"ImageLength + ZeroFillSize past 32 bits",
       [&](Bytes &d) { putU32(d, 0x20, 0xFFFFFFFFu - uint32_t(d.size()) + 1); }, "EFI_VOLUME_CORRUPTED",
       "span-past-32-bits"},
  };
  // In the overflow row ZeroFillSize becomes 2^32 minus the section's size. With an ImageLength of
  // 0x200 in a 0x200-byte section that is 0xFFFFFE00, and the two add up to 0x100000000, the first
  // value that no longer fits in 32 bits.
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    Bytes bad = good;
    c.damage(bad);
    WriteBytes(Path("bad.bin"), bad);
    const std::string rule = std::string("[") + c.rule + "]";
    // boot hands the section to the driver, so its verdict arrives as the status returned by the
    // driver's entry, without a rule name. The commands after it are matched by the rule in
    // brackets.
    const Result boot = Run({"boot", "--pei", "img/pei.bin", "--dxe", "bad.bin", "-e", "list"});
    EXPECT_THAT(boot.err, HasSubstr(std::string("its entry returned ") + c.status));
    EXPECT_EQ(boot.exitStatus, 1);
    const Result check = Run({"check", "--pei", "img/pei.bin", "--dxe", "bad.bin"});
    EXPECT_THAT(check.out, HasSubstr(rule));
    // Exactly one error: a damaged header must not set off further findings based on fields that
    // can no longer be relied on.
    EXPECT_THAT(check.out, HasSubstr(": 1 error, 0 warnings"));
    EXPECT_EQ(check.exitStatus, 1);
    for (const std::vector<std::string> &reader :
         {std::vector<std::string>{"decompile", "--pei", "img/pei.bin", "--dxe", "bad.bin"},
          std::vector<std::string>{"package", "--dxe", "bad.bin", "--driver", "pcdb.efi", "-o", "x.ffs"}}) {
      const Result read = Run(reader);
      EXPECT_THAT(read.err, HasSubstr("bad.bin: error: at offset "));
      EXPECT_THAT(read.err, HasSubstr(rule)) << reader[0];
      EXPECT_EQ(read.exitStatus, 1) << reader[0];
    }
    // One of the two readers is package with -o x.ffs. It has to refuse the image before it
    // creates the driver file.
    EXPECT_FALSE(fs::exists(Path("x.ffs")));
  }
}

TEST_F(Package, RefusesWhatCannotBecomeADriverFile) {
  // Apart from the subsystem this image equals pcdb.efi, so the subsystem alone decides that it is
  // refused.
  WriteBytes(Path("app.efi"), FakeDriverImage(10));
  WriteFile(Path("text.efi"), "not an image");
  ASSERT_EQ(Run({"compile", "board.json", "-o", "img"}).exitStatus, 0);
  Bytes broken = ReadBytes(Path("img/dxe.bin"));
  broken[0] ^= 0xFF;  // the signature
  WriteBytes(Path("broken.bin"), broken);
  struct Case {
    std::vector<std::string> arguments;
    int status;
    std::string error;
  };
  // The status tells the two kinds of failure apart: 2 for a command line that cannot be carried
  // out as given, 1 for an input file whose content is unfit. In the rows where two outputs clash,
  // x.ffs does not exist yet, so the names have to be compared without a file to look at.
  const Case cases[] = {
      {{"package", "board.json", "--driver", "pcdb.efi"}, 2, "nothing to write"},
      {{"package", "--driver", "pcdb.efi", "-o", "x.ffs"}, 2, "give a description (DESC) or the DXE image"},
      {{"package", "board.json", "--driver", "app.efi", "-o", "x.ffs"}, 1, "app.efi: error: subsystem 10"},
      {{"package", "board.json", "--driver", "text.efi", "-o", "x.ffs"}, 1, "text.efi: error: not a PE image"},
      {{"package", "--dxe", "broken.bin", "--driver", "pcdb.efi", "-o", "x.ffs"},
       1,
       "broken.bin: error: at offset 0x0: DXE image's SignatureGuid is not PCD_IMAGE_SIGNATURE_GUID [dxe-signature]"},
      {{"package", "--dxe", "img/dxe.bin", "--driver", "pcdb.efi", "--pei", "p.bin", "-o", "x.ffs"}, 2, "--pei"},
      {{"package", "board.json", "--driver", "pcdb.efi", "-o", "x.ffs", "--file-guid", "nope"}, 2, "--file-guid nope"},
      // No output may be an input or another output, however it is spelt.
      {{"package", "board.json", "--driver", "pcdb.efi", "-o", "board.json"},
       2,
       "pcdb package: error: -o board.json is one of the inputs (DESC board.json): it would be overwritten"},
      {{"package", "board.json", "--driver", "pcdb.efi", "--fv", "./board.json"}, 2, "(DESC board.json)"},
      {{"package", "board.json", "--driver", "pcdb.efi", "-o", "x.ffs", "--pei", "board.json"},
       2,
       "--pei board.json is one of"},
      {{"package", "board.json", "--driver", "pcdb.efi", "-o", "pcdb.efi"}, 2, "(--driver pcdb.efi)"},
      {{"package", "--dxe", "img/dxe.bin", "--driver", "pcdb.efi", "--fv", "img/../img/dxe.bin"},
       2,
       "(--dxe img/dxe.bin)"},
      {{"package", "board.json", "--driver", "pcdb.efi", "-o", "x.ffs", "--pei", "x.ffs"},
       2,
       "pcdb package: error: --pei x.ffs and -o x.ffs are the same file: one output would overwrite the other"},
      {{"package", "board.json", "--driver", "pcdb.efi", "-o", "x.ffs", "--fv", "./x.ffs"}, 2, "are the same file"},
  };
  // Read once before the loop. Every row is checked against these copies, so an input overwritten
  // by any command fails in the row that did it.
  const std::string description = ReadFile(Path("board.json")), driver = ReadFile(Path("pcdb.efi")),
                    dxe = ReadFile(Path("img/dxe.bin"));
  for (const Case &c : cases) {
    std::string line;
    for (const std::string &argument : c.arguments) line += argument + " ";
    SCOPED_TRACE(line);
    const Result result = Run(c.arguments);
    EXPECT_EQ(result.exitStatus, c.status);
    EXPECT_THAT(result.err, HasSubstr(c.error));
    // Checked after every row, whether or not it names x.ffs, so a file left by one row cannot
    // pass unnoticed into the next.
    EXPECT_FALSE(fs::exists(Path("x.ffs")));
    EXPECT_EQ(ReadFile(Path("board.json")), description);
    EXPECT_EQ(ReadFile(Path("pcdb.efi")), driver);
    EXPECT_EQ(ReadFile(Path("img/dxe.bin")), dxe);
  }
  // From a DXE image file, the same file as from the description.
  ASSERT_EQ(Run({"package", "--dxe", "img/dxe.bin", "--driver", "pcdb.efi", "-o", "from-dxe.ffs"}).exitStatus, 0);
  ASSERT_EQ(Run({"package", "board.json", "--driver", "pcdb.efi", "-o", "from-json.ffs"}).exitStatus, 0);
  // The driver file depends only on the DXE image and the driver, not on whether package compiled
  // the image itself or read it from a file.
  EXPECT_EQ(ReadBytes(Path("from-dxe.ffs")), ReadBytes(Path("from-json.ffs")));
}

}  // namespace
