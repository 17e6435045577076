// Bubble sessions: a throw-away data root in the temporary directory.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "adapter/adapter.h"
#include "engine/bubble.h"
#include "engine/engine.h"
#include "util/data_root.h"
#include "util/fs.h"
#include "util/path.h"
#include "util/text.h"

namespace jev::engine {

namespace {

// Every directory from just below `base` down to `path` is a real directory
// (no link) owned by this user; `path` must lie below `base`.
bool ownedChainBelow(const std::string& base, const std::string& path) {
  // Rel failing counts as outside; a result of "." means `path` is `base` itself, and one starting
  // with ".." means it lies outside. Example: base /tmp and path /tmp/jev-bubble-42/x give rest
  // "jev-bubble-42/x", so /tmp/jev-bubble-42 and then /tmp/jev-bubble-42/x are checked.
  std::string rest = util::path::Rel(base, path).value_or("..");
  if (rest == "." || rest.starts_with("..")) return false;
  std::string at = base;
  for (const std::string& part : util::split(rest, "/")) {
    at = util::path::Join({at, part});
    struct stat st {};
    // lstat, not stat, so a link at any step fails the chain, as do a missing step, a step that is
    // not a directory, and a step owned by another user.
    if (::lstat(at.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) return false;
  }
  return true;
}

}  // namespace

bool isBubbleRoot(const std::string& jevRoot) { return adapter::isBubbleRoot(jevRoot); }

std::string bubbleRootPath() {
  // The name depends only on the pid, so every call in one process gives the same path.
  return util::path::Join({adapter::tempDir(), "jev-bubble-" + std::to_string(::getpid())});
}

bool isPrivateDir(const std::string& path) {
  struct stat st {};
  // lstat means a link to a private directory is not private itself.
  return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() &&
         (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

namespace {

// Bounds the names createBubbleRoot tries: the base name, then base-1 up to base-99.
constexpr int kMaxBubbleNames = 100;

// The root BubbleStart made in this process, handed out again while it lasts.
std::string& startedRoot() {
  // Process-wide: it stays empty until a BubbleStart succeeds, and BubbleStop does not clear it.
  static std::string root;
  return root;
}

bool isOwnBubble(const std::string& root) {
  struct stat st {};
  // A root is reused only if it is still a private directory sitting directly in the cleaned
  // temporary directory and still holds the marker as a regular file, so a root that was deleted
  // or replaced since is not handed out again.
  return !root.empty() && util::path::Dir(root) == util::path::Clean(adapter::tempDir()) && isPrivateDir(root) &&
         ::lstat(util::path::Join({root, std::string(adapter::kBubbleMarker)}).c_str(), &st) == 0 &&
         S_ISREG(st.st_mode);
}

Status writeMarker(const std::string& root) {
  // Exclusive creation fails if anything already stands at the marker path, so a marker is only
  // ever one this process wrote, at mode 0600.
  return util::createFileExclusive(util::path::Join({root, std::string(adapter::kBubbleMarker)}), "", 0600);
}

}  // namespace

Result<std::string> createBubbleRoot() {
  std::string base = bubbleRootPath();
  for (int n = 0; n < kMaxBubbleNames; ++n) {
    std::string root = n == 0 ? base : base + "-" + std::to_string(n);
    // mkdir fails with EEXIST for anything at the name, a link included, so an existing entry is
    // skipped and never adopted; any other error ends the search.
    if (::mkdir(root.c_str(), 0700) != 0) {
      if (errno == EEXIST) continue;  // planted or left over: never used
      return fail(Error::fromErrno("mkdir", root, errno));
    }
    if (auto st = writeMarker(root); !st) {
      (void)util::removeAll(root);
      return fail(st.error());
    }
    return root;
  }
  return fail(errorf("no free bubble name in {} (tried {} names)", adapter::tempDir(), kMaxBubbleNames));
}

Result<std::unique_ptr<Engine>> Engine::NewBubble(const std::string& bubbleRoot, const std::vector<Option>& options) {
  // JEV_HOME is set for the whole process before the adapter is made, and stays set until
  // BubbleStop unsets it.
  if (::setenv("JEV_HOME", bubbleRoot.c_str(), 1) != 0) {
    return fail(errorf("engine: set JEV_HOME: {}", Error::fromErrno("setenv", "JEV_HOME", errno)));
  }
  auto adapter = adapter::NewAdapter();
  if (!adapter) return fail(errorf("engine: create bubble adapter: {}", adapter.error()));
  auto manager = settings::Manager::NewManager(bubbleRoot);
  if (!manager) return fail(errorf("engine: init bubble settings: {}", manager.error()));
  // The engine is marked as a bubble here without asking isBubbleRoot.
  return assemble(std::move(*adapter), std::move(*manager), true, options);
}

Result<BubbleSession> Engine::BubbleStart() {
  // After BubbleStop removes the root, this check fails, so the next start makes a fresh root.
  if (!isOwnBubble(startedRoot())) {
    auto made = createBubbleRoot();
    if (!made) return fail(errorf("engine: bubble start: {}", made.error()));
    startedRoot() = *made;
  }
  std::string root = startedRoot();
  // Building the engine sets JEV_HOME and, through initialize, creates the root's layout; the
  // engine itself is then dropped.
  if (auto bubble = NewBubble(root); !bubble) return fail(errorf("engine: bubble start: {}", bubble.error()));
  std::string shell = util::getenvOr("SHELL");
  // SHELL unset or empty gives /bin/sh; HOME is the bubble root too, and the root's bin directory
  // comes first on PATH.
  return BubbleSession{.RootPath = root,
                       .Shell = shell.empty() ? "/bin/sh" : shell,
                       .Env = {{"PS1", "(jev-bubble) $ "},
                               {"JEV_BUBBLE", "1"},
                               {"JEV_HOME", root},
                               {"HOME", root},
                               {"PATH", util::DataRoot(root).bin() + ":" + util::getenvOr("PATH")}}};
}

Status Engine::BubbleStop(const std::string& rootPath) {
  std::string cleaned = util::path::Clean(rootPath);
  std::string tmp = util::path::Clean(adapter::tempDir());
  std::string prefix = util::path::Clean(util::path::Join({tmp, "jev-bubble-"}));
  // Compared after cleaning, so a path like /tmp/jev-bubble-42/../x becomes /tmp/x and is refused.
  if (!cleaned.starts_with(prefix)) {
    return fail(errorf("engine: bubble stop: refusing to remove {} (not under {})", util::goQuote(cleaned), prefix));
  }
  // The caller may name any path: only a real directory of this user, reached
  // without links, is deleted.
  struct stat st {};
  // Any lstat error other than ENOENT counts as present, so the ownership check still runs; only a
  // path that is truly missing skips it.
  bool present = ::lstat(cleaned.c_str(), &st) == 0 || errno != ENOENT;
  if (present && !ownedChainBelow(tmp, cleaned)) {
    return fail(
        errorf("engine: bubble stop: refusing to remove {} (not a directory of this user)", util::goQuote(cleaned)));
  }
  if (auto st2 = util::removeAll(cleaned); !st2) {
    return fail(errorf("engine: bubble stop: remove {}: {}", cleaned, st2.error()));
  }
  ::unsetenv("JEV_HOME");
  return {};
}

}  // namespace jev::engine
