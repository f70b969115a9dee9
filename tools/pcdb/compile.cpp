// pcdb compile DESC.json [-o DIR]: the description's PEI and DXE images (and VPD region).
#include "common.h"
#include "subcommands.h"

#include "diagnostics.h"

#include <hostfw/platform.h>
#include <imagekit/check.h>
#include <imagekit/description.h>

#include <memory>

namespace pcdb::tool {
namespace {

// The rules of pcdb check over the images just produced, each finding reported at the token of
// the description it came from. Returns whether any is an error.
bool ReportFindings(const std::string &text, const std::string &name, const imagekit::Images &images,
                    const imagekit::RuleSettings &settings) {
  imagekit::CheckOptions options;
  // A region with no bytes counts as unknown, so the checker is told that it has VPD content only
  // when the compiler produced some.
  options.vpdKnown = !images.vpd.empty();
  options.vpdRegionSize = hostfw::kVpdWindowSize;
  options.vpdWindowSize = hostfw::kVpdWindowSize;
  // Apply() returns the findings as -W and -E leave them. That list is both printed and tested for
  // errors below, so the exit status agrees with the lines shown.
  const std::vector<imagekit::Finding> findings =
      settings.Apply(imagekit::CheckImages(images.pei, images.dxe, images.vpd, options));
  for (const imagekit::Finding &finding : findings) {
    std::string place = name, pointer;
    // Entry i of tokenNumber is the number of the description's token i, so a matching number
    // gives the JSON pointer: with numbers {3, 1, 2}, a finding on token 1 points at "/tokens/1".
    // A finding without a number skips the loop and leaves the pointer empty.
    for (size_t i = 0; finding.tokenNumber && i < images.tokenNumber.size(); ++i) {
      if (images.tokenNumber[i] == *finding.tokenNumber) pointer = "/tokens/" + std::to_string(i);
    }
    if (!pointer.empty()) {
      auto [line, column] = imagekit::DescriptionPlace(text, pointer);
      if (line != 0) place += ":" + std::to_string(line) + ":" + std::to_string(column);
    }
    // With a pointer the line reads "board.json:12:5: error: /tokens/1: ..."; without one, the
    // image and the offset in it take the pointer's place.
    std::string message = place + (finding.severity == imagekit::Severity::Error ? ": error: " : ": warning: ") +
                          (pointer.empty() ? finding.image + ".bin at " + Hex(finding.offset) : pointer) + ": " +
                          finding.rule->message + (finding.detail.empty() ? "" : " (" + finding.detail + ")") + " [" +
                          finding.rule->name + "]" +
                          (finding.tokenName.empty() ? "" : " (token " + finding.tokenName + ")");
    PrintDiagnostic(message);
  }
  return imagekit::HasErrors(findings);
}

}  // namespace

RunSubcommand SetupCompile(CLI::App &command) {
  struct Arguments {
    std::string description;
    std::string output = ".";
    RuleOptions rules;
  };
  // The parser writes into these fields after this function has returned. The returned function
  // shares ownership, so they live until the subcommand has run.
  auto arguments = std::make_shared<Arguments>();
  command.add_option("DESC", arguments->description, "The JSON platform description (\"-\": standard input)")
      ->required();
  command.add_option("-o,--output", arguments->output, "Directory for pei.bin, dxe.bin and vpd.bin (default: .)");
  arguments->rules.AddTo(command);
  command.footer(
      "Writes pei.bin (the PEI image's whole span, as a HOB's data), dxe.bin (the RAW section's content)\n"
      "and, when the description has VPD tokens, vpd.bin (the VPD region's content); without VPD tokens an\n"
      "old vpd.bin in DIR is removed. The files are replaced together only once all are written.\n"
      "-o - is refused: the images are three files. The images pass pcdb check's rules before they are\n"
      "written (-W and -E as for check); an error among them writes nothing.");
  return [arguments] {
    // Bad rule names throw here, before any file is touched.
    imagekit::RuleSettings settings = arguments->rules.Settings();
    std::string name = arguments->description == "-" ? "<stdin>" : arguments->description;
    std::vector<NamedFile> outputs;
    // Each image file counts as an output of -o, so a DESC that is itself one of them is refused
    // before anything is read or replaced.
    for (const std::string &image : ImageFileNames(arguments->output)) outputs.push_back({"-o", image});
    RefuseOverwritingInputs({{"DESC", arguments->description}}, outputs);
    // The text is read once and kept: the compiler needs it, and ReportFindings searches it again
    // for lines and columns, which standard input could not supply twice.
    const std::string text = ReadFile(arguments->description, kDescriptionLimit);
    imagekit::Images images = imagekit::CompileDescription(text, name, ToolProduceOptions());
    // This return has to stay ahead of WriteImages, or images with errors would reach the
    // directory.
    if (ReportFindings(text, name, images, settings)) return kExitInputProblem;
    WriteImages(arguments->output, images);
    return kExitSuccess;
  };
}

}  // namespace pcdb::tool
