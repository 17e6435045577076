#include "installer/download_cache.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>

#include "util/fs.h"
#include "util/path.h"

namespace jev::installer {

namespace {

struct Archive {
  std::string path;
  uint64_t size = 0;
  std::timespec mtime{};
};

bool olderThan(const std::timespec& a, const std::timespec& b) {
  return a.tv_sec != b.tv_sec ? a.tv_sec < b.tv_sec : a.tv_nsec < b.tv_nsec;
}

// The verification files that travel with an archive, not archives.
bool isCompanion(const std::string& name) { return name == "publisher.asc" || name == "archive.sig"; }

std::vector<std::string> subdirs(const std::string& dir) {
  std::vector<std::string> out;
  for (const util::DirEntry& e : util::readDirSorted(dir).value_or(std::vector<util::DirEntry>{})) {
    if (e.isDir) out.push_back(util::path::Join({dir, e.name}));
  }
  return out;
}

std::vector<Archive> listArchives(const std::string& cacheDir) {
  std::vector<Archive> out;
  for (const std::string& idDir : subdirs(cacheDir)) {
    for (const std::string& versionDir : subdirs(idDir)) {
      for (const util::DirEntry& e : util::readDirSorted(versionDir).value_or(std::vector<util::DirEntry>{})) {
        if (e.isDir || isCompanion(e.name) || util::isTemporaryName(e.name)) continue;
        std::string path = util::path::Join({versionDir, e.name});
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
        out.push_back({path, static_cast<uint64_t>(st.st_size), st.st_mtim});
      }
    }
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

}  // namespace

std::vector<std::string> pruneDownloadCache(const std::string& cacheDir, const PruneOptions& options,
                                            util::Logger& logger) {
  std::vector<Archive> archives = listArchives(cacheDir);
  uint64_t total = 0;
  for (const Archive& a : archives) total += a.size;
  std::timespec cutoff{.tv_sec = std::time(nullptr) - std::chrono::seconds(kCacheMaxAge).count(), .tv_nsec = 0};
  std::vector<std::string> removed;
  for (const Archive& a : archives) {  // oldest first
    bool stale = options.AutoClean && olderThan(a.mtime, cutoff);
    bool over = options.LimitBytes > 0 && total > options.LimitBytes;
    if (a.path == options.Keep || !(stale || over)) continue;
    if (::unlink(a.path.c_str()) != 0) continue;
    total -= a.size;
    removed.push_back(a.path);
    util::logf(logger, "cache: removed {} ({})", a.path, stale ? "unused for 30 days" : "over the size limit");
    removeEmptied(util::path::Dir(a.path));
  }
  return removed;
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
