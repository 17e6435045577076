// Building and starting an engine, and its small accessors.
#include "engine/engine.h"

#include <sys/stat.h>

#include <cerrno>

#include "engine/effective.h"
#include "installer/download_cache.h"
#include "util/data_root.h"
#include "util/fs.h"
#include "util/path.h"

namespace jev::engine {

// effective_ reads settings_ and adapter_, and members initialize in their declaration order, so
// both must be declared before it.
Engine::Engine(Config config)
    : adapter_(std::move(config.Adapter)),
      installer_(std::move(config.Installer)),
      catalog_(std::move(config.Catalog)),
      profiles_(std::move(config.Profiles)),
      dotfileCatalog_(std::move(config.Dotfiles)),
      metadata_(std::move(config.Metadata)),
      settings_(std::move(config.Settings)),
      effective_(readSettings(settings_ ? &*settings_ : nullptr, adapter_->GetJEVRoot())),
      logger_(std::move(config.Logger)) {}

namespace {

std::string statePath(const std::string& jevRoot) { return util::DataRoot(jevRoot).stateFile(); }

// The installer's view of the installed state: the engine's own store.
class StoreState : public installer::InstalledState {
 public:
  explicit StoreState(metadata::Store& store) : store_(store) {}
  Result<bool> IsRecorded(const std::string& toolID, const std::string& version) override {
    return store_.IsInstalled(toolID, version);
  }

