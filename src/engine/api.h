// The engine as its front ends see it: the command line and the JSON-RPC
// service both talk to `Api`, which `Engine` implements and tests fake. The
// engine's own records (InstallResult, ProfileResult, ...) are declared in
// engine/engine.h, which a caller includes to read them.
#pragma once

#include <functional>

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "catalog/tool.h"
#include "dotfiles/dotfile.h"
#include "metadata/store.h"
#include "profiles/profile.h"
#include "settings/manager.h"
#include "util/error.h"
#include "util/log.h"

namespace jev::engine {

struct InstallResult;
struct UpdateStatus;
struct ScannedDotfileConfig;
struct DotfileScanResult;
struct ProfileResult;
struct RestoreResult;
struct DoctorReport;
struct BubbleSession;
struct InstallObserver;

// The version of `tool` that the text `wanted` names: an empty text the
// default version ("no default version available for <id>" when the tool has
// none); otherwise the version whose text equals it, else the first version
// whose major number is the whole number the text starts with ("2", "2.9.9"
// and "2.x" all name major 2; "0" names major 0, but not a version whose
// own text starts with another number); else "version "<wanted>" not found for tool
// <id>". A miss never falls back to the default: the user asked for another.
Result<const catalog::ToolVersion*> chooseVersion(const catalog::Tool& tool, std::string_view wanted);

class Api {
 public:
  virtual ~Api() = default;

  virtual catalog::Platform Platform() const = 0;
  virtual std::string GetJEVRoot() const = 0;
  // Replaces the engine's logger (a service sends its lines to the client).
  virtual void SetLogger(std::shared_ptr<util::Logger> logger) = 0;
  // The settings manager, or nullptr.
  virtual settings::Manager* GetSettings() = 0;
  // Changes the settings through `change`, then acts on them at once. An
  // engine that acts on its settings refuses while an install runs, before
  // anything changes. This one only changes them: "settings manager not
  // available" without a manager.
  virtual Status ChangeSettings(const std::function<Status(settings::Manager&)>& change) {
    settings::Manager* manager = GetSettings();
    if (manager == nullptr) return fail(Error("settings manager not available"));
    return change(*manager);
  }
  // Whether the offline-mode setting is on: then nothing may reach the
  // network.
  virtual bool OfflineMode() { return false; }
  // Whether the data root's bin directory is on PATH (or in the start-up file).
  virtual bool IsInPATH() = 0;
  // Adds the data root's bin directory to the shell start-up file.
  virtual Status AddToPATH() = 0;
  // Whom the installs that follow tell of their progress; a front end that
  // shows none leaves it unset.
  virtual void SetInstallObserver(const InstallObserver& /*observer*/) {}

  // The catalog with every version's installed flag computed now.
  virtual Result<std::vector<catalog::Tool>> Catalog() = 0;
  // The catalog as loaded, shared and not copied; installed flags unset.
  virtual Result<std::shared_ptr<const std::vector<catalog::Tool>>> SharedCatalog() = 0;
  // Copies of the installed records, in store order.
  virtual Result<std::vector<metadata::InstalledTool>> InstalledRecords() = 0;
  // The installed version to act on when a caller names only the tool: the
  // version of its first record in store order, or none. Fails as
  // InstalledRecords does.
  virtual Result<std::optional<std::string>> InstalledVersion(const std::string& toolID) = 0;

  // Installs one catalog version (ErrAlreadyInstalled when it is recorded).
  virtual Result<InstallResult> InstallTool(const catalog::Tool& tool, const catalog::ToolVersion& version) = 0;
  // Installs the default version and removes every other recorded one.
  virtual Result<InstallResult> UpdateTool(const std::string& toolID) = 0;
  // Deletes one installed version: its directory, links and record.
  virtual Status RemoveTool(const std::string& toolID, const std::string& version) = 0;
  // One status per installed record, in store order.
  virtual Result<std::vector<UpdateStatus>> CheckUpdates() = 0;
  // Where bin/<id> points, absolute and cleaned.
  virtual Result<std::string> BinaryPath(const std::string& toolID) = 0;

  // Installs the profile's tools, then its dotfiles, one status each.
  virtual Result<ProfileResult> ApplyProfile(const profiles::Profile& profile) = 0;
  virtual Result<std::vector<profiles::Profile>> Profiles() = 0;
  // Where Catalog and Profiles look, in words for a person ("./catalog", or
  // "the built-in catalog" and the user's folder), for a list that came out empty.
  virtual std::vector<std::string> CatalogPlaces() = 0;
  virtual std::vector<std::string> ProfilePlaces() = 0;
  // The profile for a course code (or id), or none.
  virtual Result<std::optional<profiles::Profile>> FindProfileByCourseCode(const std::string& code) = 0;

  virtual Result<std::vector<dotfiles::Dotfile>> LoadDotfiles() = 0;
  virtual Result<dotfiles::ApplyResult> InstallDotfile(const dotfiles::Dotfile& dotfile) = 0;
  // Clones a repository and lists the configuration files it recognises.
  virtual Result<DotfileScanResult> ScanGitDotfiles(const std::string& repoURL) = 0;
  // Places the chosen files of a working copy that ScanGitDotfiles made.
  virtual Result<dotfiles::ApplyResult> ApplyImportedDotfiles(const std::string& repoDir,
                                                              const std::vector<ScannedDotfileConfig>& configs) = 0;

  // Removes every installed tool and recreates tools/ and bin/.
  virtual Result<RestoreResult> Restore() = 0;
  // The health report; never fails.
  virtual DoctorReport Doctor() = 0;
  // Creates this process's bubble root and describes the shell for it.
  virtual Result<BubbleSession> BubbleStart() = 0;
  // Deletes a bubble root made by BubbleStart.
  virtual Status BubbleStop(const std::string& rootPath) = 0;
};

}  // namespace jev::engine
