/*
 * Holds a read-only tree of embedded files in memory. The constructor cleans each path, maps it to
 * its data, and records it in every directory above it up to ".", so directories exist without
 * entries of their own. `readFile` and `readDir` are lookups in those maps. `walk` recurses
 * depth-first in name order, and the callback can skip a directory or stop the walk.
 */
#include "util/embed_fs.h"

#include <algorithm>

#include "util/path.h"

namespace jev::util {

EmbeddedFS::EmbeddedFS(const std::vector<EmbeddedFile>& files) {
  // The top directory exists even with no files, so readDir(".") and walk(".") work on an empty
  // tree.
  dirs_["."];
  for (const EmbeddedFile& f : files) {
    std::string p = path::Clean(f.path);
    files_[p] = f.data;
    // Register the file in its directory and every directory up to the top.
    std::string child = p;
    bool childIsDir = false;
    for (;;) {
      std::string parent = path::Dir(child);
      auto& entries = dirs_[parent];
      std::string name = path::Base(child);
      bool known = std::any_of(entries.begin(), entries.end(), [&](const DirEntry& e) { return e.name == name; });
      if (!known) entries.push_back({name, childIsDir});
      // A known name means an earlier file already registered every directory above it. For
      // example, with "a/b/x" present, adding "a/b/y" adds y to "a/b", then finds "b" in "a" and
      // stops.
      if (parent == "." || known) break;
      child = parent;
      childIsDir = true;
    }
  }
  // Sorting once at the end gives name order whatever order the files came in.
  for (auto& [dir, entries] : dirs_) {
    std::sort(entries.begin(), entries.end(), [](const DirEntry& a, const DirEntry& b) { return a.name < b.name; });
  }
}

Result<std::string_view> EmbeddedFS::readFile(std::string_view name) const {
  if (auto it = files_.find(name); it != files_.end()) return it->second;
  // A directory's error has no ErrNotExist cause, so isNotExist is false for it.
  if (isDir(name)) return fail(Error::wrapping("read " + std::string(name) + ": is a directory", {}));
  return fail(Error::wrapping("open " + std::string(name) + ": file does not exist", {ErrNotExist}));
}

Result<std::vector<EmbeddedFS::DirEntry>> EmbeddedFS::readDir(std::string_view name) const {
  auto it = dirs_.find(name);
  if (it == dirs_.end()) {
    return fail(Error::wrapping("open " + std::string(name) + ": file does not exist", {ErrNotExist}));
  }
  return it->second;
}

bool EmbeddedFS::isDir(std::string_view name) const { return dirs_.find(name) != dirs_.end(); }

bool EmbeddedFS::walkFrom(const std::string& p, bool isDir, const WalkFn& fn) const {
  WalkAction action = fn(WalkEntry{p, isDir, nullptr});
  if (action == WalkAction::Stop) return false;
  // A file's SkipDir has no further effect, and the walk continues with its siblings.
  if (!isDir || action == WalkAction::SkipDir) return true;
  auto it = dirs_.find(p);
  if (it == dirs_.end()) return true;
  for (const DirEntry& e : it->second) {
    std::string child = path::Join({p, e.name});
    if (!walkFrom(child, e.isDir, fn)) return false;
  }
  return true;
}

void EmbeddedFS::walk(const std::string& root, const WalkFn& fn) const {
  // A root that names a file is visited alone.
  if (files_.contains(root)) {
    walkFrom(root, false, fn);
    return;
  }
  if (!isDir(root)) {
    Error err = Error::wrapping("open " + root + ": file does not exist", {ErrNotExist});
    // A missing root reaches the callback once, carrying the error, and nothing else is visited.
    fn(WalkEntry{root, false, &err});
    return;
  }
  walkFrom(root, true, fn);
}

}  // namespace jev::util
