// A cache of parsed catalog trees (tools, profiles), one file per place under
// the data root's cache folder. It is invisible: a load through it gives the
// same items, errors and order as parsing the files, because every load
// re-checks the files it would read. The key is the running program, the
// folder's absolute path and, for every file of the walk, its path, size,
// mtime, ctime and inode; a built-in tree is keyed by the program and its
// files' names, sizes and content hashes. A missing, corrupt, truncated or foreign cache file,
// any key difference, or a file changed within 2 s of the cache's own write
// (a timestamp too close to trust) means a parse, after which the cache is
// rewritten. A broken tree is never cached; a cache that cannot be written is
// skipped silently.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "catalog/record_codec.h"
#include "catalog/tool.h"
#include "catalog/tree_loader.h"
#include "util/embed_fs.h"
#include "util/error.h"

namespace jev::catalog {

struct CacheConfig {
  std::string dir{};      // where the cache files live; empty: no caching
  std::string program{};  // the running program's identity; empty: no caching
  // Added to the clock read when a walk's files are stamped: tests move the
  // stamps later instead of waiting out the time a file is not trusted.
  int64_t clockShiftNs = 0;

  bool enabled() const { return !dir.empty() && !program.empty(); }
};

// The running program's identity for cache keys: the cache format and the
// executable's size, mtime and inode, so a new build never reads an older
// build's records. Empty when the executable cannot be examined.
std::string programIdentity();

// The cache for `dataRoot`: its "cache" folder and the running program.
CacheConfig cacheFor(const std::string& dataRoot);

// What a load did with the cache (for tests and benchmarks).
enum class CacheUse { Off, Hit, Parsed };

namespace cache_detail {

struct FileStamp {
  std::string path;
  int64_t size = 0;
  int64_t mtimeNs = 0;
  int64_t ctimeNs = 0;
  uint64_t inode = 0;
};

struct Key {
  std::string kind;   // "catalog" or "profiles"
  std::string place;  // the folder's absolute path, or "built-in:<dir>"
  std::string program;
  bool timed = true;  // false for a built-in tree: no times to compare
  // When the files were stamped (ns since the epoch): a file changed within
  // 2 s of it, or after it, may change again unseen within its timestamp.
  int64_t stampedNs = 0;
  std::vector<FileStamp> files;
};

// Each file's lstat; nothing when one cannot be examined or is not a regular
// file (a link's target could change unseen).
std::optional<std::vector<FileStamp>> stampFiles(const std::vector<std::string>& paths);

// The time now in ns since the epoch, for `Key::stampedNs`.
int64_t stampClock(const CacheConfig& cache);

// The records part of a cache file whose key equals `key` and whose files
// all changed over 2 s before their stamps were taken (as recorded in the
// file); nothing otherwise.
std::optional<std::string> readRecords(const CacheConfig& cache, const Key& key, size_t* recordsAt);

// Writes the cache file for `key` with the records `fill` appends; failures
// are ignored.
void writeRecords(const CacheConfig& cache, const Key& key, const std::function<void(codec::Writer&)>& fill);

// The cache file for `key`: "<dir>/<kind>-<hash of place>.bin".
std::string cachePath(const CacheConfig& cache, const Key& key);

template <typename T, typename Parse>
Result<std::vector<T>> loadThrough(const CacheConfig& cache, const Key& key, Parse&& parse, CacheUse* use) {
  size_t at = 0;
  if (std::optional<std::string> data = readRecords(cache, key, &at)) {
    codec::Reader r(std::string_view(*data).substr(at));
    std::vector<T> items;
    for (uint32_t n = r.count(); n > 0 && r.ok(); --n) codec::decode(r, items.emplace_back());
    if (r.atEnd()) {
      if (use != nullptr) *use = CacheUse::Hit;
      return items;
    }
  }
  if (use != nullptr) *use = CacheUse::Parsed;
  Result<std::vector<T>> items = parse();
  if (!items) return items;
  writeRecords(cache, key, [&](codec::Writer& w) {
    w.u32(static_cast<uint32_t>(items->size()));
    for (const T& item : *items) codec::encode(w, item);
  });
  return items;
}

}  // namespace cache_detail

// loadTreeFiles over the walk of `dir` on disk, through `cache`.
template <typename T, typename Load, typename Accept>
Result<std::vector<T>> loadDirCached(const CacheConfig& cache, std::string_view kind, const std::string& dir,
                                     Load&& load, Accept&& accept, CacheUse* use) {
  if (use != nullptr) *use = CacheUse::Off;
  TreeFiles files = listCatalogFiles([&](const util::WalkFn& fn) { util::walkDir(dir, fn); });
  auto parse = [&] { return loadTreeFiles<T>(files, load, accept); };
  if (!cache.enabled() || files.walkError) return parse();
  int64_t stamped = cache_detail::stampClock(cache);
  auto stamps = cache_detail::stampFiles(files.paths);
  if (!stamps) return parse();
  cache_detail::Key key{.kind = std::string(kind),
                        .place = util::path::Abs(dir),
                        .program = cache.program,
                        .timed = true,
                        .stampedNs = stamped,
                        .files = std::move(*stamps)};
  return cache_detail::loadThrough<T>(cache, key, parse, use);
}

// loadTreeFiles over the walk of `dir` in a built-in tree, through `cache`.
template <typename T, typename Load, typename Accept>
Result<std::vector<T>> loadFSCached(const CacheConfig& cache, std::string_view kind, const util::EmbeddedFS& fsys,
                                    const std::string& dir, Load&& load, Accept&& accept, CacheUse* use) {
  if (use != nullptr) *use = CacheUse::Off;
  TreeFiles files = listCatalogFiles([&](const util::WalkFn& fn) { fsys.walk(dir, fn); });
  auto parse = [&] { return loadTreeFiles<T>(files, load, accept); };
  if (!cache.enabled() || files.walkError) return parse();
  cache_detail::Key key{
      .kind = std::string(kind), .place = "built-in:" + dir, .program = cache.program, .timed = false, .files = {}};
  for (const std::string& path : files.paths) {
    auto data = fsys.readFile(path);
    if (!data) return parse();
    // Hashed as well: tests build trees of the same names and sizes in one
    // program, and hashing the built-in tree costs far less than parsing it.
    key.files.push_back(
        {.path = path, .size = static_cast<int64_t>(data->size()), .inode = std::hash<std::string_view>{}(*data)});
  }
  return cache_detail::loadThrough<T>(cache, key, parse, use);
}

}  // namespace jev::catalog
