// The files that pcdb reads and writes: every read bounded by what the input can be, every write
// atomic, no output that replaces an input, and standard output checked at the end.
#pragma once

#include <hostfw/platform.h>
#include <imagekit/producer.h>

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace pcdb::tool {

// The most bytes an input may have, and what it is (named when a larger one is refused).
struct ReadLimit {
  size_t bytes;
  const char *what;
};

inline constexpr ReadLimit kDescriptionLimit{size_t(64) << 20, "a description (64 MiB)"};
inline constexpr ReadLimit kScriptLimit{size_t(64) << 20, "a boot script (64 MiB)"};
inline constexpr ReadLimit kEditScriptLimit{size_t(64) << 20, "an edit script (64 MiB)"};
inline constexpr ReadLimit kPeiImageLimit{imagekit::kLargestPeiImage, "a PEI image (what a GUID HOB holds)"};
// ImageLength is 32 bits, but a DXE image travels in a firmware volume: the volume's bound holds.
inline constexpr ReadLimit kDxeImageLimit{size_t(256) << 20, "a DXE image (256 MiB)"};
inline constexpr ReadLimit kVpdRegionLimit{hostfw::kVpdWindowSize, "a VPD region (the VPD window's size)"};
inline constexpr ReadLimit kVolumeLimit{size_t(256) << 20, "a firmware volume or flash image (256 MiB)"};
inline constexpr ReadLimit kDriverImageLimit{size_t(256) << 20, "a driver image (256 MiB)"};
// pcdb check reports a PEI image or VPD region past its bound as a finding of its own rules
// (pei-image-too-large, vpd-region-too-large), so it reads them within the volume's bound.
inline constexpr ReadLimit kCheckedImageLimit{size_t(256) << 20, "an image that pcdb check reads (256 MiB)"};

// A whole file; "-" is standard input. FIFOs and character devices are read as streams within
// the same bound. Throws InputError: "FILE: error: cannot read: REASON", or for a larger input
// "FILE: error: cannot read: more than N bytes, the limit for WHAT".
std::string ReadFile(const std::string &path, const ReadLimit &limit);

// Writes the whole file; "-" is standard output (checked at the end, see
// StandardOutputFailure). Otherwise the file is replaced atomically (see
// hostfw::FileReplacement: through symlinks, keeping the mode, refusing what is not a regular
// file). Throws InputError "FILE: error: cannot write: REASON".
void WriteFile(const std::string &path, std::string_view bytes);

// Writes every file beside its old self first and only then renames each over it, so that a
// failure while writing leaves the old set whole; "-" is standard output. Throws InputError.
void WriteFilesTogether(const std::vector<std::pair<std::string, std::string_view>> &files);

// The names of the images that WriteImages writes (or, for vpd.bin, removes) in `directory`.
std::vector<std::string> ImageFileNames(const std::string &directory);

// Writes pei.bin, dxe.bin and, when there is a VPD region, vpd.bin into `directory` (created
// when missing), all or none; a vpd.bin left from an earlier compile is removed when there is no
// region. "-" is refused (UsageError). Returns the paths written.
std::vector<std::string> WriteImages(const std::string &directory, const imagekit::Images &images);

// A file named on the command line, with the option or argument that named it ("-o", "--pei").
struct NamedFile {
  std::string option;
  std::string path;
};

// Throws UsageError when an output is the same file as an input, or two outputs are one file:
// the same device and inode, through symlinks and however spelt; an output not there yet is
// compared by its folder's identity and its name. "-" and empty paths are left out. `hint` ends
// the message ("; name another file").
void RefuseOverwritingInputs(const std::vector<NamedFile> &inputs, const std::vector<NamedFile> &outputs,
                             const std::string &hint = "name another file");

// After a subcommand: flushes standard output. Empty when everything written reached it,
// otherwise "<stdout>: error: cannot write", with ": REASON" when the last flush tells it.
std::string StandardOutputFailure();

}  // namespace pcdb::tool
