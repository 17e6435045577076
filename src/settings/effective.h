// The settings as the engine acts on them: each value parsed once when an
// engine starts, with the default kept (and a warning noted) for a value
// that cannot be read.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "settings/manager.h"

namespace jev::settings {

struct EffectiveSettings {
  bool OfflineMode = false;
  std::chrono::seconds Timeout{300};  // each archive download as a whole
  std::string CacheDir{};             // where downloads are cached
  uint64_t CacheSizeLimitMiB = 1024;  // 0: unlimited
  bool AutoClean = true;              // cached downloads older than 30 days go
  bool StrictPermissions = true;      // the data root is kept at 0700
  bool VerifyChecksums = true;        // a download needs a SHA-256 or a signature
  std::string Mirror{};               // an http(s) address or an absolute folder; empty: none
  std::vector<std::string> Warnings{};
};

// The values of `manager` (the defaults when null) for the data root
// `jevRoot`. "~" in the cache path stands for `home`; while the cache path
// holds its default text the data root's own "cache" is used, so a
// JEV_HOME or bubble root keeps its downloads to itself. A cache-path of "/"
// or the home folder itself is refused with a warning, and the data root's
// own cache used. JEV_MIRROR, when set and not empty, stands in for the
// download-mirror setting.
EffectiveSettings effectiveSettings(const Manager* manager, const std::string& jevRoot, const std::string& home);

// Why the engine could not act on `value` as setting `id` (`home` stands
// for "~"): "settings: <id> is "<value>", not <what it must be>", or for a
// cache path of "/" or the home folder "settings: cache-path "<value>" is
// <why>". None for a value it reads, and for a setting it does not read.
std::optional<std::string> valueProblem(const std::string& id, const std::string& value, const std::string& home);

// The folder a trimmed cache-path value names ("~" standing for `home`), or
// "" when it names none (neither absolute nor starting with "~/").
std::string namedCacheDir(const std::string& value, const std::string& home);

// Notes that the cache path `value` is refused (`why`: "the whole file
// system", ...) and makes `own` the cache.
void refuseCachePath(EffectiveSettings& out, const std::string& value, const std::string& why, const std::string& own);

}  // namespace jev::settings
