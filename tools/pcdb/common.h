// What the subcommands share: exit statuses and their errors, the IMAGES and TOKEN arguments,
// and SKU selection. File input and output are in files.h.
#pragma once

#include "files.h"

#include <imagekit/check.h>
#include <imagekit/firmware_volume.h>
#include <imagekit/model.h>
#include <imagekit/producer.h>
#include <imagekit/text.h>

#include <CLI/CLI.hpp>

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace pcdb::tool {

inline constexpr int kExitSuccess = 0;
inline constexpr int kExitInputProblem = 1;
inline constexpr int kExitUsage = 2;

// Where an error lies, for the members that a JSON error record gives beside the message: the
// file, a line and column in it or an offset in an image, the JSON pointer of a description's
// member, the token and the rule. Empty members (0, "", nullopt) are unknown and left out.
struct ErrorPlace {
  std::string file;
  size_t line = 0;
  size_t column = 0;
  std::optional<uint64_t> offset;
  std::string pointer;
  std::string token;
  std::string rule;

  static ErrorPlace AtOffset(std::string file, uint64_t offset) {
    ErrorPlace place;
    place.file = std::move(file);
    place.offset = offset;
    return place;
  }
  static ErrorPlace OfToken(std::string token) {
    ErrorPlace place;
    place.token = std::move(token);
    return place;
  }
  static ErrorPlace OfRule(std::string rule) {
    ErrorPlace place;
    place.rule = std::move(rule);
    return place;
  }
};

// A problem in the input files or their content: exit status 1. The message is the whole line,
// "FILE: error: ..."; a place without a file takes the FILE of that line.
struct InputError : std::runtime_error {
  explicit InputError(const std::string &message, ErrorPlace where = {})
      : std::runtime_error(message), place(std::move(where)) {}
  ErrorPlace place;
};

// A problem in the command line that its parser cannot see, such as a TOKEN that names no token
// or a VALUE that does not fit it: exit status 2.
struct UsageError : std::runtime_error {
  explicit UsageError(const std::string &message, ErrorPlace where = {})
      : std::runtime_error(message), place(std::move(where)) {}
  ErrorPlace place;
};

// The options that compile() passes to the producer: VPD values must fit hostfw's VPD window,
// where `pcdb boot` places the region.
imagekit::ProduceOptions ToolProduceOptions();

// --fv FILE: a firmware volume or a whole flash image, and where the driver's file is in it.
struct VolumeInput {
  std::string path;
  std::vector<uint8_t> bytes;
  imagekit::DriverFileLocation location;
};

// --file-guid: the name of the driver's firmware file; empty gives OwnFileGuid, the build setting.
// Throws UsageError for a malformed GUID.
imagekit::Guid FileGuid(const std::string &text);

// Reads FILE and locates the driver's file and its first RAW section. Throws InputError
// ("FILE: error: at offset X: ...") for a volume that the driver's file cannot be read from.
VolumeInput ReadVolume(const std::string &path, const imagekit::Guid &fileName);

// A database with its images, from a description (compiled here) or from image files (read).
struct LoadedDatabase {
  std::string source;  // the description's file name, or the DXE image's
  imagekit::Database database;
  imagekit::Images images;  // the bytes; the layouts when known (see layoutKnown)
  // The images are the producer's own layout of `database`, so images.*Layout and
  // images.tokenNumber describe them.
  bool layoutKnown = false;
  // The VPD region's content is known: a description, or image files with --vpd. Without it the
  // values of VPD tokens are unknown.
  bool vpdKnown = false;
  // Loaded from a description: its names are its own, even when it keeps them out of the images
  // ("names": false). From images without names, the reader invents them.
  bool described = false;
  // The volume that the DXE image came from (--fv).
  std::optional<VolumeInput> volume;
};

// Where a database comes from: a description (a file name, "-" for standard input), or PEI and
// DXE image files (or a volume holding the DXE image) with an optional VPD region. Exactly one of
// description, dxe and fv is set.
struct DatabaseSources {
  std::string description;
  std::string pei;
  std::string dxe;
  std::string vpd;
  std::string fv;        // a volume whose driver's file holds the DXE image, instead of dxe
  std::string fileGuid;  // that file's name; empty: OwnFileGuid
};

// Reads (and for a description compiles) the database. Throws InputError or DescriptionError for
// input that cannot be read.
LoadedDatabase LoadDatabase(const DatabaseSources &sources);

// IMAGES on a command line: a description (DESC, "-" for standard input), or --pei and --dxe
// image files with an optional --vpd region.
class ImagesArguments {
 public:
  // Adds the DESC positional argument and the --pei, --dxe and --vpd options. The subcommand's
  // own positional arguments (TOKEN, VALUE) follow DESC and are named to Resolve().
  void AddTo(CLI::App &command);
  // After parsing: with image files given there is no DESC, so the positional arguments move one
  // place along (DESC held the first of them). Throws UsageError unless exactly one form of
  // IMAGES was given and each of `positionals` has a value.
  void Resolve(const std::vector<std::pair<const char *, std::string *>> &positionals = {});
  // The same for a subcommand whose positional arguments after DESC are one list: with image
  // files, what DESC held becomes the list's first entry.
  void ResolveList(std::vector<std::string> &list);
  // DESC is "-".
  bool ReadsStandardInput() const { return sources_.description == "-"; }
  // Throws InputError or DescriptionError for input that cannot be read.
  LoadedDatabase Load() const { return LoadDatabase(sources_); }
  // The files named, description or images, with the option that named each.
  std::vector<NamedFile> Inputs() const;
  const DatabaseSources &sources() const { return sources_; }

 private:
  DatabaseSources sources_;
};

// -W RULE, -W no-RULE, -W error and -E RULE, as check and compile take them.
struct RuleOptions {
  std::vector<std::string> warn;
  std::vector<std::string> fail;
  void AddTo(CLI::App &command);
  // Throws UsageError for an unknown or enforced rule.
  imagekit::RuleSettings Settings() const;
};

// Global token numbers (PEI first, plain tokens first in each image) of the database's tokens.
std::vector<uint32_t> TokenNumbers(const imagekit::Database &database);

// TOKEN: SPACE.NAME, NAME (when only one token has it), a token number, or GUID:NUMBER /
// SPACE:NUMBER (the PEI image's token first, as the driver looks them up). Returns the index into
// database.tokens; throws UsageError when it names no token.
size_t FindToken(const LoadedDatabase &loaded, std::string_view text);

// --sku: an id, or "all" where the subcommand allows it (then nullopt).
std::optional<uint64_t> ParseSku(const std::string &text, bool allowAll);
// --sku: an id that the platform lists, or "all" where the subcommand allows it (then nullopt).
// Throws UsageError naming the listed ids for any other.
std::optional<uint64_t> ParseSku(const std::string &text, const imagekit::Database &database, bool allowAll);

// The value that the driver reads for `token` while `sku` is active: the SKU's own value, or
// SKU 0's. nullopt when the token has neither.
std::optional<size_t> SelectValue(const imagekit::Token &token, uint64_t sku);

// "gBoard.Revision".
std::string FullName(const imagekit::Token &token);

// "0x1F".
using imagekit::Hex;

}  // namespace pcdb::tool
