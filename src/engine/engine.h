// The engine: the one object behind `Api` (engine/api.h), through which the
// command line and the JSON-RPC service work. It owns the adapter, the
// installer, the catalog, profile and dotfile providers, the installed-state
// store, the settings and a logger; each of these sits behind an interface
// so that tests hand it fakes.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "adapter/adapter.h"
#include "catalog/cache.h"
#include "catalog/tool.h"
#include "dotfiles/dotfile.h"
#include "engine/api.h"
#include "engine/bubble.h"
#include "engine/records.h"
#include "installer/http_backend.h"
#include "installer/resolver.h"
#include "metadata/store.h"
#include "profiles/profile.h"
#include "settings/effective.h"
#include "settings/manager.h"
#include "sources/sources.h"
#include "util/embed_fs.h"
#include "util/error.h"
#include "util/fields.h"
#include "util/json_fwd.h"
#include "util/log.h"

namespace jev::engine {

using catalog::Tool;
using catalog::ToolVersion;

// Turns a catalog version into a ready bundle (the resolver, or a fake).
class Installer {
 public:
  virtual ~Installer() = default;
  virtual Result<installer::PreparedBundle> PrepareBundle(const Tool& tool, const ToolVersion& version,
                                                          const catalog::Platform& platform) = 0;
  // Lets a package manager install the packages of several versions about
  // to be prepared in one run. Optional: the default does nothing.
  virtual void installBatch(const std::vector<installer::BatchItem>& /*items*/, const catalog::Platform& /*platform*/) {
  }
  // Follows changed settings from the next install on; one made for a test
  // may ignore them.
  virtual void SetPolicy(const installer::DownloadPolicy& /*policy*/) {}
};

class CatalogProvider {
 public:
  virtual ~CatalogProvider() = default;
  virtual Result<std::vector<Tool>> LoadTools() = 0;
  // Where LoadTools looks, in words for a person; none when it cannot say.
  virtual std::vector<std::string> Places() const { return {}; }
};

class ProfileProvider {
 public:
  virtual ~ProfileProvider() = default;
  virtual Result<std::vector<profiles::Profile>> LoadProfiles() = 0;
  // Where LoadProfiles looks, in words for a person; none when it cannot say.
  virtual std::vector<std::string> Places() const { return {}; }
};

class DotfilesProvider {
 public:
  virtual ~DotfilesProvider() = default;
  virtual Result<std::vector<dotfiles::Dotfile>> LoadDotfiles() = 0;
};

// Everything an engine is built from; any field may be empty.
struct Config {
  std::unique_ptr<adapter::IAdapter> Adapter{};
  std::unique_ptr<engine::Installer> Installer{};
  std::unique_ptr<CatalogProvider> Catalog{};
  std::unique_ptr<ProfileProvider> Profiles{};
  std::unique_ptr<DotfilesProvider> Dotfiles{};
  std::unique_ptr<metadata::Store> Metadata{};
  std::optional<settings::Manager> Settings{};
  std::shared_ptr<util::Logger> Logger{};
  const util::EmbeddedFS* EmbeddedCatalog = nullptr;
  const util::EmbeddedFS* EmbeddedProfiles = nullptr;
  const util::EmbeddedFS* EmbeddedDotfiles = nullptr;
};

// Changes a configuration being built; applied in the order given.
using Option = std::function<void(Config&)>;

// The installer interface over the resolver the engine makes by default.
// Made with `make`, it makes a new resolver when the policy changes (the
// backends keep the policy they were made with).
class ResolverInstaller : public Installer {
 public:
  using MakeResolver = std::function<std::unique_ptr<installer::Resolver>(const installer::DownloadPolicy&)>;
  explicit ResolverInstaller(std::unique_ptr<installer::Resolver> resolver) : resolver_(std::move(resolver)) {}
  ResolverInstaller(MakeResolver make, const installer::DownloadPolicy& policy)
      : resolver_(make(policy)), make_(std::move(make)) {}
  Result<installer::PreparedBundle> PrepareBundle(const Tool& tool, const ToolVersion& version,
                                                  const catalog::Platform& platform) override {
    return resolver_->PrepareBundle(tool, version, platform);
  }
  void installBatch(const std::vector<installer::BatchItem>& items, const catalog::Platform& platform) override {
    resolver_->installBatch(items, platform);
  }
  void SetPolicy(const installer::DownloadPolicy& policy) override {
    if (make_) resolver_ = make_(policy);
  }

