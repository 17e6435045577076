// Putting a prepared bundle in place: staged, checked, flushed, swapped in
// with one rename, then linked into bin.
#include <fcntl.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>

#include "adapter/adapter.h"
#include "adapter/internal.h"
#include "util/data_root.h"
#include "util/fs.h"
#include "util/log.h"
#include "util/path.h"
#include "util/process.h"
#include "util/text.h"

namespace jev::adapter {

using util::goQuote;
using util::path::Join;

// Installs a prepared bundle under its version directory in the data root and exposes it through
// links in the data root's bin directory. installBundle checks every bundle-derived path before
// writing anything, or only logs the plan on a dry run. It extracts into a hidden staging
// directory beside the final one, checks the tree's links and executables, and syncs it. It then
// replaces any old install with one rename, links the executables, runs the optional install
// script, applies dotfiles, creates data directories and puts bin on PATH. Each install holds a
// lock on its staging directory, so other installs only sweep away staging left by killed ones.
std::string resolveBinDir(const Bundle& bundle) { return bundle.BinSubdir.empty() ? "bin" : bundle.BinSubdir; }

// Falls back to the executable name when LinkNames is shorter or the entry is empty: Binaries
// {"rg","rga"} with LinkNames {"ripgrep"} gives "ripgrep" for i=0 and "rga" for i=1. i must be
// below Binaries.size().
std::string linkNameOf(const Bundle& bundle, size_t i) {
  if (i < bundle.LinkNames.size() && !bundle.LinkNames[i].empty()) return bundle.LinkNames[i];
  return bundle.Binaries[i];
}

namespace {

Error installError(std::string_view step, const Error& cause) {
  return errorf("adapter: InstallBundle: {}: {}", step, cause);
}

// Refuses, before anything is written, a bundle whose fields would become
// paths outside the tool's own directory.
Status checkBundlePaths(const Bundle& bundle, const std::string& finalDir) {
  if (auto st = util::path::checkElement("tool id", bundle.ToolID); !st) return st;
  if (auto st = util::path::checkElement("version", bundle.Version); !st) return st;
  for (size_t i = 0; i < bundle.Binaries.size(); ++i) {
    if (auto st = util::path::checkElement("executable name", bundle.Binaries[i]); !st) return st;
    if (auto st = util::path::checkElement("link name", linkNameOf(bundle, i)); !st) return st;
  }
  // BinPath names one file, so it can serve only a single executable; zero or several names are
  // refused.
  if (!bundle.BinPath.empty() && bundle.Binaries.size() != 1) {
    return fail(errorf("an executable path {} needs exactly one executable name", goQuote(bundle.BinPath)));
  }
  // Empty BinPath or InstallScript is skipped. The executable directory is never empty, since
  // resolveBinDir defaults it to "bin".
  for (auto [what, rel] :
       {std::pair{"executable directory", resolveBinDir(bundle)}, std::pair{"executable path", bundle.BinPath},
        std::pair{"install script", bundle.InstallScript}}) {
    if (!rel.empty() && !util::path::Within(Join({finalDir, rel}), finalDir)) {
      return fail(errorf("invalid {} {}: must stay inside the installation", what, goQuote(rel)));
    }
  }
  return {};
}

// Holds an exclusive lock on directory `dir` for as long as the descriptor
// lives: a staging directory is locked by the install filling it.
util::UniqueFd lockDir(const std::string& dir) {
  // O_NOFOLLOW refuses a symlink planted at the path. LOCK_NB makes a held lock yield an empty
  // descriptor at once instead of blocking.
  util::UniqueFd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (fd && ::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) fd.reset();
  return fd;
}

// Removes the staging directories that installs killed half way left in
// `toolDir`: those no running install holds locked. One younger than a
// minute is left alone, as its install may not have locked it yet.
void removeAbandonedStaging(const std::string& toolDir) {
  auto entries = util::readDirSorted(toolDir);
  if (!entries) return;
  for (const util::DirEntry& e : *entries) {
    if (!e.isDir || !e.name.starts_with(".jev-staging-")) continue;
    std::string dir = Join({toolDir, e.name});
    struct stat st {};
    // A directory whose lstat fails is skipped. So is one changed under 60 seconds ago: one made
    // 30 seconds ago stays even if unlocked.
    if (::lstat(dir.c_str(), &st) != 0 || std::time(nullptr) - st.st_mtime < 60) continue;
    // Getting the lock proves no live install owns the directory. The lock stays held during
    // removal and is released at the end of the iteration.
    util::UniqueFd lock = lockDir(dir);
    if (lock) (void)util::removeAll(dir);
  }
}

}  // namespace

// Writes nothing and only logs. Each target is BinPath when set, else the executable directory
// plus the name: with BinSubdir empty and Binaries {"x"}, that is finalDir/bin/x. Symlinks lists
// the link paths that a real install would create.
Result<InstallResult> BaseAdapter::dryRunInstallResult(const Bundle& bundle, const std::string& finalDir,
                                                       const std::string& jevBin) {
  InstallResult result{.ToolID = bundle.ToolID, .Version = bundle.Version, .InstallDir = finalDir};
  std::string binDir = Join({finalDir, resolveBinDir(bundle)});
  for (size_t i = 0; i < bundle.Binaries.size(); ++i) {
    std::string link = Join({jevBin, linkNameOf(bundle, i)});
    std::string target = bundle.BinPath.empty() ? Join({binDir, bundle.Binaries[i]}) : Join({finalDir, bundle.BinPath});
    util::logf(util::standardLog(), "[dry-run] InstallBundle: symlink {} \xE2\x86\x92 {}", target, link);
    result.Symlinks.push_back(link);
  }
  util::logf(util::standardLog(), "[dry-run] InstallBundle: extract {} \xE2\x86\x92 {}", goQuote(bundle.ArchivePath),
             finalDir);
  if (!bundle.InstallScript.empty()) {
    util::logf(util::standardLog(), "[dry-run] InstallBundle: run script {}", Join({finalDir, bundle.InstallScript}));
  }
  for (const DotfileSpec& d : bundle.Dotfiles) {
    util::logf(util::standardLog(), "[dry-run] InstallBundle: dotfile {} \xE2\x86\x92 {} ({})", d.SourcePath,
               d.TargetPath, d.MergeStrategy);
  }
  return result;
}

Result<std::string> BaseAdapter::prepareStagingDir(const std::string& finalDir) {
  // Staging sits in the same parent as finalDir, so the later rename stays on one filesystem and
  // is a single atomic step.
  std::string parent = util::path::Dir(finalDir);
  if (auto st = util::mkdirAll(parent, 0700); !st) return fail(installError("create tools dir", st.error()));
  removeAbandonedStaging(parent);
  std::string templ = Join({parent, ".jev-staging-XXXXXX"});
  // mkdtemp replaces the XXXXXX in templ's own buffer, so templ then holds the created directory's
  // path.
  if (::mkdtemp(templ.data()) == nullptr) {
    return fail(installError("create staging dir", Error::fromErrno("mkdir", templ, errno)));
  }
  return templ;
}

Status BaseAdapter::promoteStagingDir(const std::string& stagingDir, const std::string& finalDir) {
  // rename cannot replace a non-empty directory, so the old install goes first. Between these two
  // steps nothing is installed at finalDir.
  if (auto st = util::removeAll(finalDir); !st) return fail(installError("remove existing install", st.error()));
  if (::rename(stagingDir.c_str(), finalDir.c_str()) != 0) {
    return fail(
        installError("rename staging to final", Error::fromErrno("rename", stagingDir + " " + finalDir, errno)));
  }
  // Flushes the parent directory so the rename itself survives a crash; a failure here is not
  // reported.
  util::syncDir(util::path::Dir(finalDir));
  return {};
}

Result<std::vector<std::string>> BaseAdapter::createBundleSymlinks(const Bundle& bundle,
                                                                   const std::vector<std::string>& targets,
                                                                   const std::string& finalDir,
                                                                   const std::string& jevBin) {
  std::vector<std::string> links;
  // Stops at the shorter of Binaries and targets. On a failure, the links already made stay in
  // place.
  for (size_t i = 0; i < bundle.Binaries.size() && i < targets.size(); ++i) {
    std::string name = linkNameOf(bundle, i);
    std::string link = Join({jevBin, name});
    if (auto st = CreateSymlink(Join({finalDir, targets[i]}), link); !st) {
      return fail(errorf("adapter: InstallBundle: symlink {}: {}", goQuote(name), st.error()));
    }
    links.push_back(link);
  }
  return links;
}

void BaseAdapter::maybeAddPath(const std::string& dir) {
  // A PATH update failure is only logged; the install still counts as done.
  if (IsInPATH(dir)) return;
  if (auto st = AddToPATH(dir); !st) {
    util::logf(util::standardLog(), "adapter: InstallBundle: AddToPATH warning: {}", st.error());
  }
}

Result<InstallResult> BaseAdapter::installBundle(const Bundle& bundle, const InstallOptions& opts,
                                                 const ExtractFunc& extractFn) {
  // Links and the PATH entry hold absolute paths: a relative data root would
  // make them point nowhere, or let any directory take the PATH entry over.
  std::string root = util::path::Abs(GetJEVRoot());
  util::DataRoot layout(root);
  std::string jevBin = layout.bin();
  std::string finalDir = layout.versionDir(bundle.ToolID, bundle.Version);
  if (auto st = checkBundlePaths(bundle, finalDir); !st) return fail(errorf("adapter: InstallBundle: {}", st.error()));
  if (opts.DryRun) return dryRunInstallResult(bundle, finalDir, jevBin);

  auto staging = prepareStagingDir(finalDir);
  if (!staging) return fail(staging.error());
  // The lock comes only after mkdtemp. The one-minute age rule in removeAbandonedStaging covers
  // that gap.
  util::UniqueFd stagingLock = lockDir(*staging);  // held until the install ends
  std::vector<std::string> targets;                // each executable, relative to the installation
  // Every step before promotion lives in this lambda, so any failure reaches the single cleanup
  // below.
  auto staged = [&]() -> Status {
    if (auto st = extractFn(bundle.ArchivePath, *staging); !st) return fail(installError("extract", st.error()));
    // Only an environment jev's pip backend built may link to the system's python.
    bool pythonEnv = bundle.Method == "pip";
    // Links leading outside the staging tree are checked before anything under it is run or
    // linked.
    if (auto st = checkLinksInside(*staging, pythonEnv); !st) return fail(installError("extract", st.error()));
    // A link in bin to nothing, or to what cannot run, would report an
    // install that cannot run.
    auto found = locateExecutables(*staging, bundle);
    if (!found) return fail(errorf("adapter: InstallBundle: {}", found.error()));
    targets = std::move(*found);
    // Files were only handed to writeback as they were written; the tree is
    // on stable storage before anyone can see it under its final name.
    if (auto st = syncTree(*staging); !st) return fail(installError("sync", st.error()));
    return promoteStagingDir(*staging, finalDir);
  }();
  if (!staged) {
    (void)util::removeAll(*staging);
    return fail(staged.error());
  }

  // From here on the new version is already in place. A later failure returns an error but leaves
  // the installation and any links made so far.
  if (auto st = util::mkdirAll(jevBin, 0700); !st) return fail(installError("create bin dir", st.error()));
  auto links = createBundleSymlinks(bundle, targets, finalDir, jevBin);
  if (!links) return fail(links.error());
  if (!bundle.InstallScript.empty()) {
    if (auto st = RunScript(Join({finalDir, bundle.InstallScript}), {}); !st) {
      return fail(installError("install script", st.error()));
    }
  }
  // A dotfile failure does not fail the install; it only leaves DotfileResults empty.
  auto dotfiles = ApplyDotfiles(bundle.Dotfiles, opts);
  if (auto st = CreateDataDirs(bundle.DataDirs); !st) return fail(installError("data dirs", st.error()));
  maybeAddPath(jevBin);
  return InstallResult{.ToolID = bundle.ToolID,
                       .Version = bundle.Version,
                       .InstallDir = finalDir,
                       .Symlinks = std::move(*links),
                       .DotfileResults = dotfiles ? std::optional(std::move(*dotfiles)) : std::nullopt};
}

Result<InstallResult> LinuxAdapter::InstallBundle(const Bundle& bundle, const InstallOptions& opts) {
  // The bin-relative path of the first executable, or empty when there are none: BinSubdir "" with
  // Binaries {"jq"} gives "bin/jq". It is passed on to ExtractArchiveAs.
  std::string single = bundle.Binaries.empty() ? "" : Join({resolveBinDir(bundle), bundle.Binaries.front()});
  return installBundle(bundle, opts, [&](const std::string& archive, const std::string& dest) {
    return ExtractArchiveAs(archive, dest, bundle.Format, single);
  });
}

Status BaseAdapter::CreateSymlink(const std::string& target, const std::string& link) {
  struct stat st {};
  // lstat examines the link itself, not what it points to. A regular file or directory in the way
  // is refused rather than overwritten.
  if (::lstat(link.c_str(), &st) == 0) {
    if (!S_ISLNK(st.st_mode))
      return fail(errorf("adapter: CreateSymlink: {} exists and is not a symlink", goQuote(link)));
    // A link that already points at target is left alone, so repeated installs succeed without
    // churn.
    if (util::readLink(link).value_or("") == target) return {};
    // ENOENT is tolerated because the link may vanish between lstat and unlink.
    if (::unlink(link.c_str()) != 0 && errno != ENOENT) {
      return fail(errorf("adapter: CreateSymlink: remove stale symlink: {}", Error::fromErrno("remove", link, errno)));
    }
  }
  if (auto st2 = ensureParentDir(link); !st2)
    return fail(errorf("adapter: CreateSymlink: ensure parent dir: {}", st2.error()));
  if (::symlink(target.c_str(), link.c_str()) != 0) {
    return fail(errorf("adapter: CreateSymlink: {}", Error::fromErrno("symlink", target + " " + link, errno)));
  }
  return {};
}

Status BaseAdapter::RunScript(const std::string& script, const std::vector<std::string>& env) {
  // bash is preferred and sh is the fallback. The script is passed as an argument, so it need not
  // be executable.
  auto shell = util::process::lookPath("bash");
  if (!shell) shell = util::process::lookPath("sh");
  if (!shell) {
    return fail(errorf("adapter: RunScript: no shell found: {}", Error("neither bash nor sh is on PATH")));
  }
  std::vector<std::pair<std::string, std::string>> overrides;
  for (const std::string& entry : env) {
    size_t eq = entry.find('=');
    // The split is at the first '=': "A=b=c" sets A to "b=c", and an entry with no '=' sets its
    // whole text to an empty value.
    overrides.emplace_back(entry.substr(0, eq), eq == std::string::npos ? "" : entry.substr(eq + 1));
  }
  constexpr auto kScriptTimeout = std::chrono::minutes(10);
  // The script runs in its own directory with the caller's environment plus the overrides. stdout
  // and stderr are merged so the failure messages below can include all of it.
  auto out = util::process::runCaptured({.argv = {*shell, script},
                                         .env = util::process::environWith(overrides),
                                         .cwd = util::path::Dir(script),
                                         .combineOutput = true,
                                         .timeout = kScriptTimeout,
                                         .foreground = true});  // a script may ask for a password
  if (!out) return fail(errorf("adapter: RunScript: {} failed: {}\n", goQuote(script), out.error()));
  // After ten minutes the run counts as failed, and the output captured so far is appended.
  if (out->timedOut) {
    return fail(errorf("adapter: RunScript: {} failed: timed out after {}\n{}", goQuote(script),
                       util::formatDuration(kScriptTimeout), out->out));
  }
  if (!out->status.success()) {
    return fail(errorf("adapter: RunScript: {} failed: {}\n{}", goQuote(script),
                       Error(util::process::describe(out->status)), out->out));
  }
  return {};
}

}  // namespace jev::adapter
