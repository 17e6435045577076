// The engine's API for the service's tests: fixed answers, a record of the
// calls, and a log line written by every call that installs.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/engine.h"

namespace jev::serve {

// Stands in for the engine. Each override returns a fixed or field-driven answer, and those that
// act append a line to calls, so a test can check which operations ran, in what order and with
// what arguments.
class FakeEngine : public engine::Api {
 public:
  // Returned by Catalog and SharedCatalog. Tests fill it to decide which tool ids an installTool
  // request can find.
  std::vector<catalog::Tool> tools;
  std::vector<profiles::Profile> profiles;
  std::vector<std::string> calls;  // "<operation> <arguments>"
  // BinaryPath builds its paths from this base, and GetJEVRoot and Doctor report it. Tests that
  // check real directories point it at a temporary directory.
  std::string root = "/home/u/.jev";
  // Empty unless a test sets it. While it is empty, SettingsGroups is empty and every settings
  // change fails with "settings manager not available".
  std::optional<settings::Manager> settings;
  // Set only through SetLogger. InstallTool dereferences it, so SetLogger must have been called
  // before any install.
  std::shared_ptr<util::Logger> logger;

  // The comma operator records the call first, then yields a default-constructed Status.
  Status AddToPATH() override { return note("AddToPATH"), Status{}; }
  Result<dotfiles::ApplyResult> ApplyImportedDotfiles(
      const std::string& repoDir, const std::vector<engine::ScannedDotfileConfig>& configs) override {
    // Records the repo dir and only the count of configs, so a test can see how many configs
    // reached the engine.
    note("ApplyImportedDotfiles " + repoDir + " " + std::to_string(configs.size()));
    return dotfiles::ApplyResult{.DotfileID = "imported", .Applied = {"/home/u/.bashrc"}};
  }
  Result<engine::ProfileResult> ApplyProfile(const profiles::Profile& p) override {
    note("ApplyProfile " + p.ID);
    return engine::ProfileResult{.ProfileID = p.ID};
  }
  Result<std::string> BinaryPath(const std::string& id) override {
    note("BinaryPath " + id);
    // The one id that fails, so tests can see an engine error turned into an answer.
    if (id == "missing") return fail(Error("engine: tool missing is not installed"));
    // For example, id "rg" gives root + "/tools/rg/1/bin/rg".
    return root + "/tools/" + id + "/1/bin/" + id;
  }
  Result<engine::BubbleSession> BubbleStart() override { return engine::BubbleSession{.RootPath = "/tmp/b"}; }
  Status BubbleStop(const std::string& rootPath) override { return note("BubbleStop " + rootPath), Status{}; }
  Result<std::vector<catalog::Tool>> Catalog() override { return tools; }
  // Copies tools into a new vector on every call, so a holder of the result does not see later
  // changes to tools.
  Result<std::shared_ptr<const std::vector<catalog::Tool>>> SharedCatalog() override {
    return std::make_shared<const std::vector<catalog::Tool>>(tools);
  }
  std::vector<std::string> CatalogPlaces() override { return {"./catalog"}; }
  Result<std::vector<engine::UpdateStatus>> CheckUpdates() override { return std::vector<engine::UpdateStatus>{}; }
  // One entry succeeds and one fails, so a single answer shows both the result form and the error
  // form of an entry.
  Result<std::vector<engine::ToolUpdate>> UpdateAll() override {
    note("UpdateAll");
    return std::vector<engine::ToolUpdate>{{.ToolID = "demo", .Result = engine::InstallResult{}},
                                           {.ToolID = "other", .Failure = "engine: update other: boom"}};
  }
  engine::DoctorReport Doctor() override { return engine::DoctorReport{.JEVRoot = root}; }
  // Returns the first profile whose CourseCode equals code. When none matches, the answer is an
  // empty optional, not an error.
  Result<std::optional<profiles::Profile>> FindProfileByCourseCode(const std::string& code) override {
    for (const profiles::Profile& p : profiles) {
      if (p.CourseCode == code) return std::optional<profiles::Profile>(p);
    }
    return std::optional<profiles::Profile>();
  }
  std::string GetJEVRoot() const override { return root; }
  std::vector<settings::SettingsGroup> SettingsGroups() override {
    return settings ? settings->Groups() : std::vector<settings::SettingsGroup>{};
  }
  Status SetSetting(const std::string& id, const std::string& v) override {
    // The lambda captures id and v by reference. This holds because change runs it before
    // returning.
    return change([&](settings::Manager& m) { return m.Set(id, v); });
  }
  Status ToggleSetting(const std::string& id) override {
    return change([&](settings::Manager& m) { return m.Toggle(id); });
  }
  Status ResetSetting(const std::string& id) override {
    return change([&](settings::Manager& m) { return m.Reset(id); });
  }
  settings::EffectiveSettings Effective() override { return {}; }
  Result<dotfiles::ApplyResult> InstallDotfile(const dotfiles::Dotfile& d) override {
    note("InstallDotfile " + d.ID);
    return dotfiles::ApplyResult{.DotfileID = d.ID};
  }
  Result<engine::InstallResult> InstallTool(const catalog::Tool& tool, const catalog::ToolVersion& v) override {
    note("InstallTool " + tool.ID + "@" + v.Version);
    // Logs before returning, so the service has to send the log line ahead of the result. The "<"
    // and ">" in the text exercise escaping.
    util::logf(*logger, "installing {}@{} <now>", tool.ID, v.Version);
    // Fails after the call is recorded and logged, so tests see both the log line and the error.
    if (tool.ID == "broken") return fail(Error("engine: prepare bundle for broken@1: no method"));
    return engine::InstallResult{.Result = {.ToolID = tool.ID, .Version = v.Version, .InstallDir = "/d"}};
  }
  Result<std::vector<metadata::InstalledTool>> InstalledRecords() override {
    return std::vector<metadata::InstalledTool>{};
  }
  Result<std::optional<std::string>> InstalledVersion(const std::string&) override {
    return std::optional<std::string>();
  }
  bool IsInPATH() override { return true; }
  Result<std::vector<dotfiles::Dotfile>> LoadDotfiles() override { return std::vector<dotfiles::Dotfile>{}; }
  catalog::Platform Platform() const override { return "linux-amd64"; }
  Result<std::vector<profiles::Profile>> Profiles() override { return profiles; }
  std::vector<std::string> ProfilePlaces() override { return {"./profiles"}; }
  Status RemoveTool(const std::string& id, const std::string& v) override {
    return note("RemoveTool " + id + "@" + v), Status{};
  }
  Result<engine::RestoreResult> Restore() override { return engine::RestoreResult{}; }
  Result<engine::DotfileScanResult> ScanGitDotfiles(const std::string& url) override {
    note("ScanGitDotfiles " + url);
    return engine::DotfileScanResult{.RepoDir = root + "/dotfiles/import-scan-1"};
  }
  void SetLogger(std::shared_ptr<util::Logger> l) override { logger = std::move(l); }
  Result<engine::InstallResult> UpdateTool(const std::string& id) override {
    note("UpdateTool " + id);
    return engine::InstallResult{};
  }

 private:
  void note(std::string call) { calls.push_back(std::move(call)); }
  // Set, Toggle and Reset share this. With no manager it fails without running fn; otherwise it
  // runs fn on the manager and returns fn's status.
  Status change(const std::function<Status(settings::Manager&)>& fn) {
    if (!settings) return fail(Error("settings manager not available"));
    return fn(*settings);
  }
};

}  // namespace jev::serve
