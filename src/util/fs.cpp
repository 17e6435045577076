/*
 * Wraps POSIX file calls so that each failure comes back as an Error carrying the call's name, the
 * path and errno. AtomicFile is the core: `open` creates an exclusive temporary file beside the
 * target, `write` and `flush` fill and close it, and `commit` renames it over the target; `stage`,
 * `createFileExclusive` and `appendSynced` are built from that sequence. Each temporary file keeps
 * an flock through a duplicated descriptor until `commit`, which is how `forEachStale` tells a
 * live writer's file from an abandoned one it may delete. `walkDir` and `dirSize` build on
 * `readDirSorted`'s byte-ordered listing.
 */
#include "util/fs.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <ctime>
#include <limits>
#include <optional>
#include <vector>

#include "util/bounded_read.h"
#include "util/path.h"

namespace jev::util {

void UniqueFd::reset(int fd) {
  // The old descriptor is closed before the new one is stored, so a UniqueFd never owns two at
  // once.
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
}

Status UniqueFd::close(const std::string& name) {
  // Released before `::close`, so the destructor cannot close the number a second time, whatever
  // `::close` reports.
  int fd = release();
  if (fd >= 0 && ::close(fd) != 0) return fail(Error::fromErrno("close", name, errno));
  return {};
}

Status writeAll(int fd, std::string_view data, const std::string& name) {
  while (!data.empty()) {
    // `::write` may take fewer bytes than asked (a pipe, a signal, a full disk); only the accepted
    // prefix is dropped and the loop offers the rest again.
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(Error::fromErrno("write", name, errno));
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

namespace {

// Six characters for a temporary name, from the kernel's random source.
std::string randomSuffix() {
  static constexpr char kAlphabet[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  unsigned char bytes[6];
  if (::getrandom(bytes, sizeof bytes, 0) != static_cast<ssize_t>(sizeof bytes)) {
    // Unlikely; uniqueness still holds through O_EXCL and the retries.
    static std::atomic<unsigned> counter{0};
    unsigned seed = static_cast<unsigned>(::getpid()) * 2654435761u + counter.fetch_add(1) * 40503u;
    for (unsigned char& b : bytes) b = static_cast<unsigned char>(seed >>= 3);
  }
  std::string out;
  // `sizeof kAlphabet - 1` is 62 because the literal's closing NUL is left out; a byte of 200
  // gives 200 % 62 = 14, the letter 'o'.
  for (unsigned char b : bytes) out += kAlphabet[b % (sizeof kAlphabet - 1)];
  return out;
}

}  // namespace

Status AtomicFile::open(unsigned mode) {
  // Only this target's leftovers: the folder may be the user's home, where a
  // file of theirs may look like another target's temporary file.
  removeStaleTemporaryFiles(path::Dir(target_), kStaleTemporaryAge, path::Base(target_));
  // Attempts run from 0 to 100, so at most 101 names are tried, and only while each one fails with
  // EEXIST.
  for (int attempt = 0;; ++attempt) {
    tempPath_ = target_ + ".tmp-" + randomSuffix();
    // O_EXCL makes the create fail rather than open a file another writer already made under the
    // same random name.
    fd_.reset(::open(tempPath_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, static_cast<mode_t>(mode)));
    if (fd_) {
      // Tells a sweeper that this file is alive. Nobody else can hold the
      // lock of a file just made; a file system without locks only loses
      // the protection after an hour (kStaleTemporaryAge).
      (void)::flock(fd_.get(), LOCK_EX | LOCK_NB);
      // flock belongs to the open file description, which the duplicate shares, so the lock stays
      // held after `flush` closes `fd_`, until `lock_` is reset in `commit` or destroyed.
      lock_.reset(::fcntl(fd_.get(), F_DUPFD_CLOEXEC, 0));
      return {};
    }
    if (errno != EEXIST || attempt == 100) {
      Error err = Error::fromErrno("open", tempPath_, errno);
      // `tempPath_` may name a file that already existed and belongs to someone else; marking done
      // keeps the destructor from unlinking it.
      done_ = true;  // nothing was created
      return fail(err);
    }
  }
}

AtomicFile::~AtomicFile() {
  if (!done_ && !tempPath_.empty()) {
    // The write descriptor is closed first; `lock_` is still open here and is only closed later by
    // the member destructors.
    fd_.reset();
    ::unlink(tempPath_.c_str());
  }
}

Status AtomicFile::write(std::string_view data) { return writeAll(fd_.get(), data, tempPath_); }

Status AtomicFile::flush() {
  // The guard lets `commit` call `flush` after `stage` already did, without syncing again or
  // closing a descriptor that is no longer held.
  if (flushed_) return {};
  if (durability_ == Durability::Synced && ::fsync(fd_.get()) != 0) {
    return fail(Error::fromErrno("sync", tempPath_, errno));
  }
  // Closing goes through `UniqueFd::close` so that a close error, which can be a deferred write
  // error, still fails the flush.
  if (auto st = fd_.close(tempPath_); !st) return st;
  flushed_ = true;
  return {};
}

Status AtomicFile::stage(std::string_view data, unsigned mode) {
  if (auto st = open(mode); !st) return st;
  if (auto st = write(data); !st) return st;
  return flush();
}

Status AtomicFile::commit() {
  if (auto st = flush(); !st) return st;
  // Within one directory `rename` swaps the name in one step, so a reader sees either the whole
  // old file or the whole new one.
  if (::rename(tempPath_.c_str(), target_.c_str()) != 0) {
    Error err = Error::fromErrno("rename", tempPath_ + " " + target_, errno);
    ::unlink(tempPath_.c_str());
    done_ = true;
    return fail(err);
  }
  done_ = true;
  // The lock is dropped only after the rename, once the temporary name no longer exists for a
  // sweeper to find.
  lock_.reset();
  // CacheOnly skips this directory flush as well as the file's fsync.
  if (durability_ == Durability::Synced) syncDir(path::Dir(target_));
  return {};
}

bool isTemporaryName(std::string_view name) {
  size_t mark = name.rfind(".tmp-");
  // A valid name is "<target>.tmp-" plus exactly six characters, hence mark + 5 + 6;
  // "state.tmp-aB3xY9" gives mark 5 and size 16. A mark of 0 means there is no target part.
  if (mark == std::string_view::npos || mark == 0 || name.size() != mark + 11) return false;
  return std::all_of(name.begin() + static_cast<ptrdiff_t>(mark) + 5, name.end(),
                     [](char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; });
}

namespace {

// `name` in `dirfd`, opened and locked, when it is a stale temporary file;
// nothing otherwise. Opening never blocks (a FIFO) nor follows a link.
UniqueFd lockIfStale(int dirfd, const std::string& name, std::chrono::seconds age) {
  if (!isTemporaryName(name)) return {};
  // O_NONBLOCK keeps a FIFO from hanging the open, and O_NOFOLLOW refuses a link, before any type
  // check can run.
  UniqueFd fd(::openat(dirfd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  struct stat st {};
  if (!fd || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return {};
  // A file changed more recently than `age` is kept: with the default of 3600 seconds, one written
  // 30 minutes ago is skipped.
  if (st.st_mtime > std::time(nullptr) - age.count()) return {};
  // Taken only when no live writer holds it.
  if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) return {};
  return fd;
}

// Calls `fn(dirfd, name)` for each stale temporary file of `dir`, locked.
void forEachStale(const std::string& dir, std::chrono::seconds age, std::string_view target,
                  const std::function<void(int, const std::string&)>& fn) {
  auto entries = readDirSorted(dir);
  if (!entries) return;
  UniqueFd dirfd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dirfd) return;
  for (const DirEntry& e : *entries) {
    if (e.isDir) continue;
    // The part before the last ".tmp-" must equal the target's base name; a name without ".tmp-"
    // keeps its whole name here and usually fails the comparison.
    if (!target.empty() && e.name.substr(0, e.name.rfind(".tmp-")) != target) continue;
    // `locked` lives through the `fn` call and closes right after it, so the file stays locked
    // while it is listed or unlinked.
    if (UniqueFd locked = lockIfStale(dirfd.get(), e.name, age)) fn(dirfd.get(), e.name);
  }
}

}  // namespace

std::vector<std::string> staleTemporaryFiles(const std::string& dir, std::chrono::seconds age) {
  std::vector<std::string> found;
  // Passes an empty target, so temporary files of every target in `dir` are reported.
  forEachStale(dir, age, {}, [&](int, const std::string& name) { found.push_back(path::Join({dir, name})); });
  return found;
}

void removeStaleTemporaryFiles(const std::string& dir, std::chrono::seconds age, std::string_view target) {
  // Unlinking by name under the directory descriptor removes the entry that `lockIfStale` opened
  // and examined in that directory.
  forEachStale(dir, age, target, [](int dirfd, const std::string& name) { ::unlinkat(dirfd, name.c_str(), 0); });
}

Status createFileExclusive(const std::string& path, std::string_view data, unsigned mode) {
  AtomicFile staged(path);
  if (auto st = staged.stage(data, mode); !st) return st;
  // A link fails when the name is taken, where a rename would replace it.
  int rc = ::link(staged.tempPath().c_str(), path.c_str());
  // Saved before `unlink`, which may overwrite errno.
  int err = errno;
  ::unlink(staged.tempPath().c_str());
  if (rc != 0) return fail(Error::fromErrno("link", staged.tempPath() + " " + path, err));
  syncDir(path::Dir(path));
  return {};
}

void syncDir(const std::string& dir) {
  UniqueFd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd) ::fsync(fd.get());
}

Status renameSynced(const std::string& from, const std::string& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) return fail(Error::fromErrno("rename", from + " " + to, errno));
  syncDir(path::Dir(to));
  if (path::Dir(from) != path::Dir(to)) syncDir(path::Dir(from));
  return {};
}

Result<std::string> readFile(const std::string& path) {
  // Delegates with a limit at the top of the size_t range.
  return readFileAtMost(path, std::numeric_limits<size_t>::max() - 1);
}

Result<bool> exists(const std::string& path) {
  struct stat st {};
  // `stat` follows links, so a link whose target is gone gives ENOENT and so false.
  if (::stat(path.c_str(), &st) == 0) return true;
  if (errno == ENOENT) return false;
  return fail(Error::fromErrno("stat", path, errno));
}

bool fileExists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

bool dirExists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

Status mkdirAll(const std::string& path, unsigned mode) {
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return {};
    // An existing non-directory in the path is reported with ENOTDIR.
    return fail(Error::fromErrno("mkdir", path, ENOTDIR));
  }
  std::string parent = path::Dir(path);
  // Recurses toward the root and creates from the outermost missing folder inward: for "a/b/c" it
  // makes "a", then "a/b", then "a/b/c". Recursion stops at ".", "/", or where Dir leaves the path
  // unchanged.
  if (parent != path && parent != "." && parent != "/") {
    if (auto st2 = mkdirAll(parent, mode); !st2) return st2;
  }
  if (::mkdir(path.c_str(), static_cast<mode_t>(mode)) != 0) {
    int err = errno;
    // Someone else may have made it meanwhile.
    if (err == EEXIST && dirExists(path)) return {};
    return fail(Error::fromErrno("mkdir", path, err));
  }
  return {};
}

namespace {

// Removes what is below the open directory `dirfd` (named `dirPath`),
// recording the first failure in `first`.
void removeContents(int dirfd, const std::string& dirPath, std::optional<Error>& first) {
  // On success the DIR takes over `dirfd`, and `closedir` closes it; only on failure must it be
  // closed by hand.
  DIR* d = ::fdopendir(dirfd);
  if (d == nullptr) {
    if (!first) first = Error::fromErrno("open", dirPath, errno);
    ::close(dirfd);
    return;
  }
  // Names are collected before anything is removed, so the listing is not read while it changes.
  std::vector<std::string> names;
  while (struct dirent* ent = ::readdir(d)) {
    std::string_view name = ent->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
  }
  for (const std::string& name : names) {
    std::string child = path::Join({dirPath, name});
    if (::unlinkat(::dirfd(d), name.c_str(), 0) == 0) continue;
    int unlinkErr = errno;
    // Unlinking a directory without AT_REMOVEDIR fails with EISDIR or EPERM, depending on the
    // system; any other failure is final, and ENOENT, an entry that is already gone, counts as no
    // failure.
    if (unlinkErr != EISDIR && unlinkErr != EPERM) {
      if (unlinkErr != ENOENT && !first) first = Error::fromErrno("unlinkat", child, unlinkErr);
      continue;
    }
    // O_NOFOLLOW keeps a link to a directory from being entered; such a link, like any other
    // non-directory, fails here and its unlink error is kept.
    int sub = ::openat(::dirfd(d), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (sub < 0) {
      // Not a directory after all: the unlink failure stands.
      if (!first) first = Error::fromErrno("unlinkat", child, unlinkErr);
      continue;
    }
    // The nested call takes over `sub` and closes it through its own DIR.
    removeContents(sub, child, first);
    if (::unlinkat(::dirfd(d), name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT && !first) {
      first = Error::fromErrno("unlinkat", child, errno);
    }
  }
  ::closedir(d);
}

}  // namespace

Status removeAll(const std::string& p) {
  struct stat st {};
  // `lstat` keeps a link at `p` from being followed: the link itself is removed, not what it
  // points to.
  if (::lstat(p.c_str(), &st) != 0) {
    if (errno == ENOENT) return {};
    return fail(Error::fromErrno("lstat", p, errno));
  }
  if (!S_ISDIR(st.st_mode)) {
    if (::unlink(p.c_str()) != 0 && errno != ENOENT) return fail(Error::fromErrno("unlinkat", p, errno));
    return {};
  }
  std::optional<Error> first;
  int fd = ::open(p.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    first = Error::fromErrno("open", p, errno);
  } else {
    removeContents(fd, p, first);
  }
  // The directory is removed even after earlier failures; its own error is reported as "unlinkat"
  // to match the header's format.
  if (::rmdir(p.c_str()) != 0 && errno != ENOENT && !first) first = Error::fromErrno("unlinkat", p, errno);
  if (first) return fail(*first);
  return {};
}

Status writeFileSynced(const std::string& p, std::string_view data, unsigned mode) {
  // The file is truncated and rewritten in place, so a crash part way can leave it short;
  // `AtomicFile` is the path that avoids that.
  UniqueFd fd(::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, static_cast<mode_t>(mode)));
  if (!fd) return fail(Error::fromErrno("open", p, errno));
  if (auto st = writeAll(fd.get(), data, p); !st) return st;
  if (::fsync(fd.get()) != 0) return fail(Error::fromErrno("sync", p, errno));
  return fd.close(p);
}

namespace {

// Waits for `how` (LOCK_EX or LOCK_SH) on `fd`.
Status lockFd(const UniqueFd& fd, int how, const std::string& p) {
  // Blocks until the lock is granted; a signal interrupts the wait with EINTR, and the loop waits
  // again.
  while (::flock(fd.get(), how) != 0) {
    if (errno != EINTR) return fail(Error::fromErrno("flock", p, errno));
  }
  return {};
}

// Failures that mean "this file system, or this file, is not ours to write".
bool notWritable(int err) { return err == EACCES || err == EPERM || err == EROFS; }

}  // namespace

Result<FileLock> FileLock::acquire(const std::string& p) {
  UniqueFd fd(::open(p.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644));
  if (!fd) return fail(Error::fromErrno("open", p, errno));
  if (auto st = lockFd(fd, LOCK_EX, p); !st) return fail(st.error());
  return FileLock(std::move(fd));
}

Result<std::optional<FileLock>> FileLock::acquireShared(const std::string& p) {
  // A shared lock needs no write access: an existing lock file is opened for
  // reading only, whoever owns it.
  // O_NONBLOCK: a FIFO in the lock file's place must not hang the open.
  UniqueFd fd(::open(p.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (!fd && errno == ENOENT) fd.reset(::open(p.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC | O_NONBLOCK, 0644));
  if (!fd) {
    // A permission or read-only failure yields an empty optional instead of an error, so readers
    // go on without a lock.
    if (notWritable(errno)) return std::optional<FileLock>();
    return fail(Error::fromErrno("open", p, errno));
  }
  if (auto st = lockFd(fd, LOCK_SH, p); !st) return fail(st.error());
  return std::optional<FileLock>(FileLock(std::move(fd)));
}

Result<std::vector<DirEntry>> readDirSorted(const std::string& dir) {
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) return fail(Error::fromErrno("open", dir, errno));
  std::vector<DirEntry> entries;
  int dfd = ::dirfd(d);
  while (struct dirent* ent = ::readdir(d)) {
    std::string_view name = ent->d_name;
    if (name == "." || name == "..") continue;
    bool isDir = ent->d_type == DT_DIR;
    // Some file systems do not fill `d_type`; `fstatat` without following links then decides, and
    // a failed stat counts as not a directory.
    if (ent->d_type == DT_UNKNOWN) {
      struct stat st {};
      isDir = ::fstatat(dfd, ent->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
    }
    entries.push_back({std::string(name), isDir});
  }
  ::closedir(d);
  // `std::string` compares characters as unsigned bytes, so "B" sorts before "a" and "Z" before
  // "é".
  std::sort(entries.begin(), entries.end(), [](const DirEntry& x, const DirEntry& y) { return x.name < y.name; });
  return entries;
}

namespace {

// Returns false when the walk must stop.
bool walkTree(const std::string& path, bool isDir, const WalkFn& fn) {
  // Each entry is shown to `fn` before any of its contents, so SkipDir on a directory prevents its
  // listing; on a file it acts as Continue.
  WalkAction action = fn(WalkEntry{path, isDir, nullptr});
  if (action == WalkAction::Stop) return false;
  if (!isDir || action == WalkAction::SkipDir) return true;
  auto entries = readDirSorted(path);
  if (!entries) {
    Error err = entries.error();
    // An unlisted directory is reported a second time, now with the error; `err` lives only during
    // that call. Any answer but Stop skips the directory and continues.
    return fn(WalkEntry{path, true, &err}) != WalkAction::Stop;
  }
  for (const DirEntry& e : *entries) {
    if (!walkTree(path::Join({path, e.name}), e.isDir, fn)) return false;
  }
  return true;
}

}  // namespace

void walkDir(const std::string& root, const WalkFn& fn) {
  struct stat st {};
  // `lstat` means a root that is a link is reported as a non-directory and is not entered.
  if (::lstat(root.c_str(), &st) != 0) {
    Error err = Error::fromErrno("lstat", root, errno);
    fn(WalkEntry{root, false, &err});
    return;
  }
  walkTree(root, S_ISDIR(st.st_mode), fn);
}

int64_t dirSize(const std::string& dir) {
  int64_t total = 0;
  walkDir(dir, [&](const WalkEntry& e) {
    // Error reports are passed over, so a missing `dir` sums nothing and gives 0.
    if (e.error != nullptr || e.isDir) return WalkAction::Continue;
    struct stat st {};
    if (::lstat(e.path.c_str(), &st) == 0) total += st.st_size;
    return WalkAction::Continue;
  });
  return total;
}

Result<std::string> readLink(const std::string& path) {
  // A target that fills the buffer may have been cut short: grow and retry.
  std::string buf(256, '\0');
  for (;;) {
    // `readlink` neither adds a terminating NUL nor says when it truncated.
    ssize_t n = ::readlink(path.c_str(), buf.data(), buf.size());
    if (n < 0) return fail(Error::fromErrno("readlink", path, errno));
    // Only a result shorter than the buffer is surely complete: a 300-byte target fills the first
    // 256 bytes, the buffer grows to 512, and the second read returns 300.
    if (static_cast<size_t>(n) < buf.size()) {
      buf.resize(static_cast<size_t>(n));
      return buf;
    }
    buf.resize(buf.size() * 2);
  }
}

std::string followLinks(const std::string& path) {
  std::string p = path;
  for (int hops = 0; hops < 40; ++hops) {
    auto link = readLink(p);
    // Failure ends the chain: a path that is not a link, or that does not exist, is returned as it
    // stands.
    if (!link) break;
    // A relative target is taken from the folder of the link that holds it, not from the working
    // directory.
    p = path::IsAbs(*link) ? *link : path::Join({path::Dir(p), *link});
  }
  return p;
}

Status readEach(int in, const std::string& name, const std::function<Status(std::string_view)>& sink) {
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(in, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(Error::fromErrno("read", name, errno));
    if (n == 0) return {};
    // The view points into `buf`, so the sink must copy what it keeps before the next read
    // replaces it.
    if (auto st = sink(std::string_view(buf, static_cast<size_t>(n))); !st) return st;
  }
}

std::optional<AppendFailure> appendSynced(const std::string& path,
                                          const std::function<Status(AtomicFile&)>& writeTail) {
  std::string target = followLinks(path);
  // Opened for writing too, so that a file that an append in place could
  // not reach is refused before anything is written.
  UniqueFd old(::open(target.c_str(), O_RDWR | O_CREAT | O_NONBLOCK | O_CLOEXEC, 0644));
  if (!old) return AppendFailure{"open", Error::fromErrno("open", target, errno)};
  struct stat info {};
  if (::fstat(old.get(), &info) != 0) return AppendFailure{"open", Error::fromErrno("stat", target, errno)};
  if (!S_ISREG(info.st_mode)) return AppendFailure{"open", Error(target + " is not a regular file")};
  AtomicFile file(target);
  if (auto st = file.open(0644); !st) return AppendFailure{"open", st.error()};
  // `open`'s mode passes through the umask, so the old file's permission bits are set on the
  // temporary file explicitly.
  if (::chmod(file.tempPath().c_str(), info.st_mode & 07777) != 0) {
    return AppendFailure{"open", Error::fromErrno("chmod", file.tempPath(), errno)};
  }
  // `old` was just opened, so reading starts at offset 0 and the whole old content is copied ahead
  // of the tail.
  if (auto st = readEach(old.get(), target, [&](std::string_view bytes) { return file.write(bytes); }); !st)
    return AppendFailure{"write", st.error()};
  if (auto st = writeTail(file); !st) return AppendFailure{"write", st.error()};
  // Flushed here so a sync failure is reported as "sync"; the flush that `commit` makes then
  // returns at once.
  if (auto st = file.flush(); !st) return AppendFailure{"sync", st.error()};
  if (auto st = file.commit(); !st) return AppendFailure{"write", st.error()};
  return std::nullopt;
}

}  // namespace jev::util
