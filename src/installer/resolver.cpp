/*
 * Picks and runs the backend that turns one catalog version into a bundle. candidates gathers the
 * version's methods for the platform (falling back to its binary entry as an http method) and
 * ranks them with sortByPriority. skipReason passes over methods whose backend is missing,
 * offline, unavailable or short of root. PrepareBundle then tries the rest in order and returns
 * the first bundle, collecting one reason line per method. installBatch can run beforehand so that
 * batching package managers install several tools in one run. Backends are keyed by method type,
 * and fallback notices go to the observer this thread's ScopedNoticeObserver installed.
 */
#include "installer/resolver.h"

#include <fmt/format.h>

#include <algorithm>
#include <utility>

#include "installer/backends.h"
#include "installer/http_backend.h"
#include "util/process.h"
#include "util/text.h"

namespace jev::installer {

int methodPriority(const MethodType& type) {
  // Built once on first call. For example "http" ranks 1 and "cargo" ranks 5, while a type such as
  // "nix" gets 99 and so is tried after every listed type.
  static const std::map<MethodType, int> kRanks = {{"http", 1}, {"brew", 2}, {"apt", 3}, {"pip", 4}, {"cargo", 5}};
  auto it = kRanks.find(type);
  return it == kRanks.end() ? 99 : it->second;
}

std::vector<InstallMethod> sortByPriority(const std::vector<InstallMethod>& methods) {
  // Traced on cargo, apt, http: i=0 swaps in apt, then http, giving http, cargo, apt; i=1 swaps
  // apt ahead of cargo, giving http, apt, cargo.
  std::vector<InstallMethod> out = methods;
  for (size_t i = 0; i + 1 < out.size(); ++i) {
    for (size_t j = i + 1; j < out.size(); ++j) {
      if (methodPriority(out[j].Type) < methodPriority(out[i].Type)) std::swap(out[i], out[j]);
    }
  }
  return out;
}

// True only when lookPath returns a path; its error detail is dropped.
bool commandExists(const std::string& name) { return util::process::lookPath(name).has_value(); }

std::shared_ptr<util::Logger> standardLogger() {
  // The no-op deleter keeps the shared_ptr from ever deleting the process-wide log, so copies may
  // outlive any scope.
  return std::shared_ptr<util::Logger>(&util::standardLog(), [](util::Logger*) {});
}

// cfg.State is not kept here; only NewResolver uses it, passing it to the default backends.
Resolver::Resolver(ResolverConfig cfg)
    : platform_(std::move(cfg.Platform)),
      bubble_(cfg.Bubble),
      jevRoot_(std::move(cfg.JEVRoot)),
      logger_(cfg.Logger ? std::move(cfg.Logger) : standardLogger()),
      policy_(std::move(cfg.Policy)) {}

Error offlineNotCached(const std::string& url) { return errorf("offline mode: {} is not in the cache", url); }

std::unique_ptr<Resolver> Resolver::NewResolver(ResolverConfig cfg) {
  // State is taken out before cfg is moved into the constructor, which would otherwise consume it.
  std::shared_ptr<InstalledState> state = std::move(cfg.State);
  auto r = std::make_unique<Resolver>(std::move(cfg));
  // The backends receive r->logger_, which is the standard log when cfg had none, and a later
  // backend of an already registered type replaces the earlier one.
  for (std::unique_ptr<Backend>& b : defaultBackends(r->logger_, r->policy_, state)) r->Register(std::move(b));
  return r;
}

void Resolver::Register(std::unique_ptr<Backend> backend) {
  MethodType type = backend->Type();
  // Any backend already filed under this type is destroyed here.
  backends_[type] = std::move(backend);
}

namespace {

// The observer of this thread's notices (ScopedNoticeObserver).
thread_local NoticeObserver currentNotice;

// Installed system-wide by the system's own package manager.
bool isSystemPackage(const MethodType& type) { return type == "apt" || type == "brew"; }

// The distinct types of `methods` in order, ", "-separated.
std::string typeList(const std::vector<InstallMethod>& methods) {
  std::vector<std::string> types;
  std::string out;
  for (const InstallMethod& m : methods) {
    // Keeps first-seen order: apt, brew, apt gives "apt, brew".
    if (std::find(types.begin(), types.end(), m.Type) != types.end()) continue;
    out += (types.empty() ? "" : ", ") + m.Type;
    types.push_back(m.Type);
  }
  return out;
}

// What is done after a failed download, when `next` is tried.
std::string fallbackWords(const MethodType& next) {
  // Only a following http method counts as another download; any other type is named as a package.
  if (next == "http") return "trying the next download";
  return fmt::format("installing the {} package instead", next);
}

}  // namespace

ScopedNoticeObserver::ScopedNoticeObserver(NoticeObserver observer)
    : previous_(std::exchange(currentNotice, std::move(observer))) {}

ScopedNoticeObserver::~ScopedNoticeObserver() { currentNotice = std::move(previous_); }

void Resolver::notice(const std::string& line) {
  logger_->Printf(line);
  // An empty NoticeObserver means no scope is active on this thread, so the line only reaches the
  // log.
  if (currentNotice) currentNotice(line);
}

Result<std::vector<InstallMethod>> Resolver::candidates(const Tool& tool, const ToolVersion& version,
                                                        const Platform& platform) {
  std::vector<InstallMethod> found = version.MethodsForPlatform(platform, bubble_);
  if (found.empty()) {
    // The binary entry is used only when the version lists no method for the platform, and the
    // http method made from it is marked bubble-compatible so it also works in a bubble.
    if (auto bin = version.Binaries.find(platform); bin != version.Binaries.end()) {
      found.push_back(InstallMethod{.Type = "http",
                                    .Platforms = {platform},
                                    .BubbleCompat = true,
                                    .URL = bin->second.URL,
                                    .SHA256 = bin->second.SHA256,
                                    .Size = bin->second.Size,
                                    .Format = bin->second.Format,
                                    .BinPath = bin->second.BinPath});
    }
  }
  if (!found.empty()) return sortByPriority(found);
  // A throw-away root is all that stands in the way of a system package.
  std::vector<InstallMethod> all = version.MethodsForPlatform(platform, false);
  // all_of is true on an empty list, so the emptiness check keeps a version with no methods on the
  // generic error below.
  if (bubble_ && !all.empty() &&
      std::all_of(all.begin(), all.end(), [](const InstallMethod& m) { return isSystemPackage(m.Type); })) {
    return fail(
        errorf("{}: only a system package ({}) is available, and {} is a throw-away data root (under /tmp, "
               "or a bubble), where jev installs no system packages",
               tool.ID, typeList(all), jevRoot_));
  }
  return fail(errorf("installer: no install method available for {}@{} on {} (bubble={})", tool.ID, version.Version,
                     platform, util::formatBool(bubble_)));
}

std::string Resolver::skipReason(const InstallMethod& method) {
  // The checks run in this order, so an unregistered type reports that before any offline or root
  // reason does, and every reason is indented two spaces to sit in the joined failure list.
  auto it = backends_.find(method.Type);
  if (it == backends_.end()) return fmt::format("  {}: no backend registered", method.Type);
  Backend& backend = *it->second;
  // A package manager always reaches the network: offline, it is not run.
  if (policy_.Offline && method.Type != "http") {
    return fmt::format("  {}: offline mode: {} is not run", method.Type, method.Type);
  }
  if (!backend.Available()) {
    // Only this case is logged on the spot; the other reasons appear only in the final error.
    util::logf(*logger_, "installer: backend {} not available, trying next", method.Type);
    return fmt::format("  {}: prerequisites not installed", method.Type);
  }
  if (backend.LacksRoot())
    return fmt::format("  {}: installing it needs root, and there is no usable sudo", method.Type);
  return "";
}

void Resolver::installBatch(const std::vector<BatchItem>& items, const Platform& platform) {
  if (policy_.Offline) return;
  std::map<MethodType, std::vector<std::string>> batches;
  for (const BatchItem& item : items) {
    // A version with no candidates is skipped here; its own PrepareBundle reports the error later.
    auto sorted = candidates(*item.Tool, *item.Version, platform);
    if (!sorted) continue;
    for (const InstallMethod& method : *sorted) {
      // Methods that would be skipped are passed over, so the method considered is the one
      // PrepareBundle would actually run first.
      if (!skipReason(method).empty()) continue;
      if (auto* batching = dynamic_cast<BatchingBackend*>(backends_.at(method.Type).get())) {
        std::vector<std::string>& pkgs = batches[method.Type];
        auto pkg = batching->batchPackage(*item.Tool, method);
        // A package the backend refuses is left out, and a package already listed is not added
        // twice.
        if (pkg && std::find(pkgs.begin(), pkgs.end(), *pkg) == pkgs.end()) pkgs.push_back(*pkg);
      }
      break;  // the first method tried decides
    }
  }
  for (const auto& [type, pkgs] : batches) {
    // A single package gains nothing from a batch and is left to its PrepareBundle.
    if (pkgs.size() < 2) continue;
    // Every type in batches came from a successful BatchingBackend cast above, so this reference
    // cast matches.
    if (auto st = dynamic_cast<BatchingBackend&>(*backends_[type]).installBatch(pkgs); !st) {
      util::logf(*logger_, "installer: {}: one run for {} packages failed: {}; installing one at a time", type,
                 pkgs.size(), st.error());
    }
  }
}

Result<PreparedBundle> Resolver::PrepareBundle(const Tool& tool, const ToolVersion& version, const Platform& platform) {
  auto sorted = candidates(tool, version, platform);
  if (!sorted) return fail(sorted.error());
  // Nothing could run: said at once, not after a failed sudo.
  bool allLackRoot = !policy_.Offline && std::all_of(sorted->begin(), sorted->end(), [&](const InstallMethod& m) {
    auto it = backends_.find(m.Type);
    return it != backends_.end() && it->second->Available() && it->second->LacksRoot();
  });
  if (allLackRoot) {
    return fail(
        errorf("{}: only a system package ({}) is available and installing it needs root; no download method "
               "exists for {}",
               tool.ID, typeList(*sorted), platform));
  }
  std::vector<std::string> reasons;
  std::string downloadFailed;  // "<id>: download failed (<why>)" until a next method runs
  for (const InstallMethod& method : *sorted) {
    if (std::string why = skipReason(method); !why.empty()) {
      reasons.push_back(std::move(why));
      continue;
    }
    // The pending download failure is announced only once a later method actually runs; exchange
    // clears it, so each failure is announced at most once, and one followed by nothing runnable
    // shows only in the final error.
    if (!downloadFailed.empty()) notice(std::exchange(downloadFailed, "") + "; " + fallbackWords(method.Type));
    util::logf(*logger_, "installer: using {} backend for {}@{}", method.Type, tool.ID, version.Version);
    auto prepared = backends_.at(method.Type)->PrepareBundle(tool, version, method, jevRoot_);
    if (prepared) return prepared;
    Error err =
        errorf("installer: {} backend failed for {}@{}: {}", method.Type, tool.ID, version.Version, prepared.error());
    logger_->Printf(err.message());
    reasons.push_back(fmt::format("  {}: {}", method.Type, prepared.error().message()));
    if (method.Type == "http") {
      // Only http failures set up a notice; a failed package manager just adds its reason line.
      downloadFailed = fmt::format("{}: download failed ({})", tool.ID, downloadFailure(prepared.error()));
    }
  }
  std::string joined;
  // Reasons from skipped and failed methods follow the order of sorted, joined with newlines and
  // no trailing one.
  for (size_t i = 0; i < reasons.size(); ++i) joined += (i == 0 ? "" : "\n") + reasons[i];
  return fail(errorf("installer: all methods failed for {}@{} on {}:\n{}", tool.ID, version.Version, platform, joined));
}

}  // namespace jev::installer