 private:
  // The store is held by reference: it must outlive this object.
  metadata::Store& store_;
};

}  // namespace

Result<std::unique_ptr<Engine>> Engine::New(const std::vector<Option>& options) {
  auto adapter = adapter::NewAdapter();
  if (!adapter) return fail(errorf("engine: create adapter: {}", adapter.error()));
  std::string root = (*adapter)->GetJEVRoot();
  auto manager = settings::Manager::NewManager(root);
  if (!manager) return fail(errorf("engine: init settings: {}", manager.error()));
  // Whether the engine is a bubble is decided by its root, through isBubbleRoot.
  return assemble(std::move(*adapter), std::move(*manager), isBubbleRoot(root), options);
}

Result<std::unique_ptr<Engine>> Engine::assemble(std::unique_ptr<adapter::IAdapter> adapter, settings::Manager manager,
                                                 bool bubble, const std::vector<Option>& options) {
  std::string root = adapter->GetJEVRoot();
  Config config;
  config.Adapter = std::move(adapter);
  // The defaults are set before the options so that an option can replace them; options run in
  // order, so a later one overrides an earlier one.
  config.Metadata = std::make_unique<metadata::Store>(statePath(root));
  config.Settings = std::move(manager);
  config.Logger = installer::standardLogger();
  for (const Option& option : options) option(config);
  // An option may have cleared the store; it is made again so the installer below has one.
  if (!config.Metadata) config.Metadata = std::make_unique<metadata::Store>(statePath(root));
  if (!config.Installer) {
    installer::DownloadPolicy policy =
        downloadPolicy(readSettings(config.Settings ? &*config.Settings : nullptr, root));
    // The store outlives the installer: both are the engine's, and the
    // resolver is made anew only while the engine lives.
    auto state = std::make_shared<StoreState>(*config.Metadata);
    // Everything is captured by value, so the installer can build a resolver later for a new
    // policy.
    auto make = [platform = config.Adapter->Platform(), bubble, root, logger = config.Logger,
                 state](const installer::DownloadPolicy& p) {
      return installer::Resolver::NewResolver(
          {.Platform = platform, .Bubble = bubble, .JEVRoot = root, .Logger = logger, .Policy = p, .State = state});
    };
    config.Installer = std::make_unique<ResolverInstaller>(make, policy);
  }
  catalog::CacheConfig cache = catalog::cacheFor(root);
  LayersFn layers = [root] { return sources::layers(root); };
  // Catalog, profiles and dotfiles are always built here, after the options, from whatever
  // embedded data an option set.
  config.Catalog = fileCatalog(config.EmbeddedCatalog, util::DataRoot(root).catalog(), cache, config.Logger, layers);
  config.Profiles =
      fileProfiles(config.EmbeddedProfiles, util::DataRoot(root).profiles(), cache, config.Logger, layers);
  config.Dotfiles = fileDotfiles(config.EmbeddedDotfiles);
  return NewWithConfig(std::move(config));
}

Result<std::unique_ptr<Engine>> Engine::NewWithConfig(Config config) {
  // Only these three are required; every other part gets a default below.
  if (!config.Adapter) return fail(Error("engine: adapter is required"));
  if (!config.Installer) return fail(Error("engine: installer is required"));
  if (!config.Catalog) return fail(Error("engine: catalog is required"));
  if (!config.Metadata) config.Metadata = std::make_unique<metadata::Store>(statePath(config.Adapter->GetJEVRoot()));
  if (!config.Profiles) config.Profiles = fileProfiles(nullptr);
  if (!config.Dotfiles) config.Dotfiles = fileDotfiles(nullptr);
  if (!config.Logger) config.Logger = installer::standardLogger();
  std::unique_ptr<Engine> e(new Engine(std::move(config)));
  // If initialize fails, the unique_ptr destroys the half-made engine.
  if (auto st = e->initialize(); !st) return fail(st.error());
  // Warnings gathered while reading the settings are logged once, after a successful start.
  for (const std::string& warning : e->effective_.Warnings) util::warnf(*e->logger_, "{}", warning);
  util::logf(*e->logger_, "engine initialized: platform={} root={} metadata={}", e->Platform(), e->GetJEVRoot(),
             e->metadata_->Path());
  return e;
}

Status Engine::initialize() {
  std::string root = GetJEVRoot();
  // An empty root is refused before anything is created.
  if (root.empty()) return fail(Error("engine: initialize: adapter returned empty JEV root"));
  if (auto st = prepareRoot(root); !st) return st;
  util::DataRoot layout(root);
  // These are made at 0755 even under strict permissions; only the root itself is made private.
  for (const std::string& dir : {layout.cache(), layout.metadata(), layout.tools(), layout.bin()}) {
    if (auto st = util::mkdirAll(dir, 0755); !st) {
      return fail(errorf("engine: initialize: create {}: {}", dir, st.error()));
    }
  }
  if (auto st = metadata_->Ensure(); !st) return fail(errorf("engine: initialize metadata: {}", st.error()));
  // A cache outside the data root is claimed here; pruneDownloadCache later prunes such a cache
  // only while isClaimed holds for it.
  if (!ownCache()) installer::claimDownloadCache(effective_.CacheDir);
  return {};
}

// A plain string comparison: the same folder spelled another way counts as a foreign cache.
bool Engine::ownCache() const { return effective_.CacheDir == util::DataRoot(GetJEVRoot()).cache(); }

Status Engine::prepareRoot(const std::string& root) {
  unsigned mode = effective_.StrictPermissions ? 0700 : 0755;
  if (auto st = util::mkdirAll(root, mode); !st)
    return fail(errorf("engine: initialize: create {}: {}", root, st.error()));
  if (!effective_.StrictPermissions) return {};
  // Existing roots too: downloads, state and settings are the user's alone.
  // A root that cannot be changed (read-only) still serves what only reads.
  struct stat st {};
  // No change is needed when the permission bits, setuid, setgid and sticky included, are exactly
  // 0700; if stat fails, chmod is still tried.
  if (::stat(root.c_str(), &st) == 0 && (st.st_mode & 07777) == 0700) return {};
  // Failing to chmod only warns, so a read-only root still starts.
  if (::chmod(root.c_str(), 0700) != 0) {
    util::warnf(*logger_, "engine: WARNING \xE2\x80\x94 cannot make {} private: {}", root,
                Error::fromErrno("chmod", root, errno));
  }
  return {};
}

void Engine::pruneDownloadCache(const std::string& justUsed) {
  // MiB to bytes: a limit of 512 gives 512 << 20 = 536870912.
  uint64_t limit = effective_.CacheSizeLimitMiB << 20;
  if (!effective_.AutoClean && limit == 0) return;
  if (!ownCache() && !installer::isClaimed(effective_.CacheDir)) {
    util::logf(*logger_, "cache: {} holds files jev did not put there: not pruned", effective_.CacheDir);
    return;
  }
  // The file just used is kept whatever the limit.
  installer::pruneDownloadCache(effective_.CacheDir,
                                {.AutoClean = effective_.AutoClean, .LimitBytes = limit, .Keep = justUsed}, *logger_);
}

bool Engine::IsInPATH() { return adapter_->IsInPATH(util::DataRoot(GetJEVRoot()).bin()); }

Status Engine::AddToPATH() {
  Status st = adapter_->AddToPATH(util::DataRoot(GetJEVRoot()).bin());
  // Asked for outright, so no later install reports it as its own.
  adapter_->TakeAddedPathFile();
  return st;
}

void Engine::notifyPathAdded() {
  // Taking the file clears it, so each addition is reported once, and only when an observer
  // handles PathAdded.
  std::string rc = adapter_->TakeAddedPathFile();
  if (!rc.empty() && observer_.PathAdded) observer_.PathAdded(rc);
}

}  // namespace jev::engine
