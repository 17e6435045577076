// File-system helpers that report failures as `Error`s with the OS code kept.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "util/error.h"

namespace jev::util {

// The whole content of the file at `path` ("open <path>: <reason>" on failure).
Result<std::string> readFile(const std::string& path);

// True when `path` exists and is not a directory (links are followed).
bool fileExists(const std::string& path);

// True when `path` exists and is a directory (links are followed).
bool dirExists(const std::string& path);

// Creates `path` and every missing parent with `mode` (before the umask);
// an existing directory is fine. Fails as "mkdir <path>: <reason>".
Status mkdirAll(const std::string& path, unsigned mode);

// Removes `path` and everything below it, without following links. A missing
// path is fine. Goes on past failures and reports the first, as
// "unlinkat <path>: <reason>" (or "open"/"lstat" for what it could not read).
Status removeAll(const std::string& path);

// Writes `data` to `path` (created with `mode` or truncated) and flushes it to
// stable storage before closing. Fails as "open/write/sync/close <path>: ...".
Status writeFileSynced(const std::string& path, std::string_view data, unsigned mode);

// Renames `from` over `to`, then flushes the directory of `to` so that the
// rename survives a crash. Fails as "rename <from> <to>: <reason>".
Status renameSynced(const std::string& from, const std::string& to);

// An advisory lock on a lock file, held until destruction: exclusive for
// writers, shared for readers. Processes that ask for a conflicting lock wait.
class FileLock {
 public:
  // Opens (creating it with mode 0644 if needed) and locks `path`, waiting
  // as long as another process holds it.
  static Result<FileLock> acquire(const std::string& path);
  // A shared lock through a read-only descriptor. When the lock file is
  // missing and cannot be created, or cannot be opened, for want of write
  // access (a read-only data root, a lock file left by another user), there
  // is nothing to lock against and the result holds no lock.
  static Result<std::optional<FileLock>> acquireShared(const std::string& path);
  FileLock(FileLock&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  FileLock& operator=(FileLock&&) = delete;
  FileLock(const FileLock&) = delete;
  ~FileLock();

 private:
  explicit FileLock(int fd) : fd_(fd) {}
  int fd_;
};

// What a walk callback wants next.
enum class WalkAction { Continue, SkipDir, Stop };

// One entry of a walk: its path (the root as given, joined with the names
// below it), whether it is a directory, and the error met at it, if any.
struct WalkEntry {
  const std::string& path;
  bool isDir;
  const Error* error;
};
using WalkFn = std::function<WalkAction(const WalkEntry&)>;

// Walks the tree at `root` depth first, each directory's entries in byte
// order of their names and right after the directory itself. Links are not
// followed. An entry that cannot be examined, or a directory that cannot be
// listed, is reported to `fn` with its error ("lstat <root>: ..." for the
// root, "open <dir>: ..." for a listing).
void walkDir(const std::string& root, const WalkFn& fn);

}  // namespace jev::util