 private:
  std::unique_ptr<installer::Resolver> resolver_;
  MakeResolver make_;
};

class Engine : public Api {
 public:
  // The engine for the user's data root (JEV_HOME, else ~/.jev): the
  // adapter, settings, store and logger by default, the options applied,
  // a resolver unless an option gave an installer, and the file providers
  // for the working directory's "catalog", "profiles" and "dotfiles" (with
  // the built-in trees the options named, and the data root's own "catalog"
  // and "profiles" folders) whatever the options said. A data root under
  // "/tmp/" makes a bubble engine.
  static Result<std::unique_ptr<Engine>> New(const std::vector<Option>& options = {});
  // The engine for an explicit configuration: adapter, installer and catalog
  // are required; the store, profiles, dotfiles and logger get defaults.
  // Creates the data-root directories and the state file (`initialize`).
  static Result<std::unique_ptr<Engine>> NewWithConfig(Config config);

  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  // Replaces the engine's logger; the installer keeps the one it was made with.
  void SetLogger(std::shared_ptr<util::Logger> logger) override { logger_ = std::move(logger); }
  util::Logger& logger() const { return *logger_; }
  catalog::Platform Platform() const override { return adapter_->Platform(); }
  std::string GetJEVRoot() const override { return adapter_->GetJEVRoot(); }
  // The settings as the engine acts on them: read when it started, and
  // again after each change.
  const settings::EffectiveSettings& effectiveSettings() const { return effective_; }
  settings::EffectiveSettings Effective() override;
  // The settings table as config.yaml and the defaults make it now; empty
  // without a manager.
  std::vector<settings::SettingsGroup> SettingsGroups() override;
  // Each change is checked (SetSetting refuses a value it could not act
  // on: settingProblem), saved, and acted on at once: the effective
  // settings, the installer's policy and the data root's mode rebuilt.
  // Refused while an install runs ("engine: settings: an install is
  // running; change settings when it is done") and without a manager
  // ("settings manager not available"), with nothing changed. A change
  // whose save fails is still acted on as far as it was saved.
  Status SetSetting(const std::string& id, const std::string& value) override;
  Status ToggleSetting(const std::string& id) override;
  Status ResetSetting(const std::string& id) override;
  bool OfflineMode() override { return effective_.OfflineMode; }
  // Whether the data root's bin directory is on PATH (or in the start-up file).
  bool IsInPATH() override;
  // Adds the data root's bin directory to the shell start-up file.
  Status AddToPATH() override;
  void SetInstallObserver(const InstallObserver& observer) override { observer_ = observer; }

  // The catalog with every version's installed flag computed now from the
  // state file. "engine: load catalog: ..." or "engine: apply installed
  // state: ...".
  Result<std::vector<Tool>> Catalog() override;
  Result<std::shared_ptr<const std::vector<Tool>>> SharedCatalog() override;
  Result<std::vector<Tool>> ListAllTools() { return Catalog(); }
  // A copy of the tool with exactly this id, or none; installed flags as
  // loaded. "engine: GetToolByID: load catalog: ...".
  Result<std::optional<Tool>> GetToolByID(const std::string& id);
  // The default version's install method for this platform (Tool::
  // GetBundleForPlatform), or none for an unknown tool.
  Result<std::optional<catalog::InstallMethod>> GetBundleForPlatform(const std::string& toolID);
  // Copies of the installed records. "engine: list installed records: ...".
  Result<std::vector<metadata::InstalledTool>> InstalledRecords() override;
  // The version of the tool's first record in store order, or none.
  Result<std::optional<std::string>> InstalledVersion(const std::string& toolID) override;

  // Installs one catalog version: drops a stale record, refuses a recorded
  // version (ErrAlreadyInstalled), prepares the bundle, installs it, and
  // records it only once the files are in place.
  Result<InstallResult> InstallTool(const Tool& tool, const ToolVersion& version) override;
  // Installs the catalog's default version and removes every other
  // recorded version of the tool; when the default version is already
  // recorded beside older ones (an update killed half way), only removes.
  Result<InstallResult> UpdateTool(const std::string& toolID) override;
  // Deletes the version's directory (only strictly below tools/<id>/), the
  // bin links that point into it (only links inside bin/), and its record,
  // all under the state file's lock. A record naming anything else is
  // refused before anything is deleted.
  Status RemoveTool(const std::string& toolID, const std::string& version) override;
  // One status per installed record, in store order.
  Result<std::vector<UpdateStatus>> CheckUpdates() override;
  Result<std::vector<ToolUpdate>> UpdateAll() override;
  // Where bin/<id> points, absolute and cleaned.
  Result<std::string> BinaryPath(const std::string& toolID) override;

