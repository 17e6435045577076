#include "installer/download_cache.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <ctime>

#include "util/fs.h"
#include "util/path.h"

namespace jev::installer {

namespace {

struct Archive {
  std::string entry;  // <id>/<version>/<name>, as the manifest has it
  std::string path;
  uint64_t size = 0;
  std::timespec mtime{};
};

bool olderThan(const std::timespec& a, const std::timespec& b) {
  return a.tv_sec != b.tv_sec ? a.tv_sec < b.tv_sec : a.tv_nsec < b.tv_nsec;
}

bool sameTime(const std::timespec& a, const std::timespec& b) { return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec; }

// The verification files that travel with an archive, not archives.
bool isCompanion(std::string_view name) { return name == "publisher.asc" || name == "archive.sig"; }

// A lock on directory `dir` itself, held while the descriptor lives; none
// when it cannot be opened, or (with LOCK_NB) is held by another.
util::UniqueFd lockDir(const std::string& dir, int how) {
  util::UniqueFd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd) return fd;
  int rc = 0;
  while ((rc = ::flock(fd.get(), how)) != 0 && errno == EINTR) {
  }
  if (rc != 0) fd.reset();
  return fd;
}

// Whether a manifest line names an archive in a version directory: three
// plain path elements, the last no companion and no temporary file.
bool validEntry(std::string_view entry) {
  std::vector<std::string_view> parts;
  for (size_t at = 0;;) {
    size_t slash = entry.find('/', at);
    parts.push_back(entry.substr(at, slash == std::string_view::npos ? slash : slash - at));
    if (slash == std::string_view::npos) break;
    at = slash + 1;
  }
  if (parts.size() != 3 || isCompanion(parts[2]) || util::isTemporaryName(parts[2])) return false;
  for (std::string_view part : parts) {
    if (!util::path::checkElement("entry", part)) return false;
  }
  return true;
}

// The manifest's entries, in file order, each once; a missing manifest has
// none.
Result<std::vector<std::string>> readManifest(const std::string& cacheDir) {
  std::string path = util::path::Join({cacheDir, kManifest});
  auto text = util::readFile(path);
  if (!text) {
    if (isNotExist(text.error())) return std::vector<std::string>{};
    return fail(text.error());
  }
  std::vector<std::string> entries;
  size_t at = 0;
  while (at < text->size()) {
    size_t end = text->find('\n', at);
    if (end == std::string::npos) end = text->size();
    std::string line = text->substr(at, end - at);
    at = end + 1;
    if (validEntry(line) && std::find(entries.begin(), entries.end(), line) == entries.end())
      entries.push_back(std::move(line));
  }
  return entries;
}

Status writeManifest(const std::string& cacheDir, const std::vector<std::string>& entries) {
  std::string text;
  for (const std::string& e : entries) text += e + "\n";
  // Losing it to a crash only keeps archives: no flush needed.
  util::AtomicFile file(util::path::Join({cacheDir, kManifest}), util::AtomicFile::Durability::CacheOnly);
  if (auto st = file.stage(text, 0644); !st) return st;
  return file.commit();
}

// The manifest's archives that are there, oldest first; `gone` gets the
// entries whose file is not.
std::vector<Archive> listArchives(const std::string& cacheDir, const std::vector<std::string>& entries,
                                  std::vector<std::string>& gone) {
  std::vector<Archive> out;
  for (const std::string& entry : entries) {
    std::string path = util::path::Join({cacheDir, entry});
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) {
      if (errno == ENOENT) gone.push_back(entry);
      continue;
    }
    if (S_ISREG(st.st_mode)) out.push_back({entry, path, static_cast<uint64_t>(st.st_size), st.st_mtim});
  }
  std::sort(out.begin(), out.end(), [](const Archive& a, const Archive& b) { return olderThan(a.mtime, b.mtime); });
  return out;
}

// Drops the version directory once no archive is left in it, then the
// tool's directory when it is empty.
void removeEmptied(const std::string& versionDir) {
  bool archiveLeft = false;
  for (const util::DirEntry& e : util::readDirSorted(versionDir).value_or(std::vector<util::DirEntry>{})) {
    if (!isCompanion(e.name)) archiveLeft = true;
  }
  if (archiveLeft) return;
  for (const char* f : {"publisher.asc", "archive.sig"}) (void)::unlink(util::path::Join({versionDir, f}).c_str());
  if (::rmdir(versionDir.c_str()) == 0) (void)::rmdir(util::path::Dir(versionDir).c_str());
}

