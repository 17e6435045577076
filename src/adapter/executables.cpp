// Finding each executable of a staged tree: where the bundle says, where
// jev has always looked, else by its name anywhere in the tree.
#include <stdlib.h>
#include <sys/stat.h>

#include <cerrno>
#include <memory>

#include "adapter/adapter.h"
#include "adapter/internal.h"
#include "util/fs.h"
#include "util/path.h"
#include "util/text.h"

namespace jev::adapter {

namespace {

using util::goQuote;
using util::path::Join;

// The regular files named `name` in the tree at `root` that their owner may
// run, as paths relative to it. Links do not count: a link beside its
// target would make one executable two.
Result<std::vector<std::string>> findByName(const std::string& root, const std::string& name) {
  std::vector<std::string> found;
  std::optional<Error> problem;
  util::walkDir(root, [&](const util::WalkEntry& e) {
    if (e.error != nullptr) {
      problem = *e.error;
      return util::WalkAction::Stop;
    }
    if (e.isDir || util::path::Base(e.path) != name) return util::WalkAction::Continue;
    struct stat st {};
    if (::lstat(e.path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & S_IXUSR) != 0) {
      found.push_back(util::path::Rel(root, e.path).value_or(e.path));
    }
    return util::WalkAction::Continue;
  });
  if (problem) return fail(*problem);
  return found;
}

Error missing(const std::string& name, const std::string& rel) {
  return errorf("missing executable {}: the archive has no file {}", goQuote(name), goQuote(rel));
}

// The path, relative to `root`, where executable `name` of `bundle` lies.
Result<std::string> locate(const std::string& root, const Bundle& bundle, const std::string& name) {
  if (!bundle.BinPath.empty()) return util::path::Clean(bundle.BinPath);
  std::string binDir = resolveBinDir(bundle);
  if (checkExecutables(root, binDir, {name})) return Join({binDir, name});
  // A bundle that names its executable directory says where they are; a
  // release archive's layout is searched.
  if (!bundle.BinSubdir.empty()) return fail(missing(name, Join({binDir, name})));
  auto found = findByName(root, name);
  if (!found) return fail(found.error());
  if (found->size() == 1) return found->front();
  if (found->empty()) return fail(missing(name, Join({binDir, name})));
  std::string list;
  for (const std::string& rel : *found) list += (list.empty() ? "" : ", ") + goQuote(rel);
  return fail(errorf("executable {}: {} files of that name ({}): the method needs a bin_path", goQuote(name),
                     found->size(), list));
}

// The real path of `path` (every link followed), or nothing when it (or a
// link on the way) leads to nothing.
std::optional<std::string> realPath(const std::string& path) {
  std::unique_ptr<char, decltype(&::free)> real(::realpath(path.c_str(), nullptr), &::free);
  if (!real) return std::nullopt;
  return std::string(real.get());
}

// Refuses `rel` unless it leads, link by link, to a regular file inside
// `root` that its owner may run.
Status checkRunnable(const std::string& root, const std::string& name, const std::string& rel) {
  std::string path = Join({root, rel});
  auto outside = [&] {
    return fail(errorf("executable {}: {} leads outside the installation", goQuote(name), goQuote(rel)));
  };
  if (!util::path::Within(path, root)) return outside();
  auto real = realPath(path);
  auto realRoot = realPath(root);
  if (!real || !realRoot) return fail(missing(name, rel));
  if (!util::path::Within(*real, *realRoot)) return outside();
  struct stat st {};
  if (::stat(real->c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
    return fail(errorf("executable {}: {} is not a regular file", goQuote(name), goQuote(rel)));
  }
  if ((st.st_mode & S_IXUSR) == 0) {
    return fail(errorf("executable {}: {} is not executable", goQuote(name), goQuote(rel)));
  }
  return {};
}

}  // namespace

Result<std::vector<std::string>> locateExecutables(const std::string& root, const Bundle& bundle) {
  std::vector<std::string> out;
  for (const std::string& name : bundle.Binaries) {
    auto rel = locate(root, bundle, name);
    if (!rel) return fail(rel.error());
    if (auto st = checkRunnable(root, name, *rel); !st) return fail(st.error());
    out.push_back(std::move(*rel));
  }
  return out;
}

}  // namespace jev::adapter
