// The settings as the engine reads, checks and changes them.
#include <fmt/format.h>

#include <mutex>

#include "engine/effective.h"
#include "engine/engine.h"
#include "installer/download_cache.h"
#include "util/data_root.h"
#include "util/fs.h"
#include "util/text.h"

namespace jev::engine {

namespace {

const char* const kForeignCache = "a folder of files jev did not put there";

// Whether `dir` holds files that jev did not put there: an existing folder
// with entries and without jev's mark (one found missing or empty is made
// and marked when the engine starts).
bool holdsOthersFiles(const std::string& dir) {
  auto entries = util::readDirSorted(dir);
  if (!entries) return !isNotExist(entries.error());
  return !entries->empty() && !installer::isClaimed(dir);
}

}  // namespace

settings::EffectiveSettings readSettings(const settings::Manager* manager, const std::string& jevRoot) {
  settings::EffectiveSettings s = settings::effectiveSettings(manager, jevRoot, adapter::userHomeDir().value_or(""));
  std::string own = util::DataRoot(jevRoot).cache();
  if (s.CacheDir != own && holdsOthersFiles(s.CacheDir)) {
    settings::refuseCachePath(s, manager->Get("cache-path")->Value, kForeignCache, own);
  }
  return s;
}

installer::DownloadPolicy downloadPolicy(const settings::EffectiveSettings& s) {
  return {.Offline = s.OfflineMode,
          .Timeout = s.Timeout,
          .CacheDir = s.CacheDir,
          .RequireVerification = s.VerifyChecksums,
          .Mirror = s.Mirror};
}

std::optional<std::string> settingProblem(const settings::Setting& setting, const std::string& value,
                                          const std::string& jevRoot) {
  std::string home = adapter::userHomeDir().value_or("");
  if (auto problem = settings::valueProblem(setting.ID, value, home)) return problem;
  if (setting.ID != "cache-path" || value == setting.Default) return std::nullopt;
  // The cache is pruned: never a folder of someone else's files.
  std::string dir = settings::namedCacheDir(std::string(util::trimSpace(value)), home);
  if (dir != util::DataRoot(jevRoot).cache() && holdsOthersFiles(dir)) {
    return fmt::format("settings: cache-path {} is {}", util::goQuote(value), kForeignCache);
  }
  return std::nullopt;
}

settings::EffectiveSettings Engine::Effective() {
  std::lock_guard lock(settingsMu_);
  return effective_;
}

std::vector<settings::SettingsGroup> Engine::SettingsGroups() {
  std::lock_guard lock(settingsMu_);
  if (!settings_) return {};
  return settings_->Groups();
}

Status Engine::SetSetting(const std::string& id, const std::string& value) {
  return changeSettings([&](settings::Manager& m) -> Status {
    const settings::Setting* setting = m.Get(id);
    if (setting == nullptr) return m.Set(id, value);  // the manager's own refusal
    if (auto problem = settingProblem(*setting, value, GetJEVRoot())) return fail(Error(*problem));
    return m.Set(id, value);
  });
}

Status Engine::ToggleSetting(const std::string& id) {
  return changeSettings([&](settings::Manager& m) { return m.Toggle(id); });
}

Status Engine::ResetSetting(const std::string& id) {
  return changeSettings([&](settings::Manager& m) { return m.Reset(id); });
}

Status Engine::changeSettings(const std::function<Status(settings::Manager&)>& change) {
  std::lock_guard lock(settingsMu_);
  // An install half done under the old settings and half under the new
  // would follow neither.
  if (installsRunning_ > 0)
    return fail(Error("engine: settings: an install is running; change settings when it is done"));
  if (!settings_) return fail(Error("settings manager not available"));
  Status st = change(*settings_);
  effective_ = readSettings(&*settings_, GetJEVRoot());
  for (const std::string& warning : effective_.Warnings) util::warnf(*logger_, "{}", warning);
  installer_->SetPolicy(downloadPolicy(effective_));
  (void)prepareRoot(GetJEVRoot());
  if (!ownCache()) installer::claimDownloadCache(effective_.CacheDir);
  return st;
}

}  // namespace jev::engine
