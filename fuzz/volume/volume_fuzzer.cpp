// fuzz_volume: arbitrary bytes as a firmware volume or flash image, as `pcdb --fv` reads them.
// The input lies in a buffer of exactly its size, so the address sanitizer sees any read past it.
// The scan and the read must not throw anything but VolumeError, must place every finding and the
// driver's file inside the input, and a patch of the located RAW section must read back.
#include "driver_checks.h"

#include <imagekit/firmware_volume.h>

#include <cstdint>
#include <vector>

namespace {

// OwnFileGuid of the default build, in its byte layout: seeds name their driver's file with it.
const imagekit::Guid kFileName = *imagekit::Guid::parse("5a5d3e0c-7b2f-4c1e-9d61-3f0a8c2b9e47");

void CheckLocation(const imagekit::DriverFileLocation &location, size_t size) {
  const bool inside = location.fileOffset >= location.volumeOffset && location.fileSize <= size &&
                      location.fileOffset <= size - location.fileSize && location.rawDataSize <= size &&
                      location.rawDataOffset <= size - location.rawDataSize &&
                      location.rawDataOffset >= location.fileOffset + location.fileHeaderSize &&
                      location.rawDataOffset + location.rawDataSize <= location.fileOffset + location.fileSize;
  if (!inside) pcdbfuzz::Fail("the driver's file or its RAW section lies outside the input or its file");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const std::vector<uint8_t> input(data, data + size);
  const imagekit::VolumeScan scan = imagekit::ScanVolumes(input, kFileName);
  for (const imagekit::Finding &finding : scan.findings) {
    if (finding.rule == nullptr || (finding.offset >= size && finding.offset != 0))
      pcdbfuzz::Fail("a finding blames offset %llu of a %zu-byte input",
                     static_cast<unsigned long long>(finding.offset), size);
  }
  if (scan.driverFile) CheckLocation(*scan.driverFile, size);
  try {
    const imagekit::DriverFileLocation location = imagekit::LocateDriverFile(input, kFileName);
    CheckLocation(location, size);
    std::vector<uint8_t> dxe = imagekit::RawSectionData(input, location);
    for (uint8_t &b : dxe) b = static_cast<uint8_t>(~b);
    const std::vector<uint8_t> patched = imagekit::ReplaceRawSectionData(input, location, dxe);
    if (patched.size() != size) pcdbfuzz::Fail("the patch changed the input's size");
    const imagekit::DriverFileLocation again = imagekit::LocateDriverFile(patched, kFileName);
    if (imagekit::RawSectionData(patched, again) != dxe) pcdbfuzz::Fail("the patched RAW section does not read back");
  } catch (const imagekit::VolumeError &) {}
  return 0;
}
