#include <hostfw/host_files.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace hostfw {
namespace {

std::string systemReason(int error) { return std::strerror(error); }

std::string notRegular(mode_t mode) {
  const char *kind = S_ISCHR(mode)    ? "a character device"
                     : S_ISBLK(mode)  ? "a block device"
                     : S_ISFIFO(mode) ? "a FIFO"
                     : S_ISSOCK(mode) ? "a socket"
                                      : "not a file";
  return std::string("not a regular file (") + kind + ")";
}

std::string tooLarge(size_t limit) { return "larger than " + std::to_string(limit) + " bytes"; }

// Reads until end of file, or until one byte past `limit` has come.
ReadResult readUpTo(int fd, size_t limit, std::string &bytes) {
  bytes.clear();
  char buffer[1 << 16];
  for (;;) {
    const size_t room = limit - bytes.size() + 1;  // one byte past the limit tells a larger input
    const ssize_t got = ::read(fd, buffer, room < sizeof buffer ? room : sizeof buffer);
    if (got == 0) return {};
    if (got < 0) {
      if (errno == EINTR) continue;
      return {ReadOutcome::Failed, systemReason(errno)};
    }
    bytes.append(buffer, size_t(got));
    if (bytes.size() > limit) {
      bytes.clear();
      return {ReadOutcome::TooLarge, tooLarge(limit)};
    }
  }
}

// The final target of `path` when it is a symlink (a chain of them followed), else `path`.
// False with errno set for a loop or an unreadable link.
bool followSymlinks(std::string &path) {
  for (int hops = 0; hops < 40; ++hops) {
    struct stat status {};
    if (::lstat(path.c_str(), &status) != 0 || !S_ISLNK(status.st_mode)) return true;
    std::vector<char> link(size_t(status.st_size > 0 ? status.st_size : 255) + 1);
    const ssize_t length = ::readlink(path.c_str(), link.data(), link.size());
    if (length < 0) return false;
    if (size_t(length) >= link.size()) {
      errno = ENAMETOOLONG;
      return false;
    }
    std::string target(link.data(), size_t(length));
    const size_t slash = path.rfind('/');
    if (!target.empty() && target[0] != '/' && slash != std::string::npos) target = path.substr(0, slash + 1) + target;
    path = target;
  }
  errno = ELOOP;
  return false;
}

// Signals held back while temporary files exist; nested holds share one.
int heldCount = 0;
sigset_t maskBefore;
struct sigaction fileSizeBefore;

void holdSignals() {
  if (heldCount++ > 0) return;
  sigset_t held;
  sigemptyset(&held);
  for (int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) sigaddset(&held, signal);
  ::sigprocmask(SIG_BLOCK, &held, &maskBefore);
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  ::sigaction(SIGXFSZ, &ignore, &fileSizeBefore);
}

void releaseSignals() {
  if (--heldCount > 0) return;
  ::sigaction(SIGXFSZ, &fileSizeBefore, nullptr);
  ::sigprocmask(SIG_SETMASK, &maskBefore, nullptr);
}

bool writeAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t wrote = ::write(fd, bytes.data(), bytes.size());
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote <= 0) {
      if (wrote == 0) errno = EIO;
      return false;
    }
    bytes.remove_prefix(size_t(wrote));
  }
  return true;
}

}  // namespace

ReadResult readBoundedDescriptor(int fd, size_t limit, std::string &bytes) {
  struct stat status {};
  if (::fstat(fd, &status) != 0) return {ReadOutcome::Failed, systemReason(errno)};
  if (S_ISDIR(status.st_mode)) return {ReadOutcome::Failed, systemReason(EISDIR)};
  // A regular file's size is known: a larger one (a sparse file of gigabytes) is refused unread.
  if (S_ISREG(status.st_mode) && uint64_t(status.st_size) > limit) return {ReadOutcome::TooLarge, tooLarge(limit)};
  return readUpTo(fd, limit, bytes);
}

ReadResult readBoundedFile(const std::string &path, size_t limit, bool regularOnly, std::string &bytes) {
  // O_NONBLOCK: opening a FIFO without a writer must not hang before it can be refused.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | (regularOnly ? O_NONBLOCK : 0));
  if (fd < 0) return {errno == ENOENT ? ReadOutcome::Missing : ReadOutcome::Failed, systemReason(errno)};
  struct stat status {};
  ReadResult result;
  if (::fstat(fd, &status) != 0)
    result = {ReadOutcome::Failed, systemReason(errno)};
  else if (regularOnly && !S_ISREG(status.st_mode) && !S_ISDIR(status.st_mode))
    result = {ReadOutcome::NotRegular, notRegular(status.st_mode)};
  else
    result = readBoundedDescriptor(fd, limit, bytes);
  ::close(fd);
  return result;
}

FileReplacement::FileReplacement(const std::string &path, std::string_view bytes) : target_(path) {
  holdSignals();
  if (!followSymlinks(target_)) {
    failure_ = systemReason(errno);
    return;
  }
  struct stat existing {};
  const bool exists = ::stat(target_.c_str(), &existing) == 0;
  if (exists && S_ISDIR(existing.st_mode)) {
    failure_ = systemReason(EISDIR);
    return;
  }
  if (exists && !S_ISREG(existing.st_mode)) {
    failure_ = notRegular(existing.st_mode);
    return;
  }
  const size_t slash = target_.rfind('/');
  std::string name = slash == std::string::npos ? target_ : target_.substr(slash + 1);
  std::string pattern =
      (slash == std::string::npos ? std::string() : target_.substr(0, slash + 1)) + "." + name + ".XXXXXX";
  const int fd = ::mkstemp(pattern.data());
  if (fd < 0) {
    failure_ = systemReason(errno);
    return;
  }
  temporary_ = pattern;
  mode_t mode;
  if (exists) {
    mode = existing.st_mode & 07777;
    // Root may give the file back to its owner; anyone else cannot, and the file becomes theirs.
    if ((existing.st_uid != ::geteuid() || existing.st_gid != ::getegid()) &&
        ::fchown(fd, existing.st_uid, existing.st_gid) != 0) {
      errno = 0;
    }
  } else {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    mode = 0666 & ~mask;
  }
  bool written = ::fchmod(fd, mode) == 0 && writeAll(fd, bytes) && ::fsync(fd) == 0;
  int reason = errno;
  if (::close(fd) != 0 && written) {
    written = false;
    reason = errno;
  }
  if (!written) {
    failure_ = systemReason(reason);
    discard();
  }
}

FileReplacement::~FileReplacement() {
  discard();
  releaseSignals();
}

std::string FileReplacement::commit() {
  if (!failure_.empty()) return failure_;
  if (::rename(temporary_.c_str(), target_.c_str()) != 0) {
    failure_ = systemReason(errno);
    discard();
    return failure_;
  }
  temporary_.clear();
  return "";
}

void FileReplacement::discard() {
  if (!temporary_.empty()) ::unlink(temporary_.c_str());
  temporary_.clear();
}

}  // namespace hostfw
