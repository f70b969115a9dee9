// pcdb package DESC.json|--dxe FILE --driver pcdb.efi [-o OUT.ffs] [--fv OUT.fv] [--pei OUT]
// [--vpd OUT]: the driver's firmware file (the driver image as its PE32 section, the DXE image as
// its RAW section) and a firmware volume holding it.
#include "common.h"
#include "subcommands.h"

#include <imagekit/check.h>
#include <imagekit/description.h>
#include <imagekit/firmware_volume.h>

#include <algorithm>

#include <filesystem>
#include <memory>

namespace pcdb::tool {
namespace {

constexpr uint16_t PeOptionalHeaderMagic64 = 0x20B;
constexpr uint16_t SubsystemBootServiceDriver = 11;
constexpr uint16_t SubsystemRuntimeDriver = 12;

uint32_t Le(const std::string &bytes, size_t offset, unsigned width) {
  uint32_t value = 0;
  for (unsigned i = 0; i < width; ++i)
    value |= static_cast<uint32_t>(static_cast<uint8_t>(bytes[offset + i])) << (8 * i);
  return value;
}

// The DXE core loads what the PE32 section holds as a driver: a PE32+ image whose subsystem is
// a boot-service (or runtime) driver. Anything else would only fail at boot.
void CheckDriverImage(const std::string &path, const std::string &image) {
  auto refuse = [&](const std::string &why) { throw InputError(path + ": error: " + why); };
  if (image.size() < 0x40 || image[0] != 'M' || image[1] != 'Z') refuse("not a PE image (no MZ header)");
  const uint32_t pe = Le(image, 0x3C, 4);
  // Signature (4), file header (20), then the optional header: magic at 0, subsystem at 68.
  if (pe > image.size() || image.size() - pe < 4 + 20 + 70 || image.compare(pe, 4, std::string("PE\0\0", 4)) != 0)
    refuse("not a PE image (no PE signature at the offset the MZ header gives)");
  const size_t optional = pe + 4 + 20;
  if (Le(image, optional, 2) != PeOptionalHeaderMagic64) refuse("not a PE32+ image (optional header magic)");
  const uint32_t subsystem = Le(image, optional + 68, 2);
  if (subsystem != SubsystemBootServiceDriver && subsystem != SubsystemRuntimeDriver)
    refuse("subsystem " + std::to_string(subsystem) + " is not a boot-service (11) or runtime (12) driver");
}

// A volume whose RAW section the driver refuses at its first look fails only at boot; say so here.
// (The image's tables are checked against the PEI image's token count, which --dxe does not give:
// pcdb check --pei FILE --dxe FILE does that.)
// The driver refuses at start-up what it would refuse here: the one DXE-section verdict.
void CheckDxeHeader(const std::string &path, const std::vector<uint8_t> &image) {
  if (std::optional<imagekit::Finding> refusal = imagekit::DxeSectionRefusal(image))
    throw InputError(path + ": error: at offset " + Hex(refusal->offset) + ": " + refusal->rule->message +
                     (refusal->detail.empty() ? "" : " (" + refusal->detail + ")") + " [" + refusal->rule->name + "]");
}

std::u16string Utf16Name(const std::string &name) {
  std::u16string text;
  if (!imagekit::Utf8ToUtf16(name, text)) throw UsageError("--name: not UTF-8 text");
  return text;
}

std::string_view View(const std::vector<uint8_t> &bytes) {
  return std::string_view(reinterpret_cast<const char *>(bytes.data()), bytes.size());
}

}  // namespace

RunSubcommand SetupPackage(CLI::App &command) {
  struct Arguments {
    std::string description;
    std::string dxe;
    std::string driver;
    std::string output;
    std::string volume;
    std::string pei;
    std::string vpd;
    std::string fileGuid;
    std::string name;
  };
  auto arguments = std::make_shared<Arguments>();
  command.add_option("DESC", arguments->description,
                     "The JSON platform description (\"-\": standard input), or give --dxe");
  CLI::Option *dxe = command.add_option("--dxe", arguments->dxe, "The DXE image to package, instead of a description");
  command.add_option("--driver", arguments->driver, "The driver image (pcdb.efi): the file's PE32 section")->required();
  command.add_option("-o,--output", arguments->output, "Write the driver's firmware file (.ffs) here");
  command.add_option("--fv", arguments->volume, "Write a firmware volume (FFS2) holding the file here");
  CLI::Option *pei = command.add_option("--pei", arguments->pei, "Write the PEI image (the GUID HOB's data) here");
  CLI::Option *vpd =
      command.add_option("--vpd", arguments->vpd, "Write the VPD region's content here (empty without VPD tokens)");
  command.add_option("--file-guid", arguments->fileGuid,
                     "The file's name GUID (default: OwnFileGuid, " + std::string(PCDB_OWN_FILE_GUID_TEXT) + ")");
  command.add_option("--name", arguments->name,
                     "The user-interface name of the file (default: the driver file's stem)");
  pei->excludes(dxe);
  vpd->excludes(dxe);
  command.footer(
      "The file is of type DXE driver: a dependency expression (TRUE), the PE32 section, the RAW section with the\n"
      "DXE image, and a user-interface section. The volume holds that one file; add it to a flash image as is.\n"
      "The PEI image does not go into the volume: the PEI phase hands it over in a GUID HOB.");
  return [arguments] {
    const Arguments &a = *arguments;
    if (a.description.empty() == a.dxe.empty())
      throw UsageError("give a description (DESC) or the DXE image (--dxe FILE), one of them");
    if (a.output.empty() && a.volume.empty())
      throw UsageError("nothing to write: give -o OUT.ffs, --fv OUT.fv or both");

    imagekit::DriverFileContents contents;
    contents.name = FileGuid(a.fileGuid);
    RefuseOverwritingInputs({{"DESC", a.description}, {"--dxe", a.dxe}, {"--driver", a.driver}},
                            {{"-o", a.output}, {"--fv", a.volume}, {"--pei", a.pei}, {"--vpd", a.vpd}});
    const std::string driver = ReadFile(a.driver, kDriverImageLimit);
    CheckDriverImage(a.driver, driver);
    contents.driverImage.assign(driver.begin(), driver.end());
    contents.userInterfaceName = Utf16Name(a.name.empty() ? std::filesystem::path(a.driver).stem().string() : a.name);

    imagekit::Images images;
    if (!a.description.empty()) {
      const std::string name = a.description == "-" ? "<stdin>" : a.description;
      images = imagekit::CompileDescription(ReadFile(a.description, kDescriptionLimit), name, ToolProduceOptions());
    } else {
      const std::string text = ReadFile(a.dxe, kDxeImageLimit);
      images.dxe.assign(text.begin(), text.end());
      CheckDxeHeader(a.dxe, images.dxe);
    }
    contents.dxeImage = images.dxe;

    std::vector<uint8_t> file;
    std::vector<uint8_t> volume;
    try {
      file = imagekit::BuildDriverFile(contents);
      if (!a.volume.empty()) volume = imagekit::BuildVolume({file});
    } catch (const std::invalid_argument &error) {
      throw InputError(a.driver + ": error: " + error.what());
    }
    // All the outputs, or none of them.
    std::vector<std::pair<std::string, std::string_view>> outputs;
    if (!a.output.empty()) outputs.emplace_back(a.output, View(file));
    if (!a.volume.empty()) outputs.emplace_back(a.volume, View(volume));
    if (!a.pei.empty()) outputs.emplace_back(a.pei, View(images.pei));
    if (!a.vpd.empty()) outputs.emplace_back(a.vpd, View(images.vpd));
    WriteFilesTogether(outputs);
    return kExitSuccess;
  };
}

}  // namespace pcdb::tool
