#include "util/fs.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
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
