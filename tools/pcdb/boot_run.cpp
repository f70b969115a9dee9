#include "boot_run.h"

#include "common.h"
#include "diagnostics.h"
#include "error_record.h"
#include "missing_pei.h"
#include "session/boot_session.h"
#include "session/efi_text.h"
#include "session/interpreter.h"
#include "session/line_editor.h"
#include "session/printers.h"

#include <hostfw/platform.h>
#include <imagekit/check.h>
#include <imagekit/description.h>
#include <imagekit/reader.h>

#include <unistd.h>

#include <algorithm>
#include <iostream>
#include <sstream>

namespace pcdb::tool {
namespace {

std::vector<uint8_t> Bytes(const std::string &text) { return std::vector<uint8_t>(text.begin(), text.end()); }

// The driver adds a VPD token's offset to the window's base and reads there, unchecked by design;
// a value past the region would be read from memory the host never filled, or never mapped. The
// check's vpd-value-outside-region decides, as it does for `pcdb check` and `pcdb get`: the region
// is the --vpd file, or without one the whole window. Without --vpd the window is empty: VPD
// tokens would read zeros that no file gave.
void CheckVpdValuesFitTheRegion(const session::BootImages &images, const std::string &peiFile,
                                const std::string &dxeFile, bool vpdGiven) {
  imagekit::CheckOptions options;
  options.vpdRegionSize = hostfw::kVpdWindowSize;
  options.vpdKnown = vpdGiven;
  options.vpdWindowSize = hostfw::kVpdWindowSize;
  const std::vector<imagekit::Finding> outside =
      imagekit::VpdValuesOutsideRegion(images.pei, images.dxe, images.vpd, options);
  if (!outside.empty()) {
    const imagekit::Finding &first = outside.front();
    std::string line = (first.image == "pei" ? peiFile : dxeFile) + ": error: offset " + Hex(first.offset);
    if (first.tokenNumber) line += ": token " + std::to_string(*first.tokenNumber);
    if (!first.tokenName.empty()) line += " (" + first.tokenName + ")";
    throw InputError(line + ": " + first.rule->message + " (" + first.detail + ") [" + first.rule->name + "]");
  }
  if (vpdGiven) return;
  imagekit::Database database;
  try {
    database = imagekit::ReadImages(images.pei, images.dxe, images.vpd);
  } catch (const imagekit::ImageError &) {
    return;  // left to the driver's own start-up checks
  }
  for (const imagekit::Token &token : database.tokens) {
    if (token.storage == imagekit::Storage::Vpd)
      throw UsageError("the images have VPD tokens (" + FullName(token) +
                       "): give --vpd FILE, the VPD region they read from");
  }
}

// `description` receives the description's text, when the images come from one.
session::BootImages LoadImages(const BootArguments &arguments, std::string &description) {
  session::BootImages images;
  if (!arguments.description.empty()) {
    std::string name = arguments.description == "-" ? "<stdin>" : arguments.description;
    description = ReadFile(arguments.description, kDescriptionLimit);
    imagekit::Images compiled = imagekit::CompileDescription(description, name, ToolProduceOptions());
    images.pei = std::move(compiled.pei);
    images.dxe = std::move(compiled.dxe);
    images.vpd = std::move(compiled.vpd);
    return images;
  }
  if (!arguments.pei.empty()) images.pei = Bytes(ReadFile(arguments.pei, kPeiImageLimit));
  if (!arguments.fv.empty()) {
    VolumeInput volume = ReadVolume(arguments.fv, FileGuid(arguments.fileGuid));
    images.dxe = imagekit::RawSectionData(volume.bytes, volume.location);
  } else {
    images.dxe = Bytes(ReadFile(arguments.dxe, kDxeImageLimit));
  }
  // The read's bound is the VPD window's size: a larger region is refused there.
  if (!arguments.vpd.empty()) images.vpd = Bytes(ReadFile(arguments.vpd, kVpdRegionLimit));
  CheckVpdValuesFitTheRegion(images, arguments.pei, arguments.fv.empty() ? arguments.dxe : arguments.fv,
                             !arguments.vpd.empty());
  return images;
}

EFI_PCD_TYPE PcdType(imagekit::ValueType type) {
  switch (type) {
    case imagekit::ValueType::Uint8:
      return EFI_PCD_TYPE_8;
    case imagekit::ValueType::Uint16:
      return EFI_PCD_TYPE_16;
    case imagekit::ValueType::Uint32:
      return EFI_PCD_TYPE_32;
    case imagekit::ValueType::Uint64:
      return EFI_PCD_TYPE_64;
    case imagekit::ValueType::Boolean:
      return EFI_PCD_TYPE_BOOL;
    case imagekit::ValueType::Pointer:
      return EFI_PCD_TYPE_PTR;
  }
  return EFI_PCD_TYPE_PTR;
}

void AddGuid(session::BootKnowledge &knowledge, const std::string &name, const imagekit::Guid &guid) {
  for (const session::NamedGuid &known : knowledge.guids) {
    if (known.name == name) return;
  }
  auto parsed = session::ParseGuid(guid.str());
  if (parsed) knowledge.guids.push_back(session::NamedGuid{name, *parsed});
}

// Every token of the images with the number `pcdb dump` gives it, its name and type, and every
// GUID name of the description: the session labels what the driver answers with them. Images
// the reader cannot make sense of leave the session to what the driver's protocols say.
session::BootKnowledge Knowledge(const session::BootImages &images, const std::string &description) {
  session::BootKnowledge knowledge;
  if (!description.empty()) {
    imagekit::Database described = imagekit::ParseDescription(description, "");
    for (const imagekit::TokenSpace &space : described.spaces) AddGuid(knowledge, space.name, space.guid);
  }
  imagekit::Database database;
  try {
    database = imagekit::ReadImages(images.pei, images.dxe, images.vpd);
  } catch (const imagekit::ImageError &) {
    return knowledge;
  }
  std::vector<uint32_t> numbers = TokenNumbers(database);
  for (size_t i = 0; i < database.tokens.size(); ++i) {
    const imagekit::Token &token = database.tokens[i];
    session::KnownToken known;
    known.number = numbers[i];
    known.name = FullName(token);
    known.inventedName = !database.names;
    known.type = PcdType(token.type);
    if (token.externalNumber) {
      for (const imagekit::TokenSpace &space : database.spaces) {
        if (space.name == token.space) known.space = session::ParseGuid(space.guid.str());
      }
      known.externalNumber = *token.externalNumber;
    }
    knowledge.tokens.push_back(std::move(known));
  }
  // PEI first, as the driver looks up a (space, external number) pair.
  std::sort(knowledge.tokens.begin(), knowledge.tokens.end(),
            [](const session::KnownToken &a, const session::KnownToken &b) { return a.number < b.number; });
  if (database.names) {
    for (const imagekit::TokenSpace &space : database.spaces) AddGuid(knowledge, space.name, space.guid);
  }
  return knowledge;
}

// Why the driver refused the images: the check's first findings over the images as they were
// handed over, one note each, and where to see them all. The rule of the first finding, for the
// error record.
std::string WhyTheDriverDidNotStart(const session::BootImages &images, bool noPei, std::string &rule) {
  imagekit::CheckOptions options;
  options.vpdKnown = !images.vpd.empty();
  options.vpdRegionSize = hostfw::kVpdWindowSize;
  options.vpdWindowSize = hostfw::kVpdWindowSize;
  const std::vector<imagekit::Finding> findings = imagekit::CheckImages(images.pei, images.dxe, images.vpd, options);
  std::vector<const imagekit::Finding *> errors;
  for (const imagekit::Finding &finding : findings) {
    if (finding.severity == imagekit::Severity::Error) errors.push_back(&finding);
  }
  if (errors.empty()) return "";
  rule = errors.front()->rule->name;
  std::string notes;
  const size_t missingPei = MapTokensOfAMissingPei(findings, !images.pei.empty());
  if (missingPei != 0) {
    notes += std::string("\nnote: ") + (noPei ? "with --no-pei, " : "") + MissingPeiText(missingPei);
    rule = "map-token-outside-image";
  }
  const size_t shown = std::min<size_t>(errors.size(), 3);
  for (size_t i = 0; i < shown && missingPei == 0; ++i) {
    const imagekit::Finding &finding = *errors[i];
    notes += "\nnote: the " +
             std::string(finding.image == "pei"   ? "PEI"
                         : finding.image == "dxe" ? "DXE"
                                                  : "VPD") +
             " image at offset " + Hex(finding.offset) + ": " + finding.rule->message +
             (finding.detail.empty() ? "" : " (" + finding.detail + ")") + " [" + finding.rule->name + "]";
  }
  if (missingPei == 0 && errors.size() > shown)
    notes += "\nnote: and " + std::to_string(errors.size() - shown) + " more";
  return notes + "\nnote: 'pcdb check' over the same images lists every finding";
}

// What real firmware would assert on (a TPL moved the wrong way, a bad FreePool, an overrun).
bool ReportPlatformFaults(hostfw::Platform &platform) {
  for (const std::string &fault : platform.faults()) std::cerr << "pcdb boot: error: firmware fault: " << fault << '\n';
  return platform.faults().empty();
}

}  // namespace

int RunBoot(const BootArguments &arguments) {
  bool imageFiles = !arguments.pei.empty() || !arguments.dxe.empty() || !arguments.fv.empty();
  const bool dxeGiven = !arguments.dxe.empty() || !arguments.fv.empty();
  if (!dxeGiven && (!arguments.pei.empty() || !arguments.vpd.empty())) {
    throw UsageError(std::string(arguments.pei.empty() ? "--vpd" : "--pei") + " requires --dxe FILE or --fv FILE");
  }
  if (imageFiles && !arguments.description.empty()) {
    throw UsageError("give a description (DESC) or the images (--pei FILE --dxe FILE), not both");
  }
  if (!imageFiles && arguments.description.empty()) {
    throw UsageError("give a description (DESC) or the images (--pei FILE --dxe FILE [--vpd FILE])");
  }
  if (dxeGiven && arguments.pei.empty() && !arguments.noPei) {
    throw UsageError(std::string(arguments.dxe.empty() ? "--fv" : "--dxe") + " requires --pei (or --no-pei)");
  }
  if (arguments.script == "-" && arguments.description == "-") {
    throw UsageError("the description and the script cannot both come from standard input");
  }

  // The variable store is read and written back: it must be none of the other inputs.
  RefuseOverwritingInputs({{"DESC", arguments.description},
                           {"--pei", arguments.pei},
                           {"--dxe", arguments.dxe},
                           {"--vpd", arguments.vpd},
                           {"--fv", arguments.fv},
                           {"--script", arguments.script}},
                          {{"--vars", arguments.vars}}, "name another file for the variable store");

  std::string description;
  session::BootImages images = LoadImages(arguments, description);
  if (arguments.noPei) images.pei.clear();
  session::BootKnowledge knowledge = Knowledge(images, description);
  const session::BootImages handedOver = images;
  session::BootSession boot(std::move(images), session::BootSettings{arguments.vars, arguments.guard, arguments.noPei},
                            std::move(knowledge));
  EFI_STATUS status;
  try {
    status = boot.boot();
  } catch (const std::exception &error) {
    // A message that names its file ("FILE: error: ...", the variable store's) stands as it is.
    const std::string what = error.what();
    throw InputError(what.find(": error: ") != std::string::npos ? what : "pcdb boot: error: " + what);
  }
  if (EFI_ERROR(status)) {
    ErrorPlace place;
    const std::string message = "pcdb boot: error: the driver did not start: its entry returned " +
                                session::StatusName(status) +
                                WhyTheDriverDidNotStart(handedOver, arguments.noPei, place.rule);
    if (arguments.json) {
      std::cerr << ErrorRecord(message, place) << '\n';
    } else {
      PrintDiagnostic(message);
    }
    ReportPlatformFaults(boot.platform());
    return kExitInputProblem;
  }

  std::unique_ptr<session::Printer> printer =
      arguments.json ? session::MakeJsonPrinter(std::cout) : session::MakeHumanPrinter(std::cout);
  session::Interpreter interpreter(boot, *printer, std::cerr);
  interpreter.setKeepGoing(arguments.keepGoing);
  interpreter.setJsonErrors(arguments.json);
  bool ok = true;
  if (!arguments.script.empty()) {
    std::istringstream script(ReadFile(arguments.script, kScriptLimit));
    ok = interpreter.runScript(script, arguments.script == "-" ? "<stdin>" : arguments.script);
  }
  for (size_t i = 0; (ok || arguments.keepGoing) && !interpreter.quitRequested() && i < arguments.commands.size();
       ++i) {
    ok = interpreter.runLine(arguments.commands[i], "-e:" + std::to_string(i + 1), true) && ok;
  }
  if (arguments.script.empty() && arguments.commands.empty()) {
    if (arguments.description == "-") {
      // Standard input held the description: nothing is left to read commands from.
      ok = interpreter.runLine("list", "list", false);
    } else if (isatty(STDIN_FILENO)) {
      std::cout.flush();
      interpreter.runInteractive(arguments.noHistory ? std::string() : session::DefaultHistoryFile());
    } else {
      ok = interpreter.runScript(std::cin, "<stdin>");
    }
  }
  std::cout.flush();
  if (!ReportPlatformFaults(boot.platform())) return kExitInputProblem;
  return ok ? kExitSuccess : kExitInputProblem;
}

}  // namespace pcdb::tool
