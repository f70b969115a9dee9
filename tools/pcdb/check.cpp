// pcdb check --dxe FILE [--pei FILE] [--vpd FILE] [--json]: every invariant of the image format,
// each broken one reported with its image, token number and name, offset and rule. The checker
// reads untrusted bytes and never reads outside them. Exit 1 when a rule of severity error is
// broken; warnings alone leave the exit status 0.
#include "common.h"
#include "subcommands.h"

#include <hostfw/platform.h>
#include <imagekit/check.h>

#include <nlohmann/json.hpp>

#include <iostream>
#include <memory>

namespace pcdb::tool {
namespace {

using Json = nlohmann::ordered_json;

const char *SeverityName(imagekit::Severity severity) {
  return severity == imagekit::Severity::Error ? "error" : "warning";
}

struct Files {
  std::string pei, dxe, vpd;
  const std::string &Of(const std::string &image) const { return image == "pei" ? pei : image == "dxe" ? dxe : vpd; }
};

std::vector<uint8_t> Bytes(const std::string &path) {
  if (path.empty()) return {};
  std::string text = ReadFile(path);
  return std::vector<uint8_t>(text.begin(), text.end());
}

void PrintHuman(const std::vector<imagekit::Finding> &findings, const Files &files) {
  size_t errors = 0;
  for (const imagekit::Finding &finding : findings) {
    errors += finding.rule->severity == imagekit::Severity::Error;
    std::cout << files.Of(finding.image) << ": " << SeverityName(finding.rule->severity) << ": offset "
              << Hex(finding.offset);
    if (finding.tokenNumber) {
      std::cout << ": token " << *finding.tokenNumber;
      if (!finding.tokenName.empty()) std::cout << " (" << finding.tokenName << ")";
    }
    std::cout << ": " << finding.rule->message;
    if (!finding.detail.empty()) std::cout << " (" << finding.detail << ")";
    std::cout << " [" << finding.rule->name << "]\n";
  }
  std::cout << (files.pei.empty() ? "" : files.pei + ", ") << files.dxe << ": " << errors << " error"
            << (errors == 1 ? "" : "s") << ", " << findings.size() - errors << " warning"
            << (findings.size() - errors == 1 ? "" : "s") << "\n";
}

void PrintJson(const std::vector<imagekit::Finding> &findings, const Files &files) {
  Json list = Json::array();
  size_t errors = 0;
  for (const imagekit::Finding &finding : findings) {
    errors += finding.rule->severity == imagekit::Severity::Error;
    Json json = Json::object();
    json["image"] = finding.image;
    json["file"] = files.Of(finding.image);
    json["severity"] = SeverityName(finding.rule->severity);
    json["rule"] = finding.rule->name;
    json["message"] = finding.rule->message;
    json["offset"] = finding.offset;
    json["token"] = finding.tokenNumber ? Json(*finding.tokenNumber) : Json(nullptr);
    json["name"] = finding.tokenName.empty() ? Json(nullptr) : Json(finding.tokenName);
    json["detail"] = finding.detail.empty() ? Json(nullptr) : Json(finding.detail);
    list.push_back(json);
  }
  Json root = Json::object();
  root["version"] = 1;  // docs/json.md
  root["errors"] = errors;
  root["warnings"] = findings.size() - errors;
  root["findings"] = list;
  std::cout << root.dump(2) << "\n";
}

}  // namespace

RunSubcommand SetupCheck(CLI::App &command) {
  struct Arguments {
    Files files;
    bool json = false;
  };
  auto arguments = std::make_shared<Arguments>();
  command.add_option("--dxe", arguments->files.dxe, "The DXE image (the RAW section's content)")->required();
  command.add_option("--pei", arguments->files.pei, "The PEI image (the HOB's data); without it there is no PEI image");
  command.add_option("--vpd", arguments->files.vpd,
                     "The VPD region's content; without it VPD values must fit the host VPD window");
  command.add_flag("--json", arguments->json, "Write JSON for scripts instead of one line per finding");
  command.footer("Each finding names the image, the offset it blames, the token (number and name) and the rule.\n"
                 "Exit status: 0 no rule of severity error is broken, 1 one is (or a file cannot be read), 2 usage.");
  return [arguments] {
    const Files &files = arguments->files;
    const std::vector<uint8_t> pei = Bytes(files.pei), dxe = Bytes(files.dxe), vpd = Bytes(files.vpd);
    imagekit::CheckOptions options;
    options.vpdRegionSize = hostfw::kVpdWindowSize;
    options.vpdKnown = !files.vpd.empty();
    options.vpdWindowSize = hostfw::kVpdWindowSize;
    const std::vector<imagekit::Finding> findings = imagekit::CheckImages(pei, dxe, vpd, options);
    if (arguments->json) {
      PrintJson(findings, files);
    } else {
      PrintHuman(findings, files);
    }
    return imagekit::HasErrors(findings) ? kExitInputProblem : kExitSuccess;
  };
}

}  // namespace pcdb::tool
