#include "installer/resolver.h"

#include <algorithm>

#include "installer/backends.h"
#include "util/process.h"
#include "util/text.h"

namespace jev::installer {

int methodPriority(const MethodType& type) {
  static const std::map<MethodType, int> kRanks = {{"http", 1}, {"brew", 2}, {"apt", 3}, {"pip", 4}, {"cargo", 5}};
  auto it = kRanks.find(type);
  return it == kRanks.end() ? 99 : it->second;
}

std::vector<InstallMethod> sortByPriority(const std::vector<InstallMethod>& methods) {
  std::vector<InstallMethod> out = methods;
  for (size_t i = 0; i + 1 < out.size(); ++i) {
    for (size_t j = i + 1; j < out.size(); ++j) {
      if (methodPriority(out[j].Type) < methodPriority(out[i].Type)) std::swap(out[i], out[j]);
    }
  }
  return out;
}

bool commandExists(const std::string& name) { return util::process::lookPath(name).has_value(); }

std::shared_ptr<util::Logger> standardLogger() {
  return std::shared_ptr<util::Logger>(&util::standardLog(), [](util::Logger*) {});
}

Resolver::Resolver(ResolverConfig cfg)
    : platform_(std::move(cfg.Platform)),
      bubble_(cfg.Bubble),
      jevRoot_(std::move(cfg.JEVRoot)),
      logger_(cfg.Logger ? std::move(cfg.Logger) : standardLogger()),
      policy_(std::move(cfg.Policy)) {}

Error offlineNotCached(const std::string& url) { return errorf("offline mode: {} is not in the cache", url); }

std::unique_ptr<Resolver> Resolver::NewResolver(ResolverConfig cfg) {
  auto r = std::make_unique<Resolver>(std::move(cfg));
  for (std::unique_ptr<Backend>& b : defaultBackends(r->logger_, r->policy_)) r->Register(std::move(b));
  return r;
}

void Resolver::Register(std::unique_ptr<Backend> backend) {
  MethodType type = backend->Type();
  backends_[type] = std::move(backend);
}

std::vector<InstallMethod> Resolver::triedMethods(const ToolVersion& version, const Platform& platform) const {
  std::vector<InstallMethod> candidates = version.MethodsForPlatform(platform, bubble_);
  if (candidates.empty()) {
    if (auto bin = version.Binaries.find(platform); bin != version.Binaries.end()) {
      candidates.push_back(InstallMethod{.Type = "http",
                                         .Platforms = {platform},
                                         .BubbleCompat = true,
                                         .URL = bin->second.URL,
                                         .SHA256 = bin->second.SHA256,
                                         .Size = bin->second.Size,
                                         .Format = bin->second.Format,
                                         .BinPath = bin->second.BinPath});
    }
  }
  return sortByPriority(candidates);
}

void Resolver::installBatch(const std::vector<BatchItem>& items, const Platform& platform) {
  if (policy_.Offline) return;
  std::map<MethodType, std::vector<std::string>> batches;
  for (const BatchItem& item : items) {
    for (const InstallMethod& method : triedMethods(*item.Version, platform)) {
      auto it = backends_.find(method.Type);
      if (it == backends_.end() || !it->second->Available()) continue;
      if (auto* batching = dynamic_cast<BatchingBackend*>(it->second.get())) {
        std::vector<std::string>& pkgs = batches[method.Type];
        auto pkg = batching->batchPackage(*item.Tool, method);
        if (pkg && std::find(pkgs.begin(), pkgs.end(), *pkg) == pkgs.end()) pkgs.push_back(*pkg);
      }
      break;  // the first method tried decides
    }
  }
  for (const auto& [type, pkgs] : batches) {
    if (pkgs.size() < 2) continue;
    if (auto st = dynamic_cast<BatchingBackend&>(*backends_[type]).installBatch(pkgs); !st) {
      util::logf(*logger_, "installer: {}: one run for {} packages failed: {}; installing one at a time", type,
                 pkgs.size(), st.error());
    }
  }
}

Result<PreparedBundle> Resolver::PrepareBundle(const Tool& tool, const ToolVersion& version, const Platform& platform) {
  std::vector<InstallMethod> candidates = triedMethods(version, platform);
  if (candidates.empty()) {
    return fail(errorf("installer: no install method available for {}@{} on {} (bubble={})", tool.ID, version.Version,
                       platform, util::formatBool(bubble_)));
  }
  std::vector<std::string> reasons;
  for (const InstallMethod& method : candidates) {
    auto it = backends_.find(method.Type);
    if (it == backends_.end()) {
      reasons.push_back(fmt::format("  {}: no backend registered", method.Type));
      continue;
    }
    Backend& backend = *it->second;
    // A package manager always reaches the network: offline, it is not run.
    if (policy_.Offline && method.Type != "http") {
      reasons.push_back(fmt::format("  {}: offline mode: {} is not run", method.Type, method.Type));
      continue;
    }
    if (!backend.Available()) {
      util::logf(*logger_, "installer: backend {} not available, trying next", method.Type);
      reasons.push_back(fmt::format("  {}: prerequisites not installed", method.Type));
      continue;
    }
    util::logf(*logger_, "installer: using {} backend for {}@{}", method.Type, tool.ID, version.Version);
    auto prepared = backend.PrepareBundle(tool, version, method, jevRoot_);
    if (prepared) return prepared;
    Error err =
        errorf("installer: {} backend failed for {}@{}: {}", method.Type, tool.ID, version.Version, prepared.error());
    logger_->Printf(err.message());
    reasons.push_back(fmt::format("  {}: {}", method.Type, prepared.error().message()));
  }
  std::string joined;
  for (size_t i = 0; i < reasons.size(); ++i) joined += (i == 0 ? "" : "\n") + reasons[i];
  return fail(errorf("installer: all methods failed for {}@{} on {}:\n{}", tool.ID, version.Version, platform, joined));
}

}  // namespace jev::installer
