// Catalog access: the cached load, installed flags, lookups.
#include <map>
#include <set>

#include "engine/engine.h"

namespace jev::engine {

Result<std::shared_ptr<const std::vector<Tool>>> Engine::sharedCatalog() {
  // The lock covers both the check and the load, so concurrent callers load the catalog at most
  // once; a failed load is not cached and the next call tries again.
  std::lock_guard guard(mu_);
  if (!cachedTools_) {
    auto tools = catalog_->LoadTools();
    if (!tools) return fail(tools.error());
    cachedTools_ = std::make_shared<const std::vector<Tool>>(std::move(*tools));
  }
  return cachedTools_;
}

Result<std::vector<Tool>> Engine::loadCatalog() {
  auto tools = sharedCatalog();
  if (!tools) return fail(tools.error());
  // A full copy of the shared catalog, so callers can set installed flags without touching the
  // cache.
  return **tools;
}

Status Engine::applyInstalledState(std::vector<Tool>& tools) {
  auto state = metadata_->Load();
  if (!state) return fail(errorf("engine: apply installed state: {}", state.error()));
  // Tool id to the set of its recorded versions; duplicate records collapse into one.
  std::map<std::string, std::set<std::string>> installed;
  for (const metadata::InstalledTool& r : state->Installed) installed[r.ToolID].insert(r.Version);
  for (Tool& tool : tools) {
    auto found = installed.find(tool.ID);
    // Every flag is rewritten, and it is true only when that exact version string is recorded, so
    // stale flags from an earlier state are cleared.
    for (ToolVersion& v : tool.Versions) v.Installed = found != installed.end() && found->second.contains(v.Version);
  }
  return {};
}

Result<std::vector<Tool>> Engine::Catalog() {
  auto tools = loadCatalog();
  if (!tools) return fail(errorf("engine: load catalog: {}", tools.error()));
  // applyInstalledState already names itself: its error is passed on as it is.
  if (auto st = applyInstalledState(*tools); !st) return fail(st.error());
  return tools;
}

Result<std::shared_ptr<const std::vector<Tool>>> Engine::SharedCatalog() {
  auto tools = sharedCatalog();
  if (!tools) return fail(errorf("engine: load catalog: {}", tools.error()));
  return tools;
}

Result<std::optional<Tool>> Engine::GetToolByID(const std::string& id) {
  auto tools = sharedCatalog();
  if (!tools) return fail(errorf("engine: GetToolByID: load catalog: {}", tools.error()));
  for (const Tool& tool : **tools) {
    // The first tool with the id wins, and a copy is returned.
    if (tool.ID == id) return std::optional<Tool>(tool);
  }
  return std::optional<Tool>();
}

Result<std::optional<catalog::InstallMethod>> Engine::GetBundleForPlatform(const std::string& toolID) {
  auto tool = GetToolByID(toolID);
  if (!tool) return fail(tool.error());
  // An unknown tool gives an empty result, not an error.
  if (!*tool) return std::optional<catalog::InstallMethod>();
  return (*tool)->GetBundleForPlatform(Platform());
}

Result<std::vector<metadata::InstalledTool>> Engine::InstalledRecords() {
  auto state = metadata_->Load();
  if (!state) return fail(errorf("engine: list installed records: {}", state.error()));
  // The loaded state is a local, so its list is moved out instead of copied.
  return std::move(state->Installed);
}

}  // namespace jev::engine
