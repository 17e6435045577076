// Keeping the download cache small: archives unused for 30 days go, then the
// oldest while the cache is over its limit.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "util/log.h"

namespace jev::installer {

inline constexpr std::chrono::hours kCacheMaxAge{24 * 30};

struct PruneOptions {
  bool AutoClean = false;   // remove archives older than kCacheMaxAge
  uint64_t LimitBytes = 0;  // 0: no limit
  std::string Keep{};       // an archive never removed (the one just installed)
};

// Prunes the downloads under `cacheDir`: the files of its
// <id>/<version>/ directories, by modification time, oldest first. Nothing
// else there is touched (the parsed catalogs beside them, temporary files
// of downloads under way); a version directory left without an archive is
// removed with its key and signature. Best effort: what cannot be removed
// stays. Returns the archives removed.
std::vector<std::string> pruneDownloadCache(const std::string& cacheDir, const PruneOptions& options,
                                            util::Logger& logger);

// A cache directory named by the user may hold files jev never put there (a
// cache-path of "~" is the whole home): only one jev made, or found empty,
// is marked as its own with this file, and only a marked one is pruned.
inline constexpr const char* kCacheMark = ".jev-download-cache";
// Makes `cacheDir` and marks it when it is missing or empty; else leaves it.
void claimDownloadCache(const std::string& cacheDir);
bool isClaimed(const std::string& cacheDir);

}  // namespace jev::installer