// Removes `a` unless its directory is in use or the file changed since it
// was listed; whether it did.
bool removeArchive(const Archive& a) {
  std::string versionDir = util::path::Dir(a.path);
  util::UniqueFd held = lockDir(versionDir, LOCK_EX | LOCK_NB);
  if (!held) return false;
  struct stat st {};
  if (::lstat(a.path.c_str(), &st) != 0 || !sameTime(st.st_mtim, a.mtime)) return false;
  if (::unlink(a.path.c_str()) != 0) return false;
  removeEmptied(versionDir);
  return true;
}

}  // namespace

std::vector<std::string> pruneDownloadCache(const std::string& cacheDir, const PruneOptions& options,
                                            util::Logger& logger) {
  util::UniqueFd manifestLock = lockDir(cacheDir, LOCK_EX);
  if (!manifestLock) return {};
  auto entries = readManifest(cacheDir);
  if (!entries) return {};
  std::vector<std::string> dropped;
  std::vector<Archive> archives = listArchives(cacheDir, *entries, dropped);
  uint64_t total = 0;
  for (const Archive& a : archives) total += a.size;
  std::timespec cutoff{.tv_sec = std::time(nullptr) - std::chrono::seconds(kCacheMaxAge).count(), .tv_nsec = 0};
  std::vector<std::string> removed;
  for (const Archive& a : archives) {  // oldest first
    bool stale = options.AutoClean && olderThan(a.mtime, cutoff);
    bool over = options.LimitBytes > 0 && total > options.LimitBytes;
    if (a.path == options.Keep || !(stale || over)) continue;
    if (!removeArchive(a)) continue;
    total -= a.size;
    removed.push_back(a.path);
    dropped.push_back(a.entry);
    util::logf(logger, "cache: removed {} ({})", a.path, stale ? "unused for 30 days" : "over the size limit");
  }
  if (!dropped.empty()) {
    std::erase_if(*entries, [&](const std::string& e) { return std::ranges::find(dropped, e) != dropped.end(); });
    (void)writeManifest(cacheDir, *entries);
  }
  return removed;
}

Status recordDownload(const std::string& cacheDir, const std::string& id, const std::string& version,
                      const std::string& name) {
  std::string entry = id + "/" + version + "/" + name;
  std::string path = util::path::Join({cacheDir, entry});
  if (!validEntry(entry)) return fail(errorf("cache: record {}: not an archive of a version directory", path));
  util::UniqueFd manifestLock = lockDir(cacheDir, LOCK_EX);
  if (!manifestLock) return fail(errorf("cache: record {}: {}", path, Error::fromErrno("lock", cacheDir, errno)));
  auto entries = readManifest(cacheDir);
  if (!entries) return fail(errorf("cache: record {}: {}", path, entries.error()));
  if (std::ranges::find(*entries, entry) != entries->end()) return {};
  entries->push_back(entry);
  if (auto st = writeManifest(cacheDir, *entries); !st) return fail(errorf("cache: record {}: {}", path, st.error()));
  return {};
}

Result<util::UniqueFd> useArchiveDir(const std::string& dir) {
  // Pruning may remove the directory between its making and its locking:
  // then it is made again.
  for (int attempt = 1;; ++attempt) {
    Status made = util::mkdirAll(dir, 0755);
    util::UniqueFd fd(made ? ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC) : -1);
    Error err = made ? Error::fromErrno("open", dir, errno) : made.error();
    if (fd) {
      int rc = 0;
      while ((rc = ::flock(fd.get(), LOCK_SH)) != 0 && errno == EINTR) {
      }
      if (rc != 0) return fail(Error::fromErrno("lock", dir, errno));
      struct stat held {
      }, named{};
      if (::fstat(fd.get(), &held) == 0 && ::stat(dir.c_str(), &named) == 0 && held.st_ino == named.st_ino &&
          held.st_dev == named.st_dev) {
        return fd;
      }
      err = Error("removed while being locked");
    }
    if (attempt == 5) return fail(err);
  }
}

void claimDownloadCache(const std::string& cacheDir) {
  auto entries = util::readDirSorted(cacheDir);
  if (entries && !entries->empty()) return;
  if (!entries && (!isNotExist(entries.error()) || !util::mkdirAll(cacheDir, 0755))) return;
  util::AtomicFile mark(util::path::Join({cacheDir, kCacheMark}));
  if (mark.stage("downloads cached by jev\n", 0644)) (void)mark.commit();
}

bool isClaimed(const std::string& cacheDir) {
  struct stat st {};
  return ::lstat(util::path::Join({cacheDir, kCacheMark}).c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace jev::installer
