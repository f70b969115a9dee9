/*
 * Turns the image options of a command line into a token database and finds tokens, SKUs and
 * values in it. ImagesArguments first binds the options, then Resolve or ResolveList settles
 * whether the input is a description or image files; LoadDatabase relies on that decision and does
 * not repeat its checks. The result keeps the tokens and their numbers as parallel vectors, and
 * FindToken returns an index valid in both. Wrong arguments are thrown as UsageError and
 * unreadable image contents as InputError, with an ErrorPlace where a file offset, token or rule
 * can be named.
 */
#include "common.h"

#include <hostfw/platform.h>
#include <imagekit/description.h>
#include <imagekit/reader.h>
#include <imagekit/suggest.h>

#include <algorithm>

namespace pcdb::tool {
namespace {

// A number as the description writes it, within `maximum`; nullopt otherwise.
std::optional<uint64_t> ParseNumber(std::string_view text, uint64_t maximum) {
  uint64_t value = 0;
  // The text is parsed as a 64-bit number and bounded afterwards, so with a maximum of UINT32_MAX
  // 4294967295 is accepted and 4294967296 gives nullopt, just as text that is no number does.
  if (imagekit::ParseUnsigned(text, value) != imagekit::NumberStatus::Ok || value > maximum) return std::nullopt;
  return value;
}

}  // namespace

// Limits a compiled VPD region to the size of the host's VPD window.
imagekit::ProduceOptions ToolProduceOptions() {
  imagekit::ProduceOptions options;
  options.maxVpdRegionSize = static_cast<uint32_t>(hostfw::kVpdWindowSize);
  return options;
}

// The options are bound to the members of sources_, so this object must outlive the parse. DESC
// has to be registered before a command's own positionals, because Resolve expects the first bare
// word to land in it.
void ImagesArguments::AddTo(CLI::App &command) {
  command.add_option("DESC", sources_.description,
                     "IMAGES as a JSON platform description (\"-\": standard input), or give --pei and --dxe");
  command.add_option("--pei", sources_.pei, "The PEI image (the HOB's data)");
  CLI::Option *dxe = command.add_option("--dxe", sources_.dxe, "The DXE image (the RAW section's content)");
  command.add_option("--vpd", sources_.vpd, "The VPD region's content");
  CLI::Option *fv = command.add_option(
      "--fv", sources_.fv, "A firmware volume or flash image: the DXE image is the driver's file's first RAW section");
  CLI::Option *fileGuid = command.add_option(
      "--file-guid", sources_.fileGuid,
      "The driver's file name in the volume (default: OwnFileGuid, " + std::string(PCDB_OWN_FILE_GUID_TEXT) + ")");
  dxe->excludes(fv);
  fileGuid->needs(fv);
}

// Run after the parse and before the sources are loaded. `positionals` are the command's own
// required arguments in order, each with the name to use in an error. When the images come from
// options there is no DESC, yet the parser has still put the first bare word there, so the words
// are moved one place to the right.
void ImagesArguments::Resolve(const std::vector<std::pair<const char *, std::string *>> &positionals) {
  const bool images = !sources_.dxe.empty() || !sources_.fv.empty();
  if (images && sources_.pei.empty())
    throw UsageError(std::string(sources_.dxe.empty() ? "--fv" : "--dxe") +
                     " requires --pei (the PEI image travels in a HOB)");
  if (!images && (!sources_.pei.empty() || !sources_.vpd.empty()))
    throw UsageError(std::string(sources_.pei.empty() ? "--vpd" : "--pei") + " requires --dxe FILE or --fv FILE");
  if (images) {
    if (!positionals.empty()) {
      // With the last place already filled there is one word too many, and the shift would
      // overwrite it.
      if (!positionals.back().second->empty())
        throw UsageError("too many arguments: with --pei and --dxe (or --fv) there is no DESC");
      // Goes from the end so that no word is overwritten before it is copied. For NAME and VALUE
      // with the words "Foo 5", the parser leaves Foo in DESC and 5 in NAME; the loop moves 5 to
      // VALUE, then Foo goes to NAME.
      for (size_t i = positionals.size(); i-- > 1;) *positionals[i].second = *positionals[i - 1].second;
      *positionals.front().second = sources_.description;
      // LoadDatabase takes a description that is not empty over the image files, so the moved word
      // must not stay here.
      sources_.description.clear();
    } else if (!sources_.description.empty()) {
      throw UsageError("give a description (DESC) or the images (--pei FILE --dxe FILE, or --fv FILE), not both");
    }
  } else if (sources_.description.empty()) {
    throw UsageError(
        "give a description (DESC) or the images (--pei FILE --dxe FILE [--vpd FILE], or --fv FILE for --dxe)");
  }
  // Checked only after the shift, when each word is in its final place. An argument given as an
  // empty string counts as missing.
  for (const auto &[name, value] : positionals) {
    if (value->empty()) throw UsageError(std::string(name) + " is required");
  }
}

// The variant for a command whose own positional is a list: the word that landed in DESC was the
// first of the list and goes back to its front. It must be cleared before Resolve, which would
// otherwise refuse it as a description given beside the images. An empty list is not refused here.
void ImagesArguments::ResolveList(std::vector<std::string> &list) {
  if ((!sources_.dxe.empty() || !sources_.fv.empty()) && !sources_.description.empty()) {
    list.insert(list.begin(), sources_.description);
    sources_.description.clear();
  }
  Resolve();
}

// A description is compiled, which gives the database, the images and their layout at once. Image
// files are read into a database instead, and the layout is then recovered if possible by
// producing the images again.
LoadedDatabase LoadDatabase(const DatabaseSources &sources) {
  LoadedDatabase loaded;
  if (!sources.description.empty()) {
    loaded.source = sources.description == "-" ? "<stdin>" : sources.description;
    std::string text = ReadFile(sources.description, kDescriptionLimit);
    loaded.images = imagekit::CompileDescription(text, loaded.source, ToolProduceOptions(), loaded.database);
    loaded.layoutKnown = true;
    loaded.vpdKnown = true;
    loaded.described = true;
    return loaded;
  }
  auto bytes = [](const std::string &text) { return std::vector<uint8_t>(text.begin(), text.end()); };
  std::vector<uint8_t> pei = bytes(ReadFile(sources.pei, kPeiImageLimit));
  std::vector<uint8_t> dxe;
  // Messages about the DXE image name the file it came from and, in a volume, where it lies.
  std::string dxeFile = sources.dxe;
  if (!sources.fv.empty()) {
    // The whole volume is kept in the result, since the location's offsets refer to its bytes.
    loaded.volume = ReadVolume(sources.fv, FileGuid(sources.fileGuid));
    dxe = imagekit::RawSectionData(loaded.volume->bytes, loaded.volume->location);
    dxeFile = sources.fv + " (DXE image at " + Hex(loaded.volume->location.rawDataOffset) + ")";
    loaded.source = sources.fv;
  } else {
    dxe = bytes(ReadFile(sources.dxe, kDxeImageLimit));
    loaded.source = sources.dxe;
  }
  std::vector<uint8_t> vpd =
      sources.vpd.empty() ? std::vector<uint8_t>{} : bytes(ReadFile(sources.vpd, kVpdRegionLimit));
  try {
    loaded.database = imagekit::ReadImages(pei, dxe, vpd);
  } catch (const imagekit::ImageError &error) {
    std::string file = error.image == "pei" ? sources.pei : error.image == "dxe" ? dxeFile : sources.vpd;
    // The record's offset counts from the start of the file, the volume's for a DXE image in one.
    const bool inVolume = error.image == "dxe" && loaded.volume;
    // The message and the record count differently for an image in a volume. With the raw data at
    // 4096 and an error 16 bytes into the image, the message gives 16 next to the image's place,
    // and the record gives 4112.
    ErrorPlace place = inVolume ? ErrorPlace::AtOffset(sources.fv, loaded.volume->location.rawDataOffset + error.offset)
                                : ErrorPlace::AtOffset(file, error.offset);
    throw InputError(file + ": error: at offset " + Hex(error.offset) + ": " + error.what(), place);
  }
  // Where the images are the producer's own layout of what they hold, its layout describes them.
  try {
    imagekit::Images produced = imagekit::Produce(loaded.database);
    // The layout is accepted only if the bytes match exactly. Without --vpd there is nothing to
    // compare the produced region with, so it is left out of the test.
    loaded.layoutKnown = produced.pei == pei && produced.dxe == dxe && (sources.vpd.empty() || produced.vpd == vpd);
    if (loaded.layoutKnown) loaded.images = std::move(produced);
  } catch (const imagekit::ModelError &) {
    loaded.layoutKnown = false;
  }
  // Moved only now, because the comparison above needs the bytes. The images handed on hold the
  // input as read, so without --vpd the region stays empty even where the producer made one.
  loaded.images.pei = std::move(pei);
  loaded.images.dxe = std::move(dxe);
  loaded.images.vpd = std::move(vpd);
  loaded.vpdKnown = !sources.vpd.empty();
  // The reader takes an empty region for an unknown one: a VPD file given empty must not pass for
  // "no VPD file" when tokens read from it.
  if (loaded.vpdKnown && loaded.images.vpd.empty()) {
    for (const imagekit::Token &token : loaded.database.tokens) {
      if (token.storage == imagekit::Storage::Vpd)
        throw InputError(sources.vpd + ": error: the VPD region is empty, yet " + FullName(token) + " reads from it");
    }
  }
  // A recovered layout brings its own token numbers. Otherwise they are assigned here, because
  // FindToken indexes this vector by token.
  if (!loaded.layoutKnown) loaded.images.tokenNumber = TokenNumbers(loaded.database);
  return loaded;
}

// Call it after Resolve: until then DESC may hold a word that belongs to another argument. Options
// not given appear with an empty path.
std::vector<NamedFile> ImagesArguments::Inputs() const {
  return {{"DESC", sources_.description},
          {"--pei", sources_.pei},
          {"--dxe", sources_.dxe},
          {"--vpd", sources_.vpd},
          {"--fv", sources_.fv}};
}

imagekit::Guid FileGuid(const std::string &text) {
  const std::string guid = text.empty() ? PCDB_OWN_FILE_GUID_TEXT : text;
  std::optional<imagekit::Guid> parsed = imagekit::Guid::parse(guid);
  if (!parsed) throw UsageError("--file-guid " + text + ": not a GUID (xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx)");
  return *parsed;
}

// The location is only meaningful together with the bytes it was found in, so both are returned in
// one value. A failure to locate the file becomes an InputError at the same offset in the volume.
VolumeInput ReadVolume(const std::string &path, const imagekit::Guid &fileName) {
  VolumeInput input;
  input.path = path;
  std::string text = ReadFile(path, kVolumeLimit);
  input.bytes.assign(text.begin(), text.end());
  try {
    input.location = imagekit::LocateDriverFile(input.bytes, fileName);
  } catch (const imagekit::VolumeError &error) {
    throw InputError(path + ": error: at offset " + Hex(error.offset) + ": " + error.what(),
                     ErrorPlace::AtOffset(path, error.offset));
  }
  return input;
}

// Each repetition of an option is kept, in order. -W and -E fill separate vectors, so their order
// relative to each other is lost.
void RuleOptions::AddTo(CLI::App &command) {
  command
      .add_option("-W", warn,
                  "-W RULE: the rule warns; -W no-RULE: the warning is silent; -W error: every warning fails")
      ->type_name("RULE")
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
  command.add_option("-E", fail, "-E RULE: the rule fails (exit status 1)")
      ->type_name("RULE")
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
}

imagekit::RuleSettings RuleOptions::Settings() const {
  imagekit::RuleSettings settings;
  for (const std::string &setting : warn) {
    // Warn and Fail return the reason for a refusal, or an empty string on success. The error's
    // place names the bare rule, so for "no-foo" it is "foo".
    if (std::string refused = settings.Warn(setting); !refused.empty())
      throw UsageError("-W " + setting + ": " + refused,
                       ErrorPlace::OfRule(setting.substr(0, 3) == "no-" ? setting.substr(3) : setting));
  }
  // Applied after all -W settings, wherever the -E stood on the command line.
  for (const std::string &rule : fail) {
    if (std::string refused = settings.Fail(rule); !refused.empty())
      throw UsageError("-E " + rule + ": " + refused, ErrorPlace::OfRule(rule));
  }
  return settings;
}

// Numbers run from 1 without gaps through four groups: PEI tokens without an external number, PEI
// with one, then DXE in the same two steps. Within a group the database's order holds. Tokens
// listed as DXE plain, PEI external, PEI plain get 3, 2, 1. The result is parallel to
// database.tokens.
std::vector<uint32_t> TokenNumbers(const imagekit::Database &database) {
  std::vector<uint32_t> numbers(database.tokens.size(), 0);
  uint32_t next = 1;
  for (imagekit::Phase phase : {imagekit::Phase::Pei, imagekit::Phase::Dxe}) {
    for (bool external : {false, true}) {
      for (size_t i = 0; i < database.tokens.size(); ++i) {
        const imagekit::Token &token = database.tokens[i];
        if (token.phase == phase && token.externalNumber.has_value() == external) numbers[i] = next++;
      }
    }
  }
  return numbers;
}

// Tries the text as a token number, then as SPACE:NUMBER, then as a name, and returns the token's
// index. A form that fits but finds nothing throws instead of trying the next one, so a token
// whose name reads as a number cannot be found by name.
size_t FindToken(const LoadedDatabase &loaded, std::string_view text) {
  const std::vector<imagekit::Token> &tokens = loaded.database.tokens;
  const std::vector<uint32_t> &numbers = loaded.images.tokenNumber;
  std::string name(text);
  if (std::optional<uint64_t> number = ParseNumber(text, UINT32_MAX)) {
    for (size_t i = 0; i < tokens.size(); ++i) {
      if (numbers[i] == *number) return i;
    }
    throw UsageError("no token has the number " + name, ErrorPlace::OfToken(name));
  }
  if (size_t colon = text.rfind(':'); colon != std::string_view::npos) {
    std::string space(text.substr(0, colon));
    std::optional<uint64_t> external = ParseNumber(text.substr(colon + 1), UINT32_MAX);
    if (!external) throw UsageError("\"" + name + "\": the external number after ':' is not a 32-bit number");
    // The space may be written as a GUID or by name. Tokens hold only the name, so a GUID is
    // compared through the database's list of spaces, and a token whose space is not listed there
    // does not match.
    std::optional<imagekit::Guid> guid = imagekit::Guid::parse(space);
    auto inSpace = [&](const imagekit::Token &token) {
      if (!guid) return token.space == space;
      for (const imagekit::TokenSpace &s : loaded.database.spaces) {
        if (s.name == token.space) return s.guid == *guid;
      }
      return false;
    };
    // PEI is searched first, so a pair present in both phases gives the PEI token. A token without
    // an external number never equals the one asked for.
    for (imagekit::Phase phase : {imagekit::Phase::Pei, imagekit::Phase::Dxe}) {
      for (size_t i = 0; i < tokens.size(); ++i) {
        if (tokens[i].phase == phase && tokens[i].externalNumber == external && inSpace(tokens[i])) return i;
      }
    }
    throw UsageError("no token has the external number " + name, ErrorPlace::OfToken(name));
  }
  // All matches are collected, because a bare name may occur in several spaces; that is reported
  // as ambiguous rather than settled by order. A text with a dot is compared with full names only.
  std::vector<size_t> matches;
  size_t dot = text.rfind('.');
  for (size_t i = 0; i < tokens.size(); ++i) {
    bool match = dot == std::string_view::npos ? tokens[i].name == text : FullName(tokens[i]) == text;
    if (match) matches.push_back(i);
  }
  if (matches.size() == 1) return matches.front();
  if (matches.empty()) {
    // SPACE.NAME against the full names (and the spaces), NAME against the names alone.
    std::vector<std::string> candidates;
    for (const imagekit::Token &token : tokens)
      candidates.push_back(dot == std::string_view::npos ? token.name : FullName(token));
    std::string suggestion = imagekit::DidYouMean(text, candidates);
    // When no full name is close enough, the space alone may be misspelt. For "Plattform.Timeout",
    // if the closest space is "Platform", the proposal becomes "Platform.Timeout", with the name
    // part kept as typed. A space that does exist is left alone.
    if (suggestion.empty() && dot != std::string_view::npos) {
      std::vector<std::string> spaces;
      for (const imagekit::TokenSpace &space : loaded.database.spaces) spaces.push_back(space.name);
      std::string spaceName(text.substr(0, dot));
      if (std::find(spaces.begin(), spaces.end(), spaceName) == spaces.end()) {
        if (std::optional<std::string> closest = imagekit::ClosestMatch(spaceName, spaces))
          suggestion = imagekit::DidYouMean(text, {*closest + std::string(text.substr(dot))});
      }
    }
    throw UsageError("no token is named " + name + suggestion, ErrorPlace::OfToken(name));
  }
  std::string candidates;
  for (size_t i : matches) candidates += " " + FullName(tokens[i]);
  throw UsageError("several tokens are named " + name + ":" + candidates + "; name the space too");
}

// Returns nullopt only for "all", and only where allowAll permits it; bad text throws. A caller
// that passes false can therefore rely on a value.
std::optional<uint64_t> ParseSku(const std::string &text, bool allowAll) {
  if (allowAll && text == "all") return std::nullopt;
  std::optional<uint64_t> sku = ParseNumber(text, UINT64_MAX);
  if (!sku)
    throw UsageError("--sku " + (text.empty() ? std::string("''") : text) + ": a SKU id is a number" +
                     (allowAll ? " or \"all\"" : ""));
  return sku;
}

// Also requires the SKU to be one the platform lists. "all" passes without that test.
std::optional<uint64_t> ParseSku(const std::string &text, const imagekit::Database &database, bool allowAll) {
  std::optional<uint64_t> sku = ParseSku(text, allowAll);
  if (!sku) return sku;
  const std::vector<uint64_t> &ids = database.skuIds;
  if (std::find(ids.begin(), ids.end(), *sku) == ids.end()) {
    std::string listed;
    for (uint64_t id : ids) listed += (listed.empty() ? "" : ", ") + std::to_string(id);
    throw UsageError("--sku " + text + ": the platform lists no such SKU (its SKUs: " + listed + ")");
  }
  return sku;
}

// Returns an index into token.values. A token without per-SKU values ignores `sku` and uses its
// first value. Otherwise an exact match wins wherever it stands, and SKU 0 is the fallback: with
// values for SKUs 0 and 2, asking for 2 gives index 1 and asking for 3 gives index 0. With neither
// a match nor SKU 0 there is no value.
std::optional<size_t> SelectValue(const imagekit::Token &token, uint64_t sku) {
  if (!token.perSku) return token.values.empty() ? std::nullopt : std::optional<size_t>(0);
  std::optional<size_t> fallback;
  for (size_t k = 0; k < token.values.size(); ++k) {
    if (token.values[k].skuId == sku) return k;
    if (token.values[k].skuId == 0 && !fallback) fallback = k;
  }
  return fallback;
}

// FindToken compares typed text with exactly this form, so a change here changes which names the
// commands accept.
std::string FullName(const imagekit::Token &token) { return token.space + "." + token.name; }

}  // namespace pcdb::tool
