/*
 * Environment-driven helpers and BaseAdapter methods for the directories an installation uses: the
 * home and temp directories, the jev root, per-tool install directories and data directories.
 * GetTempDir and CleanStaleTempDirs share the "jev-install-" prefix under tempDir(), so the
 * directories one creates are the ones the other removes once they are older than maxAge. IsInPATH
 * checks $PATH first, then the start-up file that shellStartupFile picks from $SHELL.
 */
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "adapter/adapter.h"
#include "adapter/internal.h"
#include "util/fs.h"
#include "util/log.h"
#include "util/path.h"
#include "util/text.h"

namespace jev::adapter {

using util::getenvOr;

Result<std::string> userHomeDir() {
  std::string home = getenvOr("HOME");
  // An empty $HOME is treated like an unset one.
  if (home.empty()) return fail(Error("$HOME is not defined"));
  return home;
}

std::string tempDir() { return getenvOr("TMPDIR", "/tmp"); }

bool isBubbleRoot(const std::string& jevRoot) {
  // A root under /tmp/ or JEV_BUBBLE=1 decides the case without touching the disk; otherwise lstat
  // finds the marker even when it is a dangling link.
  if (jevRoot.starts_with("/tmp/") || getenvOr("JEV_BUBBLE") == "1") return true;
  struct stat st {};
  return !jevRoot.empty() && ::lstat(util::path::Join({jevRoot, std::string(kBubbleMarker)}).c_str(), &st) == 0;
}

Status ensureParentDir(const std::string& path) {
  std::string dir = util::path::Dir(path);
  if (auto st = util::mkdirAll(dir, 0755); !st) {
    return fail(errorf("adapter: ensureParentDir {}: {}", util::goQuote(dir), st.error()));
  }
  return {};
}

std::string BaseAdapter::defaultJEVRoot() {
  std::string root = getenvOr("JEV_HOME");
  // With HOME also unset, value_or gives an empty home part to the join.
  if (root.empty()) root = util::path::Join({userHomeDir().value_or(""), ".jev"});
  return root;
}

Result<std::string> BaseAdapter::GetTempDir(const std::string& toolID) {
  std::string pattern = "jev-install-" + toolID + "-";
  // A separator in toolID would place the directory elsewhere; for example, "a/b" gives
  // "jev-install-a/b-", which is refused before mkdtemp runs.
  if (pattern.find('/') != std::string::npos) {
    return fail(errorf("adapter: GetTempDir: {}", Error("mkdirtemp " + util::path::Join({tempDir(), pattern + "*"}) +
                                                        ": pattern contains path separator")));
  }
  std::string templ = util::path::Join({tempDir(), pattern + "XXXXXX"});
  // mkdtemp fills in the XXXXXX in templ's own buffer, so on success templ is the created path.
  if (::mkdtemp(templ.data()) == nullptr) {
    Error cause = Error::fromErrno("mkdirtemp", util::path::Join({tempDir(), pattern + "*"}), errno);
    return fail(errorf("adapter: GetTempDir: {}", cause));
  }
  return templ;
}

Status BaseAdapter::CleanStaleTempDirs(std::chrono::nanoseconds maxAge) {
  std::string dir = tempDir();
  auto entries = util::readDirSorted(dir);
  if (!entries) return fail(errorf("adapter: CleanStaleTempDirs: read temp dir: {}", entries.error()));
  std::vector<Error> errors;
  auto now = std::chrono::system_clock::now();
  for (const util::DirEntry& entry : *entries) {
    if (!entry.name.starts_with("jev-install-")) continue;
    std::string p = util::path::Join({dir, entry.name});
    struct stat st {};
    if (::lstat(p.c_str(), &st) != 0) {
      errors.push_back(Error::fromErrno("lstat", p, errno));
      continue;
    }
    auto mtime = std::chrono::system_clock::time_point(std::chrono::duration_cast<std::chrono::system_clock::duration>(
        std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec)));
    // The age must exceed maxAge: with maxAge at 24h, an entry 25h old is removed and one exactly
    // 24h old is kept.
    if (now - mtime <= maxAge) continue;
    // Failures are collected and the loop goes on; all of them are joined into one error at the
    // end.
    if (auto removed = util::removeAll(p); !removed) errors.push_back(removed.error());
  }
  if (auto joined = joinErrors(std::move(errors))) return fail(*joined);
  return {};
}

Status BaseAdapter::CreateDataDirs(const std::vector<std::string>& dirs) {
  for (const std::string& dir : dirs) {
    // Both an existing directory and one whose status cannot be read are skipped; only a confirmed
    // absence reaches mkdirAll.
    if (util::exists(dir) != false) continue;
    if (auto made = util::mkdirAll(dir, 0700); !made) {
      return fail(errorf("adapter: CreateDataDirs: {}: {}", util::goQuote(dir), made.error()));
    }
  }
  return {};
}

std::string BaseAdapter::shellRCFile() const { return shellStartupFile(); }

std::string shellStartupFile() {
  auto home = userHomeDir();
  if (!home) {
    util::logf(util::standardLog(), "adapter: shellRCFile: could not determine home directory: {}", home.error());
    // An empty result means no start-up file, and IsInPATH then skips the block check.
    return "";
  }
  std::string shell = util::path::Base(getenvOr("SHELL"));
  if (shell == "zsh") return util::path::Join({*home, ".zshrc"});
  if (shell == "bash") return util::path::Join({*home, ".bashrc"});
  if (shell == "fish") return util::path::Join({*home, ".config", "fish", "conf.d", "jev.fish"});
  return util::path::Join({*home, ".profile"});
}

bool BaseAdapter::IsInPATH(const std::string& dir) {
  // Pieces are compared as exact strings, so "/x/bin/" does not match "/x/bin".
  for (const std::string& piece : util::split(getenvOr("PATH"), ":")) {
    if (piece == dir) return true;
  }
  std::string rc = shellRCFile();
  // A PATH block already in the start-up file counts even when the current $PATH lacks the
  // directory.
  return !rc.empty() && holdsPathBlock(rc);
}

}  // namespace jev::adapter
