// Whole-system operations: restoring a clean data root, and the health report.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "engine/engine.h"
#include "engine/health.h"
#include "util/data_root.h"
#include "util/fs.h"
#include "util/path.h"
#include "util/process.h"
#include "util/shell_quote.h"
#include "util/text.h"

namespace jev::engine {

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

constexpr const char* kDash = " \xE2\x80\x94 ";

DoctorCheck warning(const char* name, std::string message) { return {name, false, "warn", std::move(message)}; }

bool onProcessPath(const std::string& dir) {
  for (const std::string& piece : util::split(util::getenvOr("PATH"), ":")) {
    if (!piece.empty() && util::path::Clean(piece) == util::path::Clean(dir)) return true;
  }
  return false;
}

// The command that reloads start-up file `rc` in the running shell.
std::string reloadCommand(const std::string& rc) {
  return (util::path::Base(rc) == ".profile" ? ". " : "source ") + util::shWord(rc);
}

// The first word of a shell command line: plain characters, '...' and
// backslash escapes, as jev's scripts write it; none for anything the shell
// would expand or a word that is not closed.
std::optional<std::string> firstShellWord(std::string_view line) {
  std::string word;
  size_t i = line.find_first_not_of(" \t");
  for (; i < line.size() && line[i] != ' ' && line[i] != '\t'; ++i) {
    char c = line[i];
    if (c == '\'') {
      size_t close = line.find('\'', i + 1);
      if (close == std::string_view::npos) return std::nullopt;
      word.append(line.substr(i + 1, close - i - 1));
      i = close;
    } else if (c == '\\' && i + 1 < line.size()) {
      word += line[++i];
    } else if (std::string_view("$\"`;&|<>()*?[~").find(c) != std::string_view::npos) {
      return std::nullopt;
    } else {
      word += c;
    }
  }
  if (word.empty()) return std::nullopt;
  return word;
}

// The programs a script needs: the interpreter of its "#!" line and, for a
// /bin/sh script, the program of its last `exec` line (jev's wrappers end in
// one). Empty for a file that is no script. Only the head is read: the
// wrappers are short, and an executable may be large.
std::vector<std::string> scriptNeeds(const std::string& path) {
  util::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  char buf[16384];
  ssize_t n = fd ? ::read(fd.get(), buf, sizeof buf) : -1;
  if (n < 2 || buf[0] != '#' || buf[1] != '!') return {};
  std::string_view text(buf, static_cast<size_t>(n));
  std::vector<std::string> lines = util::split(text, "\n");
  std::vector<std::string> needs;
  auto interpreter = firstShellWord(std::string_view(lines[0]).substr(2));
  if (!interpreter) return {};
  needs.push_back(*interpreter);
  if (*interpreter != "/bin/sh") return needs;
  for (auto it = lines.rbegin(); it != lines.rend(); ++it) {
    std::string_view line = util::trimSpace(*it);
    if (!line.starts_with("exec ")) continue;
    if (auto program = firstShellWord(line.substr(5))) needs.push_back(*program);
    break;
  }
  return needs;
}

bool executableFile(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

// What is wrong with a program a script runs, or nothing: a path must be an
// executable file, a bare name found on PATH.
std::optional<std::string> programProblem(const std::string& program) {
  if (program.find('/') == std::string::npos) {
    if (util::process::lookPath(program)) return std::nullopt;
    return "which is not found on PATH";
  }
  if (executableFile(program)) return std::nullopt;
  return util::exists(program).value_or(true) ? "which is not an executable file" : "which does not exist";
}

// The installed record whose links or directory `entry` (whose link target
// is `target`) belongs to, or nullptr.
const metadata::InstalledTool* ownerOf(const std::vector<metadata::InstalledTool>& records, const std::string& entry,
                                       const std::string& target) {
  for (const metadata::InstalledTool& r : records) {
    if (std::find(r.Symlinks.begin(), r.Symlinks.end(), entry) != r.Symlinks.end()) return &r;
  }
  for (const metadata::InstalledTool& r : records) {
    if (!r.InstallDir.empty() && !target.empty() && util::path::Within(target, r.InstallDir)) return &r;
  }
  return nullptr;
}

// What to run to mend a bin entry: reinstall its tool (an install alone
// when the install directory is gone, which drops the stale record), or
// delete an entry no installed tool owns.
std::string fixFor(const std::string& entry, const metadata::InstalledTool* owner) {
  if (owner == nullptr) return "run 'rm " + util::shWord(entry) + "'";
  std::string version = owner->ToolID + "@" + owner->Version;
  if (installDirMissing(*owner)) return "run 'jev install " + version + "'";
  return "run 'jev remove " + version + "' and then 'jev install " + version + "'";
}

// The problem of one entry of bin, or nothing.
std::optional<DoctorCheck> binEntryCheck(const std::string& entry,
                                         const std::vector<metadata::InstalledTool>& records) {
  auto linked = util::readLink(entry);
  std::string target;
  if (linked)
    target =
        util::path::IsAbs(*linked) ? util::path::Clean(*linked) : util::path::Join({util::path::Dir(entry), *linked});
  const metadata::InstalledTool* owner = ownerOf(records, entry, target);
  std::string what = linked ? entry + " points to " + target : entry;
  if (linked && !util::exists(target).value_or(true)) {
    return warning("bin", what + ", which does not exist" + kDash + fixFor(entry, owner));
  }
  if (!executableFile(entry))
    return warning("bin", what + ", which is not an executable file" + kDash + fixFor(entry, owner));
  std::vector<std::string> needs = scriptNeeds(entry);
  for (size_t i = 0; i < needs.size(); ++i) {
    auto problem = programProblem(needs[i]);
    if (!problem) continue;
    const char* how = i == 0 ? " is run by " : " runs ";
    return warning("bin", entry + how + needs[i] + ", " + *problem + kDash + fixFor(entry, owner));
  }
  return std::nullopt;
}

// The start-up file's part: bin is on PATH now, but would a new shell have it?
std::optional<DoctorCheck> shellCheck(const std::string& jevRoot) {
  std::string bin = util::DataRoot(jevRoot).bin();
  std::string rc = adapter::shellStartupFile();
  if (adapter::isBubbleRoot(jevRoot) || rc.empty() || !onProcessPath(bin)) return std::nullopt;
  // A line of the user's own that names bin counts as well as jev's block.
  auto text = util::readFile(rc);
  if (adapter::holdsPathBlock(rc) || (text && text->find(bin) != std::string::npos)) return std::nullopt;
  return warning("shell", rc + " does not put ~/.jev/bin on PATH, so a new shell will not find the tools" + kDash +
                              "add this line to it: " + adapter::pathLine(rc, bin));
}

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

DoctorCheck pathCheck(const std::string& jevRoot) {
  std::string bin = util::DataRoot(jevRoot).bin();
  if (onProcessPath(bin)) return passed("PATH", "~/.jev/bin is in PATH");
  std::string rc = adapter::shellStartupFile();
  if (!rc.empty() && adapter::holdsPathBlock(rc)) {
    // jev's own PATH is not the user's shell's (the service's came from
    // whoever started it): say what the start-up file does instead.
    return warning("PATH", "~/.jev/bin is not on the PATH jev runs with, but " + rc +
                               " adds it: a new shell will find the tools" + kDash + "in a shell opened before, run '" +
                               reloadCommand(rc) + "'");
  }
  return warning("PATH", "~/.jev/bin is NOT in PATH \xE2\x80\x94 run 'jev install <tool>' to add it automatically");
}

std::vector<DoctorCheck> liveChecks(const std::string& jevRoot, const std::vector<metadata::InstalledTool>& records) {
  std::vector<DoctorCheck> checks;
  if (auto shell = shellCheck(jevRoot)) checks.push_back(std::move(*shell));
  std::string bin = util::DataRoot(jevRoot).bin();
  auto entries = util::readDirSorted(bin);
  if (!entries) {
    if (!isNotExist(entries.error())) checks.push_back(warning("bin", fmt::format("cannot read {}", entries.error())));
    return checks;
  }
  for (const util::DirEntry& e : *entries) {
    if (auto problem = binEntryCheck(util::path::Join({bin, e.name}), records)) checks.push_back(std::move(*problem));
  }
  return checks;
}

DoctorReport Engine::Doctor() {
  DoctorReport report{.Platform = Platform(), .InPATH = IsInPATH(), .JEVRoot = GetJEVRoot()};
  report.Checks.push_back(pathCheck(report.JEVRoot));
  auto records = InstalledRecords();
  report.Checks.push_back(metadataCheck(records));
  // The downloads' cache, wherever cache-path puts it.
  const std::string& cache = effective_.CacheDir;
  report.Checks.push_back(passed("cache", fmt::format("{} ({})", cache, util::formatBytes(util::dirSize(cache)))));
  report.Checks.push_back(util::process::lookPath("git")
                              ? passed("git", "git is available")
                              : DoctorCheck{"git", false, "warn", "git not found in PATH (required for dotfiles)"});
  for (DoctorCheck& c : liveChecks(report.JEVRoot, records ? *records : std::vector<metadata::InstalledTool>{})) {
    report.Checks.push_back(std::move(c));
  }
  for (const std::string& p : staleTemporaryFiles(report.JEVRoot)) {
    report.Checks.push_back({"temp", false, "warn", "stale temporary file: " + p});
  }
  return report;
}

}  // namespace jev::engine
