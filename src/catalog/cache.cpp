#include "catalog/cache.h"

#include <fmt/format.h>
#include <sys/stat.h>

#include <ctime>

#include "util/bounded_read.h"
#include "util/data_root.h"
#include "util/fs.h"
#include "util/path.h"

namespace jev::catalog {

namespace {

constexpr std::string_view kMagic = "JEVCACHE";
// Bumped whenever the layout below changes.
constexpr uint32_t kFormat = 2;
// The largest cache file read (a 50,000-tool catalog takes some 20 MiB).
constexpr size_t kMaxCacheBytes = size_t{512} << 20;
// Files changed this close to the moment they were stamped may have changed
// again within the same timestamp (after the stamp, before or while being
// parsed): they are never trusted from the cache.
constexpr int64_t kRacyNs = 2'000'000'000;

int64_t nanos(const struct timespec& ts) { return static_cast<int64_t>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec; }

uint64_t checksum(std::string_view body) { return std::hash<std::string_view>{}(body); }

void writeKey(codec::Writer& w, const cache_detail::Key& key) {
  w.u32(kFormat);
  w.text(key.kind);
  w.text(key.place);
  w.text(key.program);
  w.byte(key.timed ? 1 : 0);
  w.i64(key.stampedNs);
  w.u32(static_cast<uint32_t>(key.files.size()));
  for (const cache_detail::FileStamp& f : key.files) {
    w.text(f.path);
    w.i64(f.size);
    w.i64(f.mtimeNs);
    w.i64(f.ctimeNs);
    w.u64(f.inode);
  }
}

// Whether the key at `r` equals `key` and no file is racy against the time
// its stamps were taken, as the cache records it (not the cache's own write:
// a file rewritten between the stamps and a late write would pass that).
bool keyMatches(codec::Reader& r, const cache_detail::Key& key) {
  if (r.u32() != kFormat || r.text() != key.kind || r.text() != key.place || r.text() != key.program) return false;
  if (r.byte() != (key.timed ? 1 : 0)) return false;
  int64_t stamped = r.i64();
  if (r.u32() != key.files.size() || !r.ok()) return false;
  for (const cache_detail::FileStamp& f : key.files) {
    if (r.text() != f.path || r.i64() != f.size || r.i64() != f.mtimeNs || r.i64() != f.ctimeNs || r.u64() != f.inode ||
        !r.ok()) {
      return false;
    }
    if (key.timed && (f.mtimeNs >= stamped - kRacyNs || f.ctimeNs >= stamped - kRacyNs)) return false;
  }
  return r.ok();
}

}  // namespace

std::string programIdentity() {
  struct stat st {};
  if (::stat("/proc/self/exe", &st) != 0) return "";
  return fmt::format("jev-cache-{} exe {} {} {} {}", kFormat, st.st_dev, st.st_ino, st.st_size, nanos(st.st_mtim));
}

CacheConfig cacheFor(const std::string& dataRoot) {
  static const std::string program = programIdentity();
  return {.dir = util::DataRoot(dataRoot).cache(), .program = program};
}

namespace cache_detail {

int64_t stampClock(const CacheConfig& cache) {
  struct timespec now {};
  ::clock_gettime(CLOCK_REALTIME, &now);
  return nanos(now) + cache.clockShiftNs;
}

std::optional<std::vector<FileStamp>> stampFiles(const std::vector<std::string>& paths) {
  std::vector<FileStamp> stamps;
  stamps.reserve(paths.size());
  for (const std::string& path : paths) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    stamps.push_back({.path = path,
                      .size = static_cast<int64_t>(st.st_size),
                      .mtimeNs = nanos(st.st_mtim),
                      .ctimeNs = nanos(st.st_ctim),
                      .inode = static_cast<uint64_t>(st.st_ino)});
  }
  return stamps;
}

std::string cachePath(const CacheConfig& cache, const Key& key) {
  uint64_t h = checksum(key.place);
  return util::path::Join({cache.dir, fmt::format("{}-{:016x}.bin", key.kind, h)});
}

std::optional<std::string> readRecords(const CacheConfig& cache, const Key& key, size_t* recordsAt) {
  std::string path = cachePath(cache, key);
  auto data = util::readFileAtMost(path, kMaxCacheBytes);
  if (!data) return std::nullopt;
  std::string_view all = *data;
  if (all.size() < kMagic.size() + 8 || !all.starts_with(kMagic)) return std::nullopt;
  codec::Reader head(all.substr(kMagic.size(), 8));
  std::string_view body = all.substr(kMagic.size() + 8);
  if (head.u64() != checksum(body)) return std::nullopt;
  codec::Reader r(body);
  if (!keyMatches(r, key)) return std::nullopt;
  *recordsAt = all.size() - r.remaining();
  return std::move(*data);
}

void writeRecords(const CacheConfig& cache, const Key& key, const std::function<void(codec::Writer&)>& fill) {
  codec::Writer w;
  writeKey(w, key);
  fill(w);
  codec::Writer head;
  head.out() = kMagic;
  head.u64(checksum(w.out()));
  if (!util::mkdirAll(cache.dir, 0755)) return;
  util::AtomicFile file(cachePath(cache, key), util::AtomicFile::Durability::CacheOnly);
  if (!file.open(0644) || !file.write(head.out()) || !file.write(w.out())) return;
  (void)file.commit();
}

}  // namespace cache_detail

}  // namespace jev::catalog
