// What the service needs of the engine, as an interface: the real engine
// fulfils it through `wrap`, and tests hand the service fakes.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/engine.h"

namespace jev::serve {

// Every member is pure virtual, so a fake must define all of them; most calls return Result or
// Status, so a failure reaches the service as a value it can turn into an answer.
class Engine {
 public:
  // Virtual so that destroying through the unique_ptr<Engine> that wrap returns runs the concrete
  // type's destructor.
  virtual ~Engine() = default;
  virtual Status AddToPATH() = 0;
  virtual Result<dotfiles::ApplyResult> ApplyImportedDotfiles(
      const std::string& repoDir, const std::vector<engine::ScannedDotfileConfig>& configs) = 0;
  virtual Result<engine::ProfileResult> ApplyProfile(const profiles::Profile& profile) = 0;
  virtual Result<std::string> BinaryPath(const std::string& toolID) = 0;
  virtual Result<engine::BubbleSession> BubbleStart() = 0;
  virtual Status BubbleStop(const std::string& rootPath) = 0;
  virtual Result<std::vector<catalog::Tool>> Catalog() = 0;
  virtual Result<std::vector<engine::UpdateStatus>> CheckUpdates() = 0;
  virtual Result<engine::DoctorReport> Doctor() = 0;
  // A course code that matches no profile is told apart from a failed lookup: it is an empty
  // optional inside a successful Result.
  virtual Result<std::optional<profiles::Profile>> FindProfileByCourseCode(const std::string& code) = 0;
  virtual std::string GetJEVRoot() = 0;
  virtual settings::Manager* GetSettings() = 0;
  virtual Result<dotfiles::ApplyResult> InstallDotfile(const dotfiles::Dotfile& dotfile) = 0;
  virtual Result<engine::InstallResult> InstallTool(const catalog::Tool& tool, const catalog::ToolVersion& version) = 0;
  virtual Result<std::vector<metadata::InstalledTool>> InstalledRecords() = 0;
  virtual bool IsInPATH() = 0;
  virtual Result<std::vector<dotfiles::Dotfile>> LoadDotfiles() = 0;
  virtual catalog::Platform Platform() = 0;
  virtual Result<std::vector<profiles::Profile>> Profiles() = 0;
  // Removal names a version as well as the tool, while UpdateTool takes the tool id alone.
  virtual Status RemoveTool(const std::string& toolID, const std::string& version) = 0;
  virtual Result<engine::RestoreResult> Restore() = 0;
  virtual Result<engine::DotfileScanResult> ScanGitDotfiles(const std::string& repoURL) = 0;
  // Takes shared ownership, so the logger stays alive for the receiver however long the caller
  // keeps its own copy.
  virtual void SetLogger(std::shared_ptr<util::Logger> logger) = 0;
  virtual Result<engine::InstallResult> UpdateTool(const std::string& toolID) = 0;
};

// The engine behind the interface; it must outlive the result.
std::unique_ptr<Engine> wrap(engine::Engine& e);

}  // namespace jev::serve
