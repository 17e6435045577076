// The engine as its front ends see it, in five roles (tools, profiles,
// dotfiles, host, settings): `Engine` implements them all, `Api` is their
// union for the service, and a front-end function that needs one role takes
// that role alone, so that a test fakes only what it uses. The engine's own
// records (InstallResult, ProfileResult, ...) are declared in
// engine/engine.h, which a caller includes to read them.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "catalog/tool.h"
#include "dotfiles/dotfile.h"
#include "metadata/store.h"
#include "profiles/profile.h"
#include "settings/effective.h"
#include "settings/manager.h"
#include "util/error.h"
#include "util/log.h"

namespace jev::engine {

struct InstallResult;
struct UpdateStatus;
struct ToolUpdate;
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

// The tools: the catalog, the installed records and what changes them.
class ToolsApi {
 public:
  virtual ~ToolsApi() = default;

  // The catalog with every version's installed flag computed now.
  virtual Result<std::vector<catalog::Tool>> Catalog() = 0;
  // The catalog as loaded, shared and not copied; installed flags unset.
  virtual Result<std::shared_ptr<const std::vector<catalog::Tool>>> SharedCatalog() = 0;
  // Where Catalog looks, in words for a person ("./catalog", or "the
  // built-in catalog" and the user's folder), for a list that came out empty.
  virtual std::vector<std::string> CatalogPlaces() = 0;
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
  // UpdateTool for every tool with a newer catalog version, in store order;
  // a failure is that tool's result and the others are still updated.
  virtual Result<std::vector<ToolUpdate>> UpdateAll() = 0;
  // Where bin/<id> points, absolute and cleaned.
  virtual Result<std::string> BinaryPath(const std::string& toolID) = 0;
  // Whom the installs that follow (a profile's too) tell of their progress;
  // a front end that shows none leaves it unset.
  virtual void SetInstallObserver(const InstallObserver& /*observer*/) {}
};

// The course profiles.
class ProfilesApi {
 public:
  virtual ~ProfilesApi() = default;

  // Installs the profile's tools, then its dotfiles, one status each.
  virtual Result<ProfileResult> ApplyProfile(const profiles::Profile& profile) = 0;
  virtual Result<std::vector<profiles::Profile>> Profiles() = 0;
  // Where Profiles looks, in words for a person, for a list that came out empty.
  virtual std::vector<std::string> ProfilePlaces() = 0;
  // The profile for a course code (or id), or none.
  virtual Result<std::optional<profiles::Profile>> FindProfileByCourseCode(const std::string& code) = 0;
};

// The dotfiles: the catalog's, and those imported from a repository.
class DotfilesApi {
 public:
  virtual ~DotfilesApi() = default;

  virtual Result<std::vector<dotfiles::Dotfile>> LoadDotfiles() = 0;
  virtual Result<dotfiles::ApplyResult> InstallDotfile(const dotfiles::Dotfile& dotfile) = 0;
  // Clones a repository and lists the configuration files it recognises.
  virtual Result<DotfileScanResult> ScanGitDotfiles(const std::string& repoURL) = 0;
  // Places the chosen files of a working copy that ScanGitDotfiles made.
  virtual Result<dotfiles::ApplyResult> ApplyImportedDotfiles(const std::string& repoDir,
                                                              const std::vector<ScannedDotfileConfig>& configs) = 0;
};

// The data root and the machine: platform, PATH, health, restore, bubbles.
class HostApi {
 public:
  virtual ~HostApi() = default;

  virtual catalog::Platform Platform() const = 0;
  virtual std::string GetJEVRoot() const = 0;
  // Replaces the engine's logger (a service sends its lines to the client).
  virtual void SetLogger(std::shared_ptr<util::Logger> logger) = 0;
  // Whether the data root's bin directory is on PATH (or in the start-up file).
  virtual bool IsInPATH() = 0;
  // Adds the data root's bin directory to the shell start-up file.
  virtual Status AddToPATH() = 0;
  // Removes every installed tool and recreates tools/ and bin/.
  virtual Result<RestoreResult> Restore() = 0;
  // The health report; never fails.
  virtual DoctorReport Doctor() = 0;
  // Creates this process's bubble root and describes the shell for it.
  virtual Result<BubbleSession> BubbleStart() = 0;
  // Deletes a bubble root made by BubbleStart.
  virtual Status BubbleStop(const std::string& rootPath) = 0;
};

// The user's settings. Every change is checked, written to config.yaml and
// acted on at once; an engine that acts on its settings refuses a change
// while an install runs, before anything changes. Without settings, a
// change fails as "settings manager not available" and the table is empty.
class SettingsApi {
 public:
  virtual ~SettingsApi() = default;

  // The settings table with the values now in force.
  virtual std::vector<settings::SettingsGroup> SettingsGroups() = 0;
  // Sets one setting. A value the engine could not act on is refused
  // ("settings: <id> is "<value>", not <what it must be>") with nothing
  // written; an unknown id as "settings: unknown setting "<id>"".
  virtual Status SetSetting(const std::string& id, const std::string& value) = 0;
  // Flips a true/false setting.
  virtual Status ToggleSetting(const std::string& id) = 0;
  // Puts a setting's default back.
  virtual Status ResetSetting(const std::string& id) = 0;
  // The settings as acted on: parsed, with defaults for unreadable values.
  virtual settings::EffectiveSettings Effective() = 0;
  // Whether the offline-mode setting is on: then nothing may reach the
  // network.
  virtual bool OfflineMode() { return Effective().OfflineMode; }
};

// Every role at once: what the service and the command line's start get.
class Api : public ToolsApi, public ProfilesApi, public DotfilesApi, public HostApi, public SettingsApi {};

}  // namespace jev::engine
