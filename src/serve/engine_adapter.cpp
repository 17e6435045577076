/*
 * Adapts the real engine to the service's Engine interface by forwarding alone: each override
 * calls the same-named member of the wrapped engine::Engine with its arguments unchanged and
 * returns that result as it is. The adapter holds only a reference, so the engine must outlive
 * every adapter that wrap makes, and the adapter owns nothing. Because the class sits in an
 * unnamed namespace, wrap is the only way to get one.
 */
#include "serve/engine.h"

namespace jev::serve {

namespace {

class engineAdapter : public Engine {
 public:
  explicit engineAdapter(engine::Engine& e) : e_(e) {}
  Status AddToPATH() override { return e_.AddToPATH(); }
  Result<dotfiles::ApplyResult> ApplyImportedDotfiles(
      const std::string& repoDir, const std::vector<engine::ScannedDotfileConfig>& configs) override {
    return e_.ApplyImportedDotfiles(repoDir, configs);
  }
  Result<engine::ProfileResult> ApplyProfile(const profiles::Profile& profile) override {
    return e_.ApplyProfile(profile);
  }
  Result<std::string> BinaryPath(const std::string& toolID) override { return e_.BinaryPath(toolID); }
  Result<engine::BubbleSession> BubbleStart() override { return e_.BubbleStart(); }
  Status BubbleStop(const std::string& rootPath) override { return e_.BubbleStop(rootPath); }
  Result<std::vector<catalog::Tool>> Catalog() override { return e_.Catalog(); }
  Result<std::vector<engine::UpdateStatus>> CheckUpdates() override { return e_.CheckUpdates(); }
  Result<engine::DoctorReport> Doctor() override { return e_.Doctor(); }
  Result<std::optional<profiles::Profile>> FindProfileByCourseCode(const std::string& code) override {
    return e_.FindProfileByCourseCode(code);
  }
  std::string GetJEVRoot() override { return e_.GetJEVRoot(); }
  settings::Manager* GetSettings() override { return e_.GetSettings(); }
  Result<dotfiles::ApplyResult> InstallDotfile(const dotfiles::Dotfile& dotfile) override {
    return e_.InstallDotfile(dotfile);
  }
  Result<engine::InstallResult> InstallTool(const catalog::Tool& tool, const catalog::ToolVersion& version) override {
    return e_.InstallTool(tool, version);
  }
  Result<std::vector<metadata::InstalledTool>> InstalledRecords() override { return e_.InstalledRecords(); }
  bool IsInPATH() override { return e_.IsInPATH(); }
  Result<std::vector<dotfiles::Dotfile>> LoadDotfiles() override { return e_.LoadDotfiles(); }
  catalog::Platform Platform() override { return e_.Platform(); }
  Result<std::vector<profiles::Profile>> Profiles() override { return e_.Profiles(); }
  Status RemoveTool(const std::string& toolID, const std::string& version) override {
    return e_.RemoveTool(toolID, version);
  }
  Result<engine::RestoreResult> Restore() override { return e_.Restore(); }
  Result<engine::DotfileScanResult> ScanGitDotfiles(const std::string& repoURL) override {
    return e_.ScanGitDotfiles(repoURL);
  }
  // Moved on rather than copied, so the adapter keeps no reference of its own to the logger.
  void SetLogger(std::shared_ptr<util::Logger> logger) override { e_.SetLogger(std::move(logger)); }
  Result<engine::InstallResult> UpdateTool(const std::string& toolID) override { return e_.UpdateTool(toolID); }

 private:
  // A reference, not ownership: the adapter neither extends nor ends the engine's life.
  engine::Engine& e_;
};

}  // namespace

// The caller owns the adapter through the interface type, but never the engine behind it.
std::unique_ptr<Engine> wrap(engine::Engine& e) { return std::make_unique<engineAdapter>(e); }

}  // namespace jev::serve
