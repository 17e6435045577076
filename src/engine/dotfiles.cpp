// Dotfiles through the engine: catalog entries, and importing a user's own
// repository in two steps (scan, then apply the chosen entries).
#include <unistd.h>

#include "engine/engine.h"
#include "util/fs.h"
#include "util/path.h"
#include "util/process.h"
#include "util/text.h"

namespace jev::engine {

namespace {

// How long an imported install script may run before its process group is
// ended.
constexpr auto kScriptTimeout = std::chrono::minutes(10);

// What an imported script did: its output, and why it failed if it did.
struct ScriptRun {
  std::optional<Error> failed;
  std::string output;
};

// Runs one imported script with `sh`, in the repository.
ScriptRun runImportedScript(const std::string& repoDir, const std::string& script) {
  auto out = util::process::runCaptured({.argv = {util::process::lookPath("sh").value_or("/bin/sh"), script},
                                         .cwd = repoDir,
                                         .combineOutput = true,
                                         .timeout = kScriptTimeout,
                                         .foreground = true});  // a script may ask for a password
  if (!out) return {out.error(), ""};
  if (out->timedOut) return {errorf("timed out after {}", util::formatDuration(kScriptTimeout)), out->out};
  if (!out->status.success()) return {Error(util::process::describe(out->status)), out->out};
  return {std::nullopt, out->out};
}

// Whether `target` lies strictly inside `home`: a front end may send any
// path.
bool insideHome(const std::string& target, const std::string& home) { return util::path::Below(target, home); }

}  // namespace

Result<std::vector<dotfiles::Dotfile>> Engine::LoadDotfiles() {
  auto loaded = dotfileCatalog_->LoadDotfiles();
  if (!loaded) return fail(errorf("engine: load dotfiles: {}", loaded.error()));
  return loaded;
}

Result<dotfiles::ApplyResult> Engine::InstallDotfile(const dotfiles::Dotfile& dotfile) {
  auto home = adapter::userHomeDir();
  if (!home) return fail(errorf("engine: get home dir: {}", home.error()));
  auto result = dotfiles::Apply(
      dotfile, {.JEVRoot = GetJEVRoot(), .HomeDir = *home, .Adapter = adapter_.get(), .Offline = OfflineMode()});
  if (!result) return fail(errorf("engine: install dotfile {}: {}", dotfile.ID, result.error()));
  util::logf(*logger_, "installed dotfile {}: {} files applied", dotfile.ID, result->Applied.size());
  return result;
}

Result<DotfileScanResult> Engine::ScanGitDotfiles(const std::string& repoURL) {
  if (util::trimSpace(repoURL).empty()) return fail(Error("engine: scan git dotfiles: repo URL is required"));
  // A working copy left by an earlier scan of another repository (in this
  // process, or one whose id was reused) is not pulled: a fresh one is made.
  std::string id = "import-scan-" + std::to_string(::getpid());
  auto wanted = dotfiles::normalizeRepoURL(repoURL);
  for (int n = 1; wanted; ++n) {
    auto dir = dotfiles::cloneDir(GetJEVRoot(), id);
    if (!dir) break;
    auto origin = dotfiles::gitOrigin(*dir);
    if (!util::exists(*dir).value_or(true) || (origin && *origin == *wanted)) break;
    id = "import-scan-" + std::to_string(::getpid()) + "-" + std::to_string(n);
  }
  auto cloned = InstallDotfile(dotfiles::Dotfile{.ID = id, .SourceRepo = repoURL});
  if (!cloned) return fail(errorf("engine: scan git dotfiles: clone: {}", cloned.error()));
  if (cloned->ClonedTo.empty()) return fail(Error("engine: scan git dotfiles: clone returned no path"));
  DotfileScanResult result{.RepoDir = cloned->ClonedTo};
  for (const dotfiles::DetectedConfig& d : dotfiles::DetectConfigs(cloned->ClonedTo)) {
    result.Configs.push_back({d.Name, d.Source, d.Target, d.MergeStrategy, d.IsScript});
  }
  return result;
}

Result<dotfiles::ApplyResult> Engine::ApplyImportedDotfiles(const std::string& repoDir,
                                                            const std::vector<ScannedDotfileConfig>& configs) {
  if (util::trimSpace(repoDir).empty()) return fail(Error("engine: apply imported dotfiles: repo dir is required"));
  if (auto present = util::exists(repoDir); !present || !*present) {
    Error cause = present ? Error::fromErrno("stat", repoDir, ENOENT) : present.error();
    return fail(errorf("engine: apply imported dotfiles: repo dir {}: {}", repoDir, cause));
  }
  auto home = adapter::userHomeDir();
  if (!home) return fail(errorf("engine: apply imported dotfiles: get home dir: {}", home.error()));
  dotfiles::ApplyResult result{.DotfileID = "imported", .ClonedTo = repoDir};
  auto noteFailure = [&](const Error& err) {
    if (!result.Err) result.Err = err;
  };
  for (const ScannedDotfileConfig& c : configs) {
    std::string source = util::path::Join({repoDir, c.Source});
    // Checked again here: the list comes back from a front end.
    if (!dotfiles::isPlaceableFile(repoDir, source)) {
      noteFailure(errorf("engine: apply imported dotfiles: {}: not a file inside the repository", c.Source));
      continue;
    }
    if (c.IsScript) {
      ScriptRun run = runImportedScript(repoDir, source);
      if (run.failed) {
        util::logf(*logger_, "script {} failed: {}\n{}", c.Source, *run.failed, run.output);
        return fail(errorf("engine: apply imported dotfiles: script {}: {}", c.Source, *run.failed));
      }
      if (!run.output.empty()) util::logf(*logger_, "script {}: {}", c.Source, run.output);
      result.Applied.push_back(c.Source);
      continue;
    }
    // Checked and used cleaned: the system would resolve a ".." after a
    // link in the home from wherever the link points.
    std::string target = util::path::Join({c.Target.starts_with("/") ? "/" : *home, c.Target});
    if (!insideHome(target, *home)) {
      noteFailure(errorf("engine: apply imported dotfiles: {}: target {} is outside the home directory", c.Source,
                         util::goQuote(c.Target)));
      continue;
    }
    auto applied = adapter_->ApplyDotfiles({{source, target, dotfiles::parseMergeStrategy(c.MergeStrategy)}}, {});
    if (!applied) return fail(errorf("engine: apply imported dotfiles: {}: {}", c.Source, applied.error()));
    for (const adapter::ApplyResult& r : *applied) {
      if (r.Applied) result.Applied.push_back(r.Spec.TargetPath);
      if (r.Err) noteFailure(*r.Err);
    }
  }
  util::logf(*logger_, "imported dotfiles: {} files applied from {}", result.Applied.size(), repoDir);
  return result;
}

}  // namespace jev::engine
