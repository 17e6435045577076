// Checks on an unpacked tree before it is promoted into place.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <deque>

#include "adapter/internal.h"
#include "util/fs.h"
#include "util/path.h"
#include "util/text.h"

namespace jev::adapter {

namespace {

constexpr int kMaxHops = 40;

using util::readLink;

// Follows the link at `rel` (below `root`) on disk, element by element and
// link by link, as the kernel would; true when where it leads stays inside
// `root`. A missing element ends the disk walk; the rest is resolved
// lexically.
Result<bool> staysInside(const std::string& root, const std::string& rel) {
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
    if (util::path::IsAbs(*target)) return false;
    at.pop_back();
    std::vector<std::string> parts = util::split(*target, "/");
    todo.insert(todo.begin(), parts.begin(), parts.end());
  }
  return true;
}

}  // namespace

Status checkLinksInside(const std::string& root) {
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
    auto inside = staysInside(root, rel);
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
