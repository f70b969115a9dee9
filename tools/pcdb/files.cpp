#include "files.h"

#include "common.h"

#include <hostfw/host_files.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>

#include <sys/stat.h>
#include <unistd.h>

namespace pcdb::tool {
namespace {

std::string_view Text(const std::vector<uint8_t> &bytes) {
  return std::string_view(reinterpret_cast<const char *>(bytes.data()), bytes.size());
}

// What makes two paths one file: the device and inode of the file, or for one not there yet,
// those of its folder and its name there.
struct FileIdentity {
  dev_t device;
  ino_t inode;
  std::string name;
  bool operator==(const FileIdentity &other) const = default;
};

std::optional<FileIdentity> Identity(const std::string &path) {
  struct stat status {};
  if (::stat(path.c_str(), &status) == 0) return FileIdentity{status.st_dev, status.st_ino, ""};
  // A dangling symlink is written through: its target is the file that would be written.
  std::filesystem::path target(path);
  std::error_code error;
  for (int hops = 0; hops < 40 && std::filesystem::is_symlink(target, error); ++hops) {
    std::filesystem::path link = std::filesystem::read_symlink(target, error);
    if (error) return std::nullopt;
    target = link.is_absolute() ? link : target.parent_path() / link;
  }
  std::filesystem::path folder = target.has_parent_path() ? target.parent_path() : ".";
  if (::stat(folder.c_str(), &status) != 0) return std::nullopt;
  return FileIdentity{status.st_dev, status.st_ino, target.filename().string()};
}

}  // namespace

std::string ReadFile(const std::string &path, const ReadLimit &limit) {
  std::string bytes;
  const hostfw::ReadResult read = path == "-" ? hostfw::readBoundedDescriptor(STDIN_FILENO, limit.bytes, bytes)
                                              : hostfw::readBoundedFile(path, limit.bytes, false, bytes);
  const std::string name = path == "-" ? "<stdin>" : path;
  if (read.outcome == hostfw::ReadOutcome::TooLarge)
    throw InputError(name + ": error: cannot read: more than " + std::to_string(limit.bytes) +
                     " bytes, the limit for " + limit.what);
  if (read.outcome != hostfw::ReadOutcome::Done) throw InputError(name + ": error: cannot read: " + read.reason);
  return bytes;
}

void WriteFile(const std::string &path, std::string_view bytes) {
  if (path == "-") {
    std::cout.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return;
  }
  WriteFilesTogether({{path, bytes}});
}

void WriteFilesTogether(const std::vector<std::pair<std::string, std::string_view>> &files) {
  std::vector<std::unique_ptr<hostfw::FileReplacement>> staged;
  for (const auto &[path, bytes] : files) {
    if (path == "-") {
      staged.emplace_back();
      continue;
    }
    staged.push_back(std::make_unique<hostfw::FileReplacement>(path, bytes));
    if (!staged.back()->failure().empty())
      throw InputError(path + ": error: cannot write: " + staged.back()->failure());
  }
  for (size_t i = 0; i < files.size(); ++i) {
    if (!staged[i]) {
      WriteFile("-", files[i].second);
      continue;
    }
    if (std::string failure = staged[i]->commit(); !failure.empty())
      throw InputError(files[i].first + ": error: cannot write: " + failure);
  }
}

std::vector<std::string> ImageFileNames(const std::string &directory) {
  std::vector<std::string> names;
  for (const char *name : {"pei.bin", "dxe.bin", "vpd.bin"})
    names.push_back((std::filesystem::path(directory) / name).string());
  return names;
}

std::vector<std::string> WriteImages(const std::string &directory, const imagekit::Images &images) {
  if (directory == "-") throw UsageError("-o -: the images are three files; name a directory for them (-o DIR)");
  std::error_code error;
  std::filesystem::create_directories(directory, error);
  if (error) throw InputError(directory + ": error: cannot create the directory: " + error.message());
  if (!std::filesystem::is_directory(directory, error))
    throw InputError(directory + ": error: cannot write the images: " + std::strerror(ENOTDIR));
  const std::vector<std::string> names = ImageFileNames(directory);
  std::vector<std::pair<std::string, std::string_view>> files = {{names[0], Text(images.pei)},
                                                                 {names[1], Text(images.dxe)}};
  if (!images.vpd.empty()) files.emplace_back(names[2], Text(images.vpd));
  WriteFilesTogether(files);
  // A vpd.bin of an earlier description would otherwise pass for this one's region.
  if (images.vpd.empty() && ::unlink(names[2].c_str()) != 0 && errno != ENOENT)
    throw InputError(names[2] + ": error: cannot remove the stale VPD region: " + std::strerror(errno));
  std::vector<std::string> written;
  for (const auto &file : files) written.push_back(file.first);
  return written;
}

void RefuseOverwritingInputs(const std::vector<NamedFile> &inputs, const std::vector<NamedFile> &outputs,
                             const std::string &hint) {
  auto named = [](const NamedFile &file) { return !file.path.empty() && file.path != "-"; };
  std::vector<std::pair<const NamedFile *, FileIdentity>> seen;  // the outputs so far
  for (const NamedFile &output : outputs) {
    if (!named(output)) continue;
    std::optional<FileIdentity> identity = Identity(output.path);
    if (!identity) continue;
    for (const NamedFile &input : inputs) {
      if (named(input) && Identity(input.path) == identity)
        throw UsageError(output.option + " " + output.path + " is one of the inputs (" + input.option + " " +
                         input.path + "): it would be overwritten; " + hint);
    }
    for (const auto &[other, otherIdentity] : seen) {
      if (otherIdentity == *identity)
        throw UsageError(output.option + " " + output.path + " and " + other->option + " " + other->path +
                         " are the same file: one output would overwrite the other");
    }
    seen.emplace_back(&output, *identity);
  }
}

std::string StandardOutputFailure() {
  errno = 0;
  std::cout.flush();
  const bool failed = !std::cout || std::fflush(stdout) != 0 || std::ferror(stdout);
  if (!failed) return "";
  // The write that failed may have been long before, its reason since lost: then none is given.
  const std::string message = "<stdout>: error: cannot write";
  return errno != 0 ? message + ": " + std::strerror(errno) : message;
}

}  // namespace pcdb::tool