  // Installs every tool of the profile (pinned major versions when the
  // catalog has them) and then every dotfile, one status each; fails only
  // when the catalog cannot be loaded.
  Result<ProfileResult> ApplyProfile(const profiles::Profile& profile) override;
  // The profiles, as loaded now. "engine: load profiles: ...".
  Result<std::vector<profiles::Profile>> Profiles() override;
  std::vector<std::string> CatalogPlaces() override { return catalog_->Places(); }
  std::vector<std::string> ProfilePlaces() override { return profiles_->Places(); }
  // A copy of the profile for a course code (or id), or none.
  Result<std::optional<profiles::Profile>> FindProfileByCourseCode(const std::string& code) override;

  // The dotfile catalog, as loaded now. "engine: load dotfiles: ...".
  Result<std::vector<dotfiles::Dotfile>> LoadDotfiles() override;
  // Places a catalog dotfile through its source. "engine: install dotfile <id>: ...".
  Result<dotfiles::ApplyResult> InstallDotfile(const dotfiles::Dotfile& dotfile) override;
  // Clones (or updates) a repository into dotfiles/import-scan-<pid> and
  // lists the configuration files it recognises. A working copy there of
  // another repository is left alone: the scan clones into a fresh one.
  Result<DotfileScanResult> ScanGitDotfiles(const std::string& repoURL) override;
  // Places the chosen files and runs the chosen scripts from a working
  // copy; every source must be a regular file that stays inside it (links
  // followed). The result's Err is the first file that failed.
  Result<dotfiles::ApplyResult> ApplyImportedDotfiles(const std::string& repoDir,
                                                      const std::vector<ScannedDotfileConfig>& configs) override;

  // Removes every installed tool through RemoveTool, then deletes and
  // recreates tools/ and bin/, all under the state file's lock. Fails when
  // the lock cannot be taken (a read-only data root) or the records cannot
  // be read; later failures are collected in the result.
  Result<RestoreResult> Restore() override;
  // The health report: PATH, metadata, cache and git checks, then the
  // problems liveChecks and staleTemporaryFiles find. Never fails.
  DoctorReport Doctor() override;

  // An engine on the bubble root `bubbleRoot` (which it sets as JEV_HOME of
  // this process), installing only bubble-compatible methods.
  static Result<std::unique_ptr<Engine>> NewBubble(const std::string& bubbleRoot,
                                                   const std::vector<Option>& options = {});
  // Creates this process's bubble root and describes the shell for it.
  Result<BubbleSession> BubbleStart() override;
  // Deletes a bubble root: only a private directory under the bubble prefix
  // of the temporary directory. Unsets JEV_HOME afterwards.
  Status BubbleStop(const std::string& rootPath) override;

  // Whether this is a bubble engine (its data root lies under "/tmp/").
  bool isBubble() const { return isBubbleRoot(GetJEVRoot()); }
  metadata::Store& store() { return *metadata_; }
  adapter::IAdapter& adapter() { return *adapter_; }

 private:
  explicit Engine(Config config);
  // The default configuration around `adapter` (steps shared by New and
  // NewBubble), the options applied, then NewWithConfig.
  static Result<std::unique_ptr<Engine>> assemble(std::unique_ptr<adapter::IAdapter> adapter, settings::Manager manager,
                                                  bool bubble, const std::vector<Option>& options);
  Status initialize();
  // Runs `change` on the settings manager and rebuilds from the result,
  // as the settings methods say.
  Status changeSettings(const std::function<Status(settings::Manager&)>& change);
  // Counts a running install for ChangeSettings, from start to end.
  class InstallRunning {
   public:
    explicit InstallRunning(Engine& e) : e_(e) {
      std::lock_guard lock(e_.settingsMu_);
      ++e_.installsRunning_;
    }
    ~InstallRunning() {
      std::lock_guard lock(e_.settingsMu_);
      --e_.installsRunning_;
    }
    InstallRunning(const InstallRunning&) = delete;
    InstallRunning& operator=(const InstallRunning&) = delete;

