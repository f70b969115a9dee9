// Files on the host, for the variable store's backing file and for the tools built on hostfw:
// whole reads within a bound, and replacements that lose nothing the path named.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace hostfw {

enum class ReadOutcome {
  Done,
  Missing,     // the path names nothing (a dangling symlink included)
  TooLarge,    // more than the limit: refused unread when the size is known, else after limit + 1 bytes
  NotRegular,  // a FIFO, device or socket where a regular file is required
  Failed,      // the system's reason in `reason`
};

struct ReadResult {
  ReadOutcome outcome = ReadOutcome::Done;
  std::string reason;  // for every outcome but Done: "No such file or directory", "not a regular file (a FIFO)", ...
};

// Reads the whole file that `path` names (through symlinks) into `bytes`, at most `limit` bytes.
// A FIFO or character device is read as a stream within the same bound unless `regularOnly`; a
// directory is refused as the system refuses it (EISDIR).
ReadResult readBoundedFile(const std::string &path, size_t limit, bool regularOnly, std::string &bytes);
// The same for an open descriptor (standard input), which is left open.
ReadResult readBoundedDescriptor(int fd, size_t limit, std::string &bytes);

// A file's new content, written and flushed (fsync) to a temporary file in the folder of the file
// that `path` names, then renamed over it by commit(). The path may be a symlink: its final
// target is replaced and the symlink stays, as editors do, because a symlinked image in a build
// tree must stay a link. An existing target keeps its mode (and, where allowed, its owner); a new
// one gets what a plain create gives (0666 less the umask). A target that exists and is not a
// regular file (a device, a FIFO, a directory) is refused: replacing /dev/null or a FIFO would
// lose what the path named.
//
// From construction until the last FileReplacement alive is gone, SIGINT, SIGTERM, SIGHUP and
// SIGQUIT are held back and SIGXFSZ is ignored (a write past the file-size limit fails with
// EFBIG): a signal can then not end the process while a temporary file exists. A held signal is
// delivered once the temporaries are renamed or removed. Single-threaded use only.
class FileReplacement {
 public:
  FileReplacement(const std::string &path, std::string_view bytes);
  ~FileReplacement();
  FileReplacement(const FileReplacement &) = delete;
  FileReplacement &operator=(const FileReplacement &) = delete;

  // "" once staged; otherwise why not ("Read-only file system", "not a regular file (a FIFO)").
  const std::string &failure() const { return failure_; }
  // Renames the staged file over the target; "" when done, otherwise why not (the temporary is
  // then removed and the old file left whole).
  std::string commit();

 private:
  void discard();
  std::string target_;
  std::string temporary_;
  std::string failure_;
};

}  // namespace hostfw
