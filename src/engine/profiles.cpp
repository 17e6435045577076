// Applying a profile: its tools, then its dotfiles, a status for each.
#include <algorithm>
#include <map>

#include "engine/engine.h"
#include "util/text.h"

namespace jev::engine {

Result<std::vector<profiles::Profile>> Engine::Profiles() {
  auto loaded = profiles_->LoadProfiles();
  if (!loaded) return fail(errorf("engine: load profiles: {}", loaded.error()));
  return loaded;
}

// No matching profile is not an error here: it gives an empty optional. The match is copied out
// because the loaded vector is gone once this returns.
Result<std::optional<profiles::Profile>> Engine::FindProfileByCourseCode(const std::string& code) {
  auto loaded = profiles_->LoadProfiles();
  if (!loaded) return fail(errorf("engine: find profile {}: {}", util::goQuote(code), loaded.error()));
  const profiles::Profile* found = profiles::FindByCourseCode(*loaded, code);
  if (found == nullptr) return std::optional<profiles::Profile>();
  return std::optional<profiles::Profile>(*found);
}

namespace {

// The version a profile's reference names: its pinned major when the tool
// has it, else the default; nullptr when the tool has no versions.
const ToolVersion* profileVersion(const Tool& tool, const profiles::ToolRef& ref) {
  // A major of zero or below means no pin. A pinned major the tool lacks falls back to the default
  // version instead of failing: with major 3 and versions 1 and 2 only, the default is chosen.
  const ToolVersion* version = ref.MajorVersion > 0 ? tool.GetVersionByMajor(ref.MajorVersion) : nullptr;
  return version ? version : tool.GetDefaultVersion();
}

}  // namespace

// Collects the profile's tools that have no record yet and hands them to the installer in one
// batch. Refs missing from the catalog or without versions are left out. Its outcome is not looked
// at here: applyProfileTool still calls InstallTool for every ref afterwards.
void Engine::installProfileBatch(const std::vector<profiles::ToolRef>& refs,
                                 const std::map<std::string, const Tool*>& byID) {
  std::vector<installer::BatchItem> items;
  for (const profiles::ToolRef& ref : refs) {
    auto it = byID.find(ref.ID);
    const ToolVersion* version = it == byID.end() ? nullptr : profileVersion(*it->second, ref);
    if (version == nullptr) continue;
    auto found = metadata_->Find(ref.ID, version->Version);
    // A failed metadata lookup also keeps the tool out of the batch, the same as an existing
    // record.
    if (found && !*found) items.push_back({.Tool = it->second, .Version = version});
  }
  if (!items.empty()) installer_->installBatch(items, Platform());
}

// `links` is filled only by a fresh install; a skipped or failed tool leaves it as the caller
// passed it.
ToolInstallStatus Engine::applyProfileTool(const std::string& profileID, const profiles::ToolRef& ref,
                                           const std::map<std::string, const Tool*>& byID,
                                           std::vector<std::string>& links) {
  auto it = byID.find(ref.ID);
  if (it == byID.end()) {
    util::logf(*logger_, "profile {}: skipping {} \xE2\x80\x94 not in catalog", profileID, ref.ID);
    return {.ToolID = ref.ID, .Err = errorf("tool {} not found in catalog", util::goQuote(ref.ID))};
  }
  const Tool& tool = *it->second;
  const ToolVersion* version = profileVersion(tool, ref);
  if (version == nullptr) return {.ToolID = ref.ID, .Err = errorf("no version available for {}", ref.ID)};
  util::logf(*logger_, "profile {}: installing {}@{}", profileID, ref.ID, version->Version);
  if (observer_.ToolStarted) observer_.ToolStarted(ref.ID, version->Version);
  auto installed = InstallTool(tool, *version);
  ToolInstallStatus status{.ToolID = ref.ID, .Version = version->Version, .Success = installed.has_value()};
  if (installed) {
    links = installed->Result.Symlinks;
  } else if (errorIs(installed.error(), ErrAlreadyInstalled)) {
    // An already recorded version counts as success and is marked skipped, with no error kept.
    status.Success = status.Skipped = true;
    util::logf(*logger_, "profile {}: {}@{} already installed, skipping", profileID, ref.ID, version->Version);
  } else {
    status.Err = installed.error();
    util::logf(*logger_, "profile {}: failed to install {}@{}: {}", profileID, ref.ID, version->Version,
               installed.error());
  }
  return status;
}

Result<ProfileResult> Engine::ApplyProfile(const profiles::Profile& profile) {
  auto tools = loadCatalog();
  if (!tools) return fail(errorf("engine: apply profile {}: load catalog: {}", profile.ID, tools.error()));
  std::map<std::string, const Tool*> byID;
  // emplace keeps the first tool of a repeated id, so later duplicates in the catalog are ignored.
  for (const Tool& t : *tools) byID.emplace(t.ID, &t);
  ProfileResult result{.ProfileID = profile.ID};

  // Pinned refs come first in their own order, then each plain id not already pinned, with no
  // major. For example, ToolRefs [go major 1] and Tools [go, git] give [go@1, git at its default].
  std::vector<profiles::ToolRef> refs = profile.ToolRefs;
  for (const std::string& id : profile.Tools) {
    bool pinned = std::any_of(profile.ToolRefs.begin(), profile.ToolRefs.end(),
                              [&](const profiles::ToolRef& r) { return r.ID == id; });
    if (!pinned) refs.push_back({.ID = id});
  }
  // The batch runs before the per-tool loop, so that loop reports each tool's status in order.
  installProfileBatch(refs, byID);
  for (const profiles::ToolRef& ref : refs) {
    std::vector<std::string> links;
    result.Tools.push_back(applyProfileTool(profile.ID, ref, byID, links));
    // The observer hears of every ref, failures and skips included, with empty links for those.
    if (observer_.ToolDone) observer_.ToolDone(result.Tools.back(), links);
  }

  // Without dotfiles, the dotfile catalog is never loaded.
  if (profile.Dotfiles.empty()) return result;
  auto dotfileCatalog = dotfileCatalog_->LoadDotfiles();
  // A dotfile catalog failure is logged, not returned: the tool statuses stand and Dotfiles stays
  // empty.
  if (!dotfileCatalog) {
    util::logf(*logger_, "profile {}: failed to load dotfiles catalog: {}", profile.ID, dotfileCatalog.error());
    return result;
  }
  std::map<std::string, const dotfiles::Dotfile*> dotfilesByID;
  for (const dotfiles::Dotfile& d : *dotfileCatalog) dotfilesByID.emplace(d.ID, &d);
  // Dotfiles are applied in profile order; an id missing from the catalog gets an error status and
  // the rest still run.
  for (const std::string& id : profile.Dotfiles) {
    auto it = dotfilesByID.find(id);
    if (it == dotfilesByID.end()) {
      util::logf(*logger_, "profile {}: dotfile {} not found in catalog, skipping", profile.ID, util::goQuote(id));
      result.Dotfiles.push_back({.DotfileID = id, .Err = errorf("dotfile {} not found in catalog", util::goQuote(id))});
      continue;
    }
    util::logf(*logger_, "profile {}: applying dotfile {}", profile.ID, id);
    auto applied = InstallDotfile(*it->second);
    DotfileInstallStatus status{.DotfileID = id, .Success = applied.has_value()};
    if (!applied) {
      status.Err = applied.error();
      util::logf(*logger_, "profile {}: failed to apply dotfile {}: {}", profile.ID, id, applied.error());
    }
    result.Dotfiles.push_back(std::move(status));
  }
  return result;
}

}  // namespace jev::engine
