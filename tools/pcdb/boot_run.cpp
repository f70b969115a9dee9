#include "boot_run.h"

#include "common.h"
#include "session/boot_session.h"
#include "session/efi_text.h"
#include "session/interpreter.h"
#include "session/printers.h"

#include <hostfw/platform.h>
#include <imagekit/description.h>
#include <imagekit/reader.h>

#include <unistd.h>

#include <iostream>
#include <sstream>

namespace pcdb::tool {
namespace {

std::vector<uint8_t> Bytes(const std::string &text) { return std::vector<uint8_t>(text.begin(), text.end()); }

// The driver adds a VPD token's offset to the window's base and reads there, unchecked by design;
// a value past the window would be read from memory the host never mapped for it. Images that
// the reader cannot make sense of are left to the driver's own start-up checks.
void CheckVpdValuesFitTheWindow(const session::BootImages &images, const std::string &source) {
  imagekit::Database database;
  try {
    database = imagekit::ReadImages(images.pei, images.dxe, images.vpd);
  } catch (const imagekit::ImageError &) {
    return;
  }
  for (const imagekit::Token &token : database.tokens) {
    if (token.storage != imagekit::Storage::Vpd) continue;
    uint64_t size = token.type == imagekit::ValueType::Pointer ? token.maxSize : imagekit::ValueWidth(token.type);
    for (const imagekit::SkuValue &value : token.values) {
      if (value.vpdOffset + size > hostfw::kVpdWindowSize) {
        throw InputError(source + ": error: " + FullName(token) + ": VPD offset " + Hex(value.vpdOffset) + " + " +
                         std::to_string(size) + " bytes lies past the VPD window (" + Hex(hostfw::kVpdWindowSize) +
                         " bytes)");
      }
    }
  }
}

session::BootImages LoadImages(const BootArguments &arguments) {
  session::BootImages images;
  if (!arguments.description.empty()) {
    std::string name = arguments.description == "-" ? "<stdin>" : arguments.description;
    imagekit::Images compiled =
        imagekit::CompileDescription(ReadFile(arguments.description), name, ToolProduceOptions());
    images.pei = std::move(compiled.pei);
    images.dxe = std::move(compiled.dxe);
    images.vpd = std::move(compiled.vpd);
    return images;
  }
  images.pei = Bytes(ReadFile(arguments.pei));
  images.dxe = Bytes(ReadFile(arguments.dxe));
  if (!arguments.vpd.empty()) images.vpd = Bytes(ReadFile(arguments.vpd));
  if (images.vpd.size() > hostfw::kVpdWindowSize) {
    throw InputError(arguments.vpd + ": error: " + std::to_string(images.vpd.size()) +
                     " bytes do not fit the VPD window (" + Hex(hostfw::kVpdWindowSize) + " bytes)");
  }
  CheckVpdValuesFitTheWindow(images, arguments.dxe);
  return images;
}

// What real firmware would assert on (a TPL moved the wrong way, a bad FreePool, an overrun).
bool ReportPlatformFaults(hostfw::Platform &platform) {
  for (const std::string &fault : platform.faults()) std::cerr << "pcdb boot: error: firmware fault: " << fault << '\n';
  return platform.faults().empty();
}

}  // namespace

int RunBoot(const BootArguments &arguments) {
  bool images = !arguments.pei.empty() || !arguments.dxe.empty();
  if (images && !arguments.description.empty()) {
    throw UsageError("give a description (DESC) or the images (--pei FILE --dxe FILE), not both");
  }
  if (!images && arguments.description.empty()) {
    throw UsageError("give a description (DESC) or the images (--pei FILE --dxe FILE [--vpd FILE])");
  }
  if (arguments.script == "-" && arguments.description == "-") {
    throw UsageError("the description and the script cannot both come from standard input");
  }

  session::BootSession boot(LoadImages(arguments), session::BootSettings{arguments.vars, arguments.guard});
  EFI_STATUS status;
  try {
    status = boot.boot();
  } catch (const std::exception &error) {
    throw InputError(std::string("pcdb boot: error: ") + error.what());
  }
  if (EFI_ERROR(status)) {
    std::cerr << "pcdb boot: error: the driver did not start: its entry returned " << session::StatusName(status)
              << '\n';
    ReportPlatformFaults(boot.platform());
    return kExitInputProblem;
  }

  std::unique_ptr<session::Printer> printer =
      arguments.json ? session::MakeJsonPrinter(std::cout) : session::MakeHumanPrinter(std::cout);
  session::Interpreter interpreter(boot, *printer, std::cerr);
  bool ok = true;
  if (!arguments.script.empty()) {
    std::istringstream script(ReadFile(arguments.script));
    ok = interpreter.runScript(script, arguments.script == "-" ? "<stdin>" : arguments.script);
  }
  for (size_t i = 0; ok && !interpreter.quitRequested() && i < arguments.commands.size(); ++i) {
    ok = interpreter.runLine(arguments.commands[i], "-e:" + std::to_string(i + 1), true);
  }
  if (arguments.script.empty() && arguments.commands.empty()) {
    if (isatty(STDIN_FILENO)) {
      interpreter.runInteractive(std::cin, std::cerr);
    } else {
      ok = interpreter.runLine("list", "list", false);
    }
  }
  std::cout.flush();
  if (!ReportPlatformFaults(boot.platform())) return kExitInputProblem;
  return ok ? kExitSuccess : kExitInputProblem;
}

}  // namespace pcdb::tool
