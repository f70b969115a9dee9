// pcdb check --dxe FILE|--fv FILE [--pei FILE] [--vpd FILE] [--json]: every invariant of the image
// format, each broken one reported with its image, token number and name, offset and rule; with
// --fv also the structure of the volumes and of the driver's file. The checker reads untrusted
// bytes and never reads outside them. Exit 1 when a rule of severity error is
// broken; warnings alone leave the exit status 0.
#include "common.h"
#include "missing_pei.h"
#include "subcommands.h"

#include <hostfw/platform.h>
#include <imagekit/check.h>
#include <imagekit/json_output.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstring>
#include <iostream>
#include <memory>

namespace pcdb::tool {
namespace {

using Json = nlohmann::ordered_json;

// Each severity other than Error prints as "warning", so the summaries can count warnings as the
// findings that are not errors.
const char *SeverityName(imagekit::Severity severity) {
  return severity == imagekit::Severity::Error ? "error" : "warning";
}

// Holds the text a report prints for each image, which need not be a path that can be opened: with
// --fv, `dxe` is rewritten to name the volume and the place in it. Of() maps a finding's image
// name to that text, and a name other than "pei", "dxe" or "fv" falls through to the VPD file.
struct Files {
  std::string pei, dxe, vpd, fv;
  const std::string &Of(const std::string &image) const {
    return image == "pei" ? pei : image == "dxe" ? dxe : image == "fv" ? fv : vpd;
  }
};

// An empty path means the option was not given and yields no bytes, so the optional --pei and
// --vpd need no test at the call.
std::vector<uint8_t> Bytes(const std::string &path, const ReadLimit &limit) {
  if (path.empty()) return {};
  std::string text = ReadFile(path, limit);
  return std::vector<uint8_t>(text.begin(), text.end());
}

void PrintHuman(const std::vector<imagekit::Finding> &findings, const Files &files) {
  size_t errors = 0;
  // Without --pei, the map entries that name PEI tokens are one finding: the image is missing.
  const size_t missingPei = MapTokensOfAMissingPei(findings, !files.pei.empty());
  bool missingPeiShown = false;
  for (const imagekit::Finding &finding : findings) {
    // Counted before the fold below can skip the finding, so the summary counts findings and not
    // printed lines: five map entries that name PEI tokens print as one line and still add five.
    errors += finding.severity == imagekit::Severity::Error;
    // rule->name is a C string, so == would compare pointers. Only this rule on the DXE image is
    // folded, and only when missingPei is not zero; the line is printed at the first such finding,
    // which lends its offset and severity.
    if (missingPei != 0 && finding.image == "dxe" && std::strcmp(finding.rule->name, "map-token-outside-image") == 0) {
      if (!missingPeiShown)
        std::cout << files.dxe << ": " << SeverityName(finding.severity) << ": offset " << Hex(finding.offset) << ": "
                  << MissingPeiText(missingPei) << " [" << finding.rule->name << "]\n";
      missingPeiShown = true;
      continue;
    }
    std::cout << files.Of(finding.image) << ": " << SeverityName(finding.severity) << ": offset "
              << Hex(finding.offset);
    if (finding.tokenNumber) {
      std::cout << ": token " << *finding.tokenNumber;
      if (!finding.tokenName.empty()) std::cout << " (" << finding.tokenName << ")";
    }
    std::cout << ": " << finding.rule->message;
    if (!finding.detail.empty()) std::cout << " (" << finding.detail << ")";
    std::cout << " [" << finding.rule->name << "]\n";
  }
  // The PEI file is named only when one was given. The severity is either error or warning here,
  // so the difference from the total is the number of warnings.
  std::cout << (files.pei.empty() ? "" : files.pei + ", ") << files.dxe << ": " << errors << " error"
            << (errors == 1 ? "" : "s") << ", " << findings.size() - errors << " warning"
            << (findings.size() - errors == 1 ? "" : "s") << "\n";
}

// Unlike the human form, this one folds nothing: the entries that stem from an absent PEI image
// are listed one by one, so "errors" and "warnings" add up to the length of "findings".
void PrintJson(const std::vector<imagekit::Finding> &findings, const Files &files) {
  Json list = Json::array();
  size_t errors = 0;
  for (const imagekit::Finding &finding : findings) {
    errors += finding.severity == imagekit::Severity::Error;
    Json json = Json::object();
    json["image"] = finding.image;
    json["file"] = files.Of(finding.image);
    json["severity"] = SeverityName(finding.severity);
    json["rule"] = finding.rule->name;
    json["message"] = finding.rule->message;
    json["offset"] = imagekit::JsonInteger(finding.offset);
    // Absent values are written as null rather than left out, so each finding carries the same
    // keys. The test is whether a number is present, not whether it differs from zero.
    json["token"] = finding.tokenNumber ? Json(*finding.tokenNumber) : Json(nullptr);
    json["name"] = finding.tokenName.empty() ? Json(nullptr) : Json(finding.tokenName);
    json["detail"] = finding.detail.empty() ? Json(nullptr) : Json(finding.detail);
    list.push_back(json);
  }
  Json root = Json::object();
  root["version"] = imagekit::kJsonVersion;
  root["errors"] = errors;
  root["warnings"] = findings.size() - errors;
  root["findings"] = list;
  std::cout << imagekit::JsonText(root, 2) << "\n";
}

// One line a rule: its name, its severity under the settings ("off" when silenced), what it finds.
void PrintRules(const imagekit::RuleSettings &settings) {
  // A first pass finds the longest name, so the severities line up two spaces after it. With a
  // longest name of 23 characters, a name of 10 is followed by 15 spaces.
  size_t width = 0;
  for (const imagekit::CheckRule &rule : imagekit::CheckRules()) width = std::max(width, std::strlen(rule.name));
  for (const imagekit::CheckRule &rule : imagekit::CheckRules()) {
    std::optional<imagekit::Severity> severity = settings.SeverityOf(rule);
    std::string level = severity ? SeverityName(*severity) : "off";
    // The severity column is 9 wide: "warning" gets 2 spaces, "error" 4 and "off" 6. Both paddings
    // are unsigned subtractions, so a severity word longer than 9 characters would wrap to a huge
    // count.
    std::cout << rule.name << std::string(width + 2 - std::strlen(rule.name), ' ') << level
              << std::string(9 - level.size(), ' ') << rule.message << "\n";
  }
}

// The same as one JSON document (docs/schema/rules.schema.json).
void PrintRulesJson(const imagekit::RuleSettings &settings) {
  Json rules = Json::array();
  for (const imagekit::CheckRule &rule : imagekit::CheckRules()) {
    std::optional<imagekit::Severity> severity = settings.SeverityOf(rule);
    rules.push_back(
        Json{{"name", rule.name}, {"severity", severity ? SeverityName(*severity) : "off"}, {"message", rule.message}});
  }
  // A braced list of pairs that each start with a string becomes a JSON object, not an array; the
  // rules array is passed in as a finished value.
  std::cout << imagekit::JsonText(Json{{"version", imagekit::kJsonVersion}, {"rules", rules}}, 2) << "\n";
}

void Report(const std::vector<imagekit::Finding> &findings, const Files &files, bool json) {
  if (json) {
    PrintJson(findings, files);
  } else {
    PrintHuman(findings, files);
  }
}

}  // namespace

// Registers the options and returns the action to run once they are parsed. Nothing is read or
// checked while the options are being set up.
RunSubcommand SetupCheck(CLI::App &command) {
  struct Arguments {
    Files files;
    std::string fileGuid;
    bool json = false;
    bool listRules = false;
    RuleOptions rules;
  };
  // The parser writes into these fields after this function has returned, so they live on the heap
  // and the returned action shares their ownership. Locals would leave the options bound to dead
  // storage.
  auto arguments = std::make_shared<Arguments>();
  CLI::Option *dxe = command.add_option("--dxe", arguments->files.dxe, "The DXE image (the RAW section's content)");
  CLI::Option *fv = command.add_option(
      "--fv", arguments->files.fv,
      "A firmware volume or flash image instead of --dxe: its structure, then the driver's file's DXE image");
  CLI::Option *fileGuid = command.add_option("--file-guid", arguments->fileGuid,
                                             "The driver's file name in the volume (default: OwnFileGuid)");
  // The parser refuses --dxe together with --fv, and --file-guid without --fv. Giving neither
  // image passes the parser, because --list-rules needs none; the action tests for that itself.
  dxe->excludes(fv);
  fileGuid->needs(fv);
  command.add_option("--pei", arguments->files.pei, "The PEI image (the HOB's data); without it there is no PEI image");
  command.add_option("--vpd", arguments->files.vpd,
                     "The VPD region's content; without it VPD values must fit the host VPD window");
  command.add_flag("--json", arguments->json, "Write JSON for scripts instead of one line per finding");
  command.add_flag("--list-rules", arguments->listRules,
                   "List every rule with its severity and what it finds (with --json, as one document)");
  arguments->rules.AddTo(command);
  command.footer(
      "Each finding names the image, the offset it blames, the token (number and name) and the rule.\n"
      "With --fv the volume's findings (image fv) blame offsets from the file's start, the DXE image's\n"
      "offsets from the image's start.\n"
      "pcdb compile runs the same rules on the images it writes, with the same -W and -E.\n"
      "Exit status: 0 no rule of severity error is broken, 1 one is (or a file cannot be read), 2 usage.");
  return [arguments] {
    // Built before the listing, so --list-rules shows the severities that -W and -E leave in
    // force, and a refused rule name is a usage error there too.
    imagekit::RuleSettings settings = arguments->rules.Settings();
    if (arguments->listRules) {
      if (arguments->json) {
        PrintRulesJson(settings);
      } else {
        PrintRules(settings);
      }
      return kExitSuccess;
    }
    // A copy, because `dxe` is turned into a label for the report below.
    Files files = arguments->files;
    if (files.dxe.empty() && files.fv.empty()) throw UsageError("give the DXE image: --dxe FILE or --fv FILE");
    const std::vector<uint8_t> pei = Bytes(files.pei, kCheckedImageLimit), vpd = Bytes(files.vpd, kCheckedImageLimit);
    std::vector<uint8_t> dxe;
    std::vector<imagekit::Finding> findings;
    if (!files.fv.empty()) {
      const std::vector<uint8_t> volume = Bytes(files.fv, kVolumeLimit);
      imagekit::VolumeScan scan = imagekit::ScanVolumes(volume, FileGuid(arguments->fileGuid));
      findings = settings.Apply(std::move(scan.findings));
      // The DXE image is checked wherever the driver's file holds one, even beside volume
      // findings: both are worth knowing.
      if (!scan.driverFile) {
        // There is no DXE image to check, so the volume's own name stands in for it in the summary
        // line. The status is a failure even if the settings silenced each volume finding, since
        // the image was never checked.
        files.dxe = files.fv;
        Report(findings, files, arguments->json);
        return kExitInputProblem;
      }
      dxe = imagekit::RawSectionData(volume, *scan.driverFile);
      // From here on `dxe` is only a label; the image's bytes are already in the local of the same
      // name.
      files.dxe = files.fv + " (DXE image at " + Hex(scan.driverFile->rawDataOffset) + ")";
    } else {
      dxe = Bytes(files.dxe, kDxeImageLimit);
    }
    imagekit::CheckOptions options;
    options.vpdRegionSize = hostfw::kVpdWindowSize;
    // Decided by the option and not by the bytes read: a --vpd file that is empty still counts as
    // a known region.
    options.vpdKnown = !files.vpd.empty();
    options.vpdWindowSize = hostfw::kVpdWindowSize;
    // The same settings are applied to the image findings, which go after the volume's findings so
    // that one report covers both.
    for (imagekit::Finding &finding : settings.Apply(imagekit::CheckImages(pei, dxe, vpd, options)))
      findings.push_back(std::move(finding));
    Report(findings, files, arguments->json);
    // Tested after the settings were applied, so a warning raised to an error fails the run and a
    // silenced one does not.
    return imagekit::HasErrors(findings) ? kExitInputProblem : kExitSuccess;
  };
}

}  // namespace pcdb::tool
