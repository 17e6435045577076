// Checks on an unpacked tree before it is promoted into place.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <deque>

#include "adapter/internal.h"
#include "util/bounded_read.h"
#include "util/fs.h"
#include "util/path.h"
#include "util/text.h"

namespace jev::adapter {

namespace {

constexpr int kMaxHops = 40;

using util::readLink;

// "python3" or "python3.<digits>"; with `bare`, "python" too.
bool interpreterName(std::string_view name, bool bare) {
  if (bare && name == "python") return true;
  if (!name.starts_with("python3")) return false;
  name.remove_prefix(7);
  if (name.empty()) return true;
  if (name.size() < 2 || name[0] != '.') return false;
  return name.substr(1).find_first_not_of("0123456789") == std::string_view::npos;
}

// The `home` directory that the environment's pyvenv.cfg names (a file of
// the tree, not a link), or nothing.
std::optional<std::string> venvHome(const std::string& root) {
  std::string cfg = util::path::Join({root, "venv", "pyvenv.cfg"});
  struct stat st {};
  if (::lstat(cfg.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  auto text = util::readFileAtMost(cfg, 64 << 10);
  if (!text) return std::nullopt;
  for (const std::string& line : util::split(*text, "\n")) {
    size_t eq = line.find('=');
    if (eq == std::string::npos || util::trimSpace(std::string_view(line).substr(0, eq)) != "home") continue;
    std::string home(util::trimSpace(std::string_view(line).substr(eq + 1)));
    if (util::path::IsAbs(home)) return util::path::Clean(home);
  }
  return std::nullopt;
}

// An interpreter link of the environment (see venvInterpreterLink) whose
// target is an executable file in the environment's home.
bool acceptedInterpreterLink(const std::string& root, const std::string& rel, const std::string& target) {
  if (!venvInterpreterLink(rel, target)) return false;
  auto home = venvHome(root);
  if (!home || util::path::Dir(target) != *home) return false;
  struct stat st {};
  return ::stat(target.c_str(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & S_IXUSR) != 0;
}

// Follows the link at `rel` (below `root`) on disk, element by element and
// link by link, as the kernel would; true when where it leads stays inside
// `root`. A missing element ends the disk walk; the rest is resolved
// lexically.
Result<bool> staysInside(const std::string& root, const std::string& rel, bool pythonEnv) {
  std::vector<std::string> at;  // resolved elements below root
  std::deque<std::string> todo;
  for (const std::string& part : util::split(rel, "/")) todo.push_back(part);
  int hops = 0;
  bool onDisk = true;
  while (!todo.empty()) {
    std::string part = std::move(todo.front());
    todo.pop_front();
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (at.empty()) return false;
      at.pop_back();
      continue;
    }
    at.push_back(part);
    if (!onDisk) continue;
    std::string full = root;
    for (const std::string& p : at) full = util::path::Join({full, p});
    struct stat st {};
    if (::lstat(full.c_str(), &st) != 0) {
      onDisk = false;
      continue;
    }
    if (!S_ISLNK(st.st_mode)) continue;
    if (++hops > kMaxHops) return fail(errorf("{}: too many levels of symbolic links", full));
    auto target = readLink(full);
    if (!target) return fail(target.error());
    if (util::path::IsAbs(*target)) {
      // Only as the last step: nothing is ever looked up below it.
      std::string linkRel;
      for (const std::string& p : at) linkRel = linkRel.empty() ? p : util::path::Join({linkRel, p});
      return pythonEnv && todo.empty() && acceptedInterpreterLink(root, linkRel, *target);
    }
    at.pop_back();
    std::vector<std::string> parts = util::split(*target, "/");
    todo.insert(todo.begin(), parts.begin(), parts.end());
  }
  return true;
}

}  // namespace

bool venvInterpreterLink(std::string_view rel, std::string_view target) {
  std::string_view prefix = "venv/bin/";
  if (!rel.starts_with(prefix) || !interpreterName(rel.substr(prefix.size()), true)) return false;
  return util::path::IsAbs(target) && util::path::Clean(target) == target &&
         interpreterName(util::path::Base(target), false);
}

Status checkLinksInside(const std::string& root, bool pythonEnv) {
  std::optional<Error> problem;
  util::walkDir(root, [&](const util::WalkEntry& e) {
    if (e.error != nullptr) {
      problem = *e.error;
      return util::WalkAction::Stop;
    }
    if (e.isDir) return util::WalkAction::Continue;
    struct stat st {};
    if (::lstat(e.path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return util::WalkAction::Continue;
    std::string rel = util::path::Rel(root, e.path).value_or(e.path);
    auto inside = staysInside(root, rel, pythonEnv);
    if (!inside) {
      problem = inside.error();
    } else if (!*inside) {
      auto target = readLink(e.path);
      problem = errorf("symlink {} -> {} leads outside the installation", util::goQuote(rel),
                       util::goQuote(target.value_or("?")));
    }
    return problem ? util::WalkAction::Stop : util::WalkAction::Continue;
  });
  if (problem) return fail(*problem);
  return {};
}

Status checkExecutables(const std::string& root, const std::string& binDir, const std::vector<std::string>& names) {
  for (const std::string& name : names) {
    // Every link in the tree was already found to stay inside it.
    std::string rel = util::path::Join({binDir, name});
    struct stat st {};
    if (::stat(util::path::Join({root, rel}).c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
      return fail(errorf("missing executable {}: the archive has no file {}", util::goQuote(name), util::goQuote(rel)));
    }
  }
  return {};
}

Status syncTree(const std::string& root) {
  // One flush of the file system that holds the tree: its files were handed
  // to writeback as they were written, so this waits for them all at once,
  // where a flush per file would wait for the journal thousands of times.
  util::UniqueFd fd(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd) return fail(Error::fromErrno("open", root, errno));
  if (::syncfs(fd.get()) != 0) return fail(Error::fromErrno("sync", root, errno));
  return {};
}

}  // namespace jev::adapter