   private:
    Engine& e_;
  };
  // Makes the data root 0700 under strict-permissions (a warning when it
  // cannot be changed), else creates it 0755.
  Status prepareRoot(const std::string& root);
  // After an install: the download cache pruned as the settings ask,
  // `justUsed` kept.
  void pruneDownloadCache(const std::string& justUsed);
  // Whether downloads go to the data root's own cache/ (not a cache-path).
  bool ownCache() const;
  // The catalog as first loaded successfully, shared without a copy; a
  // failed load is tried again on the next call.
  Result<std::shared_ptr<const std::vector<Tool>>> sharedCatalog();
  // sharedCatalog, copied for a caller that changes it.
  Result<std::vector<Tool>> loadCatalog();
  Status applyInstalledState(std::vector<Tool>& tools);
  Status removeStaleMetadataIfNeeded(const std::string& id, const std::string& ver);
  // Drops a stale record of the version, then refuses it when it is still
  // recorded (ErrAlreadyInstalled).
  Status checkNotInstalled(const std::string& id, const std::string& ver);
  // InstallTool, or, when an interrupted update left `latest` recorded, the
  // result of that installation from its record.
  Result<InstallResult> installOrFinish(const Tool& tool, const ToolVersion& latest);
  // Refuses a directory not strictly below tools/<id>/ (outside the data
  // root, or one of its other parts) and a link not inside bin/.
  Status checkRemovable(const std::string& id, const std::string& ver, const std::string& dir,
                        const std::vector<std::string>& links);
  // One tool of a profile, looked up in `byID` (its major version when
  // pinned and present, else the default), installed; `links` gets the bin
  // links of a new install.
  ToolInstallStatus applyProfileTool(const std::string& profileID, const profiles::ToolRef& ref,
                                     const std::map<std::string, const Tool*>& byID, std::vector<std::string>& links);
  // Hands the installer every version of `refs` not yet recorded, so that
  // a package manager installs theirs in one run before the tools one by one.
  void installProfileBatch(const std::vector<profiles::ToolRef>& refs, const std::map<std::string, const Tool*>& byID);
  // Tells the observer of the start-up file the last install put the PATH
  // block in, if it did.
  void notifyPathAdded();
  // Removes tools/<id>/ when nothing is left in it (its last version gone,
  // or a first install failed). Called under the store's hold, so no install
  // of another version is making its staging folder there meanwhile.
  void removeEmptyToolDir(const std::string& id);
  // Deletes `link` when it points into `installDir`; whether it did.
  Result<bool> removeSymlinkIfOwned(const std::string& link, const std::string& installDir);

  std::unique_ptr<adapter::IAdapter> adapter_;
  std::unique_ptr<engine::Installer> installer_;
  std::unique_ptr<CatalogProvider> catalog_;
  std::unique_ptr<ProfileProvider> profiles_;
  std::unique_ptr<DotfilesProvider> dotfileCatalog_;
  std::unique_ptr<metadata::Store> metadata_;
  std::optional<settings::Manager> settings_;
  settings::EffectiveSettings effective_;
  std::shared_ptr<util::Logger> logger_;
  InstallObserver observer_;  // set by the front end before it installs

  std::mutex settingsMu_;  // guards installsRunning_; held while settings change
  int installsRunning_ = 0;

  std::mutex mu_;                                         // guards cachedTools_
  std::shared_ptr<const std::vector<Tool>> cachedTools_;  // null until loaded
};

// The file providers: "catalog", "profiles" and "dotfiles" relative to the
// working directory when something is there (used alone), else the same
// folder of the built-in tree when one is given, with the items of `userDir`
// (when given and present) laid over it: a user item replaces the built-in
// one of the same id in place, the others are appended in walk order. With
// neither, nothing (and no error). A broken user file fails the load as a
// broken working-directory file does. Places() names "./catalog", or "the
// built-in catalog" and `userDir` (profiles alike). Tools and profiles on
// disk and built in are loaded through `cache` (none by default). A folder
// that is a symbolic link is read where it leads, said in `logger`'s log.
// Between the built-in tree and `userDir` lie the catalog sources' trees
// that `layers` names (read at each load), in order, each laid over the
// ones before it; a tool from one carries the source's name.
using LayersFn = std::function<Result<std::vector<sources::Layer>>()>;
std::unique_ptr<CatalogProvider> fileCatalog(const util::EmbeddedFS* fsys, std::string userDir = {},
                                             catalog::CacheConfig cache = {}, std::shared_ptr<util::Logger> logger = {},
                                             LayersFn layers = {});
std::unique_ptr<ProfileProvider> fileProfiles(const util::EmbeddedFS* fsys, std::string userDir = {},
                                              catalog::CacheConfig cache = {},
                                              std::shared_ptr<util::Logger> logger = {}, LayersFn layers = {});
std::unique_ptr<DotfilesProvider> fileDotfiles(const util::EmbeddedFS* fsys);

}  // namespace jev::engine
