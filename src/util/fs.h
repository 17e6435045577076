// File-system helpers that report failures as `Error`s with the OS code kept.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "util/error.h"

namespace jev::util {

// A file descriptor that is closed exactly once: when the owner is destroyed,
// reset, or asks for `close()` to see its error. Moves, never copies.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    reset(std::exchange(other.fd_, -1));
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd() { reset(); }

  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  // Gives up ownership without closing.
  int release() { return std::exchange(fd_, -1); }
  // Closes the current descriptor (if any) and owns `fd` instead.
  void reset(int fd = -1);
  // Closes now; "close <name>: <reason>" when the OS reports an error.
  Status close(const std::string& name);

 private:
  int fd_ = -1;
};

// Writes all of `data` to `fd`, going on after short writes and EINTR.
// Fails as "write <name>: <reason>".
Status writeAll(int fd, std::string_view data, const std::string& name);

// A file that replaces `target` whole or not at all. Data goes to a new
// temporary file with a unique name beside the target; `commit()` flushes it
// to stable storage, renames it over the target and flushes the directory.
// Destroyed before a successful `commit()`, the temporary file is removed.
// The writer holds an exclusive advisory lock (flock) on its temporary file
// until then, and `open` first removes the temporary files that killed
// writers of the same target left (`removeStaleTemporaryFiles`); other
// names are left alone, as the folder may be the user's.
// A file made `Durability::CacheOnly` skips both flushes: for data that is
// checked on every use (a download cache), where a file torn by a crash is
// simply fetched again.
//
//   AtomicFile file(target);
//   if (auto st = file.stage(text, 0644); !st) ...  // names file.tempPath()
//   if (auto st = file.commit(); !st) ...
class AtomicFile {
 public:
  enum class Durability { Synced, CacheOnly };
  explicit AtomicFile(std::string target, Durability durability = Durability::Synced)
      : target_(std::move(target)), durability_(durability) {}
  AtomicFile(const AtomicFile&) = delete;
  AtomicFile& operator=(const AtomicFile&) = delete;
  ~AtomicFile();

  const std::string& target() const { return target_; }
  // "<target>.tmp-XXXXXX" once `open` has picked it (for messages).
  const std::string& tempPath() const { return tempPath_; }
  // Creates the temporary file with `mode` (before the umask), never over an
  // existing file: "open <temporary>: <reason>".
  Status open(unsigned mode);
  // Appends `data`: "write <temporary>: <reason>".
  Status write(std::string_view data);
  // Flushes and closes the temporary file: "sync <temporary>: ..." or
  // "close <temporary>: ...". `commit()` calls it when it was not called.
  Status flush();
  // `open`, `write` of all of `data`, then `flush`: the first failure.
  Status stage(std::string_view data, unsigned mode);
  // Renames the temporary file over the target and flushes the directory:
  // "rename <temporary> <target>: <reason>". The temporary file is removed
  // when the rename fails.
  Status commit();

 private:
  std::string target_;
  Durability durability_;
  std::string tempPath_;
  UniqueFd fd_;
  UniqueFd lock_;  // the same open file, kept (and so locked) until the end
  bool flushed_ = false;
  bool done_ = false;  // renamed into place, or removed
};

// How long a temporary file must be left alone before it counts as stale.
inline constexpr std::chrono::seconds kStaleTemporaryAge{3600};

// Whether `name` has the form of an AtomicFile's temporary file:
// "<target>.tmp-" and six letters or digits.
bool isTemporaryName(std::string_view name);

// The temporary files in `dir` (full paths, in name order) that a killed
// writer left: regular files named as above, unchanged for at least `age`,
// and locked by no process. Anything that cannot be examined is left out.
std::vector<std::string> staleTemporaryFiles(const std::string& dir, std::chrono::seconds age = kStaleTemporaryAge);

// Removes what `staleTemporaryFiles` finds (only those of the file named
// `target` in `dir`, when given), each while holding its lock. Best effort:
// a file that cannot be removed stays.
void removeStaleTemporaryFiles(const std::string& dir, std::chrono::seconds age = kStaleTemporaryAge,
                               std::string_view target = {});

// The whole content of the regular file at `path`, opened without blocking
// ("open <path>: <reason>"; "read <path>: is a directory"; "read <path>: not
// a regular file" for a FIFO, device or socket).
Result<std::string> readFile(const std::string& path);

// Whether something (of any kind, links followed) is at `path`: false only
// when the OS says it does not exist; an error when it cannot tell
// ("stat <path>: <reason>").
Result<bool> exists(const std::string& path);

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

// Creates `path` holding `data`, whole or not at all, and never over an
// existing file (then "link <temporary> <path>: file exists"): the data goes
// to a temporary file first, which is then linked to the name.
Status createFileExclusive(const std::string& path, std::string_view data, unsigned mode);

// Flushes directory `dir` so that a rename or a new entry in it survives a
// crash. Best effort: some file systems refuse it.
void syncDir(const std::string& dir);

// Renames `from` to `to` (replacing a file there) and flushes the directory
// of each, so that the move survives a crash. "rename <from> <to>: <reason>".
Status renameSynced(const std::string& from, const std::string& to);

// One entry of a directory listing: its name, and whether it is a directory
// (links are not followed).
struct DirEntry {
  std::string name;
  bool isDir;
};

// The entries of `dir` except "." and "..", sorted by the bytes of their
// names. Fails as "open <dir>: <reason>".
Result<std::vector<DirEntry>> readDirSorted(const std::string& dir);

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

 private:
  explicit FileLock(UniqueFd fd) : fd_(std::move(fd)) {}
  UniqueFd fd_;  // closing it releases the lock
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

// The total size of everything below `dir` that is not a directory, each
// entry as the file system reports it without following links (a link counts
// with its own size). Entries that cannot be examined are skipped; a missing
// directory gives 0.
int64_t dirSize(const std::string& dir);

// The target text stored in the symbolic link at `path`, whole however long
// it is. Fails as "readlink <path>: <system error>" with errno as the cause
// (`isNotExist` holds for a missing path; EINVAL when it is not a link).
Result<std::string> readLink(const std::string& path);

// The file that a write to `path` reaches: `path` with its links followed
// (at most 40 of them), each relative target taken from the link's folder.
std::string followLinks(const std::string& path);

// Reads `in` (named `name` in errors) from its current offset to its end,
// handing each piece to `sink`; stops at the first failure of either.
Status readEach(int in, const std::string& name, const std::function<Status(std::string_view)>& sink);

// Which step of `appendSynced` failed, and why.
struct AppendFailure {
  const char* step;  // "open", "write" or "sync"
  Error cause;
};

// Appends to the file at `path` what `writeTail` writes to the AtomicFile it
// is handed, whole or not at all: the file's content and the new bytes go to
// a temporary file beside it that replaces it once flushed, so a crash, a
// full disk or a failed write leaves the old file as it was. Links are
// followed (the linked file grows, the link stays); a missing file is made
// first (0644 before the umask), and the file keeps its permission bits.
// "open": the file cannot be made, opened for reading and writing ("open
// <file>: <reason>"), or is no regular file; "write": a write, or the final
// rename; "sync": the flush.
std::optional<AppendFailure> appendSynced(const std::string& path, const std::function<Status(AtomicFile&)>& writeTail);

}  // namespace jev::util
