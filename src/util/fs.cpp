#include "util/fs.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <vector>

#include "util/path.h"

namespace jev::util {

Result<std::string> readFile(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail(Error::fromErrno("open", path, errno));
  struct stat st {};
  bool regular = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  // A regular file is read into a buffer one byte larger than its size, so
  // that the first short read tells its end without another call.
  size_t chunk = regular ? static_cast<size_t>(st.st_size) + 1 : 65536;
  std::string data;
  for (;;) {
    size_t have = data.size();
    data.resize(have + chunk);
    ssize_t n = ::read(fd, data.data() + have, chunk);
    data.resize(have + static_cast<size_t>(std::max<ssize_t>(n, 0)));
    if (n < 0) {
      if (errno == EINTR) continue;
      int err = errno;
      ::close(fd);
      return fail(Error::fromErrno("read", path, err));
    }
    if (n == 0 || (regular && static_cast<size_t>(n) < chunk)) break;
    chunk = 65536;
  }
  ::close(fd);
  return data;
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
    return fail(Error::fromErrno("mkdir", path, ENOTDIR));
  }
  std::string parent = path::Dir(path);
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
  DIR* d = ::fdopendir(dirfd);
  if (d == nullptr) {
    if (!first) first = Error::fromErrno("open", dirPath, errno);
    ::close(dirfd);
    return;
  }
  std::vector<std::string> names;
  while (struct dirent* ent = ::readdir(d)) {
    std::string_view name = ent->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
  }
  for (const std::string& name : names) {
    std::string child = path::Join({dirPath, name});
    if (::unlinkat(::dirfd(d), name.c_str(), 0) == 0) continue;
    int unlinkErr = errno;
    if (unlinkErr != EISDIR && unlinkErr != EPERM) {
      if (unlinkErr != ENOENT && !first) first = Error::fromErrno("unlinkat", child, unlinkErr);
      continue;
    }
    int sub = ::openat(::dirfd(d), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (sub < 0) {
      // Not a directory after all: the unlink failure stands.
      if (!first) first = Error::fromErrno("unlinkat", child, unlinkErr);
      continue;
    }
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
  if (::rmdir(p.c_str()) != 0 && errno != ENOENT && !first) first = Error::fromErrno("unlinkat", p, errno);
  if (first) return fail(*first);
  return {};
}

Status writeFileSynced(const std::string& p, std::string_view data, unsigned mode) {
  int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, static_cast<mode_t>(mode));
  if (fd < 0) return fail(Error::fromErrno("open", p, errno));
  size_t done = 0;
  while (done < data.size()) {
    ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      int err = errno;
      ::close(fd);
      return fail(Error::fromErrno("write", p, err));
    }
    done += static_cast<size_t>(n);
  }
  if (::fsync(fd) != 0) {
    int err = errno;
    ::close(fd);
    return fail(Error::fromErrno("sync", p, err));
  }
  if (::close(fd) != 0) return fail(Error::fromErrno("close", p, errno));
  return {};
}

Status renameSynced(const std::string& from, const std::string& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) {
    return fail(Error::fromErrno("rename", from + " " + to, errno));
  }
  // Flushing the directory is best effort: some file systems refuse it.
  int dfd = ::open(path::Dir(to).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    ::fsync(dfd);
    ::close(dfd);
  }
  return {};
}

namespace {

// Waits for `how` (LOCK_EX or LOCK_SH) on `fd`; closes it on failure.
Result<int> lockFd(int fd, int how, const std::string& p) {
  while (::flock(fd, how) != 0) {
    if (errno == EINTR) continue;
    int err = errno;
    ::close(fd);
    return fail(Error::fromErrno("flock", p, err));
  }
  return fd;
}

// Failures that mean "this file system, or this file, is not ours to write".
bool notWritable(int err) { return err == EACCES || err == EPERM || err == EROFS; }

}  // namespace

Result<FileLock> FileLock::acquire(const std::string& p) {
  int fd = ::open(p.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return fail(Error::fromErrno("open", p, errno));
  auto locked = lockFd(fd, LOCK_EX, p);
  if (!locked) return fail(locked.error());
  return FileLock(*locked);
}

Result<std::optional<FileLock>> FileLock::acquireShared(const std::string& p) {
  // A shared lock needs no write access: an existing lock file is opened for
  // reading only, whoever owns it.
  int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0 && errno == ENOENT) fd = ::open(p.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) {
    if (notWritable(errno)) return std::optional<FileLock>();
    return fail(Error::fromErrno("open", p, errno));
  }
  auto locked = lockFd(fd, LOCK_SH, p);
  if (!locked) return fail(locked.error());
  return std::optional<FileLock>(FileLock(*locked));
}

FileLock::~FileLock() {
  if (fd_ >= 0) ::close(fd_);  // closing releases the lock
}

namespace {

struct DirEntry {
  std::string name;
  bool isDir;
};

Result<std::vector<DirEntry>> readDirSorted(const std::string& dir) {
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) return fail(Error::fromErrno("open", dir, errno));
  std::vector<DirEntry> entries;
  int dfd = ::dirfd(d);
  while (struct dirent* ent = ::readdir(d)) {
    std::string_view name = ent->d_name;
    if (name == "." || name == "..") continue;
    bool isDir = ent->d_type == DT_DIR;
    if (ent->d_type == DT_UNKNOWN) {
      struct stat st {};
      isDir = ::fstatat(dfd, ent->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
    }
    entries.push_back({std::string(name), isDir});
  }
  ::closedir(d);
  std::sort(entries.begin(), entries.end(), [](const DirEntry& a, const DirEntry& b) { return a.name < b.name; });
  return entries;
}

// Returns false when the walk must stop.
bool walkTree(const std::string& path, bool isDir, const WalkFn& fn) {
  WalkAction action = fn(WalkEntry{path, isDir, nullptr});
  if (action == WalkAction::Stop) return false;
  if (!isDir || action == WalkAction::SkipDir) return true;
  auto entries = readDirSorted(path);
  if (!entries) {
    Error err = entries.error();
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
  if (::lstat(root.c_str(), &st) != 0) {
    Error err = Error::fromErrno("lstat", root, errno);
    fn(WalkEntry{root, false, &err});
    return;
  }
  walkTree(root, S_ISDIR(st.st_mode), fn);
}

}  // namespace jev::util
