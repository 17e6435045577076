// Whole-system operations: restoring a clean data root, and the health report.
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>

#include "engine/engine.h"
#include "util/fields_json.h"
#include "util/fs.h"
#include "util/json.h"
#include "util/path.h"
#include "util/process.h"
#include "util/text.h"

namespace jev::engine {

util::json::Json toJson(const RestoreResult& r) {
  util::json::Json j = util::json::Json::object();
  util::json::setOmitEmpty(j, "removed_tools", r.RemovedTools);
  util::json::setOmitEmpty(j, "removed_symlinks", r.RemovedSymlinks);
  util::json::setOmitEmpty(j, "removed_dirs", r.RemovedDirs);
  if (!r.Errors.empty()) {
    // Errors carry no text on the wire: an empty object each.
    util::json::Json errors = util::json::Json::array();
    for (size_t i = 0; i < r.Errors.size(); ++i) errors.push_back(util::json::Json::object());
    j["errors"] = std::move(errors);
  }
  return j;
}

util::json::Json toJson(const DoctorCheck& c) { return util::records::toJson(c); }

util::json::Json toJson(const DoctorReport& r) { return util::records::toJson(r); }

Result<RestoreResult> Engine::Restore() {
  // The whole removal holds the state file's lock: an install in another
  // process waits for it, instead of recording files that it deletes.
  auto held = metadata_->Hold();
  if (!held) return fail(errorf("engine: restore: {}", held.error()));
  auto state = metadata_->Load();
  if (!state) return fail(errorf("engine: restore: load metadata: {}", state.error()));
  RestoreResult result;
  for (const metadata::InstalledTool& record : state->Installed) {
    if (auto st = RemoveTool(record.ToolID, record.Version); !st) {
      result.Errors.push_back(errorf("remove {}@{}: {}", record.ToolID, record.Version, st.error()));
      util::logf(*logger_, "restore: warning: {}", st.error());
      continue;
    }
    result.RemovedTools.push_back(record.ToolID + "@" + record.Version);
  }
  std::string root = GetJEVRoot();
  for (const char* name : {"tools", "bin"}) {
    std::string dir = util::path::Join({root, name});
    if (util::exists(dir) == false) continue;
    if (auto st = util::removeAll(dir); !st) {
      result.Errors.push_back(errorf("remove {}/: {}", name, st.error()));
      util::logf(*logger_, "restore: warning: remove {}: {}", dir, st.error());
      continue;
    }
    result.RemovedDirs.push_back(dir);
  }
  for (const char* name : {"tools", "bin"}) {
    if (auto st = util::mkdirAll(util::path::Join({root, name}), 0755); !st) {
      result.Errors.push_back(errorf("recreate {}/: {}", name, st.error()));
    }
  }
  util::logf(*logger_, "restore complete: {} tools removed, {} errors", result.RemovedTools.size(),
             result.Errors.size());
  return result;
}

bool installDirMissing(const metadata::InstalledTool& record) {
  struct stat st {};
  return !record.InstallDir.empty() && ::stat(record.InstallDir.c_str(), &st) != 0 && errno == ENOENT;
}

size_t orphanedRecords(const std::vector<metadata::InstalledTool>& records) {
  return static_cast<size_t>(std::count_if(records.begin(), records.end(), installDirMissing));
}

std::vector<std::string> staleTemporaryFiles(const std::string& jevRoot) {
  std::vector<std::string> found;
  util::walkDir(jevRoot, [&](const util::WalkEntry& e) {
    if (e.error != nullptr || !e.isDir) return util::WalkAction::Continue;
    // Installed trees and dotfile working copies hold other people's files.
    std::string name = util::path::Base(e.path);
    if (e.path != jevRoot && util::path::Dir(e.path) == jevRoot &&
        (name == "tools" || name == "bin" || name == "dotfiles")) {
      return util::WalkAction::SkipDir;
    }
    for (std::string& p : util::staleTemporaryFiles(e.path)) found.push_back(std::move(p));
    return util::WalkAction::Continue;
  });
  return found;
}

namespace {

DoctorCheck passed(const char* name, std::string message) { return {name, true, "info", std::move(message)}; }

DoctorCheck metadataCheck(const Result<std::vector<metadata::InstalledTool>>& records) {
  if (!records) return {"metadata", false, "error", fmt::format("could not load metadata: {}", records.error())};
  if (size_t orphans = orphanedRecords(*records); orphans > 0) {
    return {"metadata", false, "warn",
            fmt::format("metadata has {} orphaned record(s) \xE2\x80\x94 install dirs missing", orphans)};
  }
  return passed("metadata", fmt::format("metadata OK ({} tool(s) installed)", records->size()));
}

}  // namespace

DoctorReport Engine::Doctor() {
  DoctorReport report{.Platform = Platform(), .InPATH = IsInPATH(), .JEVRoot = GetJEVRoot()};
  report.Checks.push_back(report.InPATH ? passed("PATH", "~/.jev/bin is in PATH")
                                        : DoctorCheck{"PATH", false, "warn",
                                                      "~/.jev/bin is NOT in PATH \xE2\x80\x94 run 'jev install <tool>' "
                                                      "to add it automatically"});
  report.Checks.push_back(metadataCheck(InstalledRecords()));
  std::string cache = util::path::Join({report.JEVRoot, "cache"});
  report.Checks.push_back(passed("cache", fmt::format("{} ({})", cache, util::formatBytes(util::dirSize(cache)))));
  report.Checks.push_back(util::process::lookPath("git")
                              ? passed("git", "git is available")
                              : DoctorCheck{"git", false, "warn", "git not found in PATH (required for dotfiles)"});
  for (const std::string& p : staleTemporaryFiles(report.JEVRoot)) {
    report.Checks.push_back({"temp", false, "warn", "stale temporary file: " + p});
  }
  return report;
}

}  // namespace jev::engine
