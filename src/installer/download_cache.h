// Keeping the download cache small: archives unused for 30 days go, then the
// oldest while the cache is over its limit.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "util/error.h"
#include "util/fs.h"
#include "util/log.h"

namespace jev::installer {

inline constexpr std::chrono::hours kCacheMaxAge{24 * 30};

struct PruneOptions {
  bool AutoClean = false;   // remove archives older than kCacheMaxAge
  uint64_t LimitBytes = 0;  // 0: no limit
  std::string Keep{};       // an archive never removed (the one just installed)
};

// Prunes the downloads under `cacheDir`: the archives its manifest lists
// (the ones jev wrote), by modification time, oldest first. Nothing else
// there is touched, whatever its place or age (the user's files, the parsed
// catalogs, temporary files of downloads under way), nor an archive in use
// by any jev process (see `useArchiveDir`); a version directory left without
// an archive is removed with its key and signature. Best effort: what cannot
// be removed stays. Returns the archives removed.
std::vector<std::string> pruneDownloadCache(const std::string& cacheDir, const PruneOptions& options,
                                            util::Logger& logger);

// The manifest of a cache directory: one "<id>/<version>/<archive name>" a
// line for each archive jev downloaded there. Changed only under an
// exclusive lock on the cache directory itself.
inline constexpr const char* kManifest = ".jev-downloads";

// Adds <id>/<version>/<name> to the manifest of `cacheDir` (once). Fails as
// "cache: record <path>: ..." when the manifest cannot be read or written.
Status recordDownload(const std::string& cacheDir, const std::string& id, const std::string& version,
                      const std::string& name);

// Makes the version directory `dir` of a cache (with its parents) and holds
// a shared lock on it while the result lives: pruning, in any process,
// leaves the archives of a held directory alone. Held from before the
// archive is looked for until it has been extracted. Fails as "mkdir ...",
// "open ..." or "lock ...".
Result<util::UniqueFd> useArchiveDir(const std::string& dir);

// A cache directory named by the user may hold files jev never put there (a
// cache-path of "~" is the whole home): only one jev made, or found empty,
// is marked as its own with this file, and only a marked one is pruned.
inline constexpr const char* kCacheMark = ".jev-download-cache";
// Makes `cacheDir` and marks it when it is missing or empty; else leaves it.
void claimDownloadCache(const std::string& cacheDir);
bool isClaimed(const std::string& cacheDir);

}  // namespace jev::installer
