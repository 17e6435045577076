// The layout of a data root (JEV_HOME, by default ~/.jev): every path jev
// keeps below it is named here, so that no other file spells the layout.
#pragma once

#include <string>
#include <string_view>
#include <utility>

#include "util/path.h"

namespace jev::util {

class DataRoot {
 public:
  explicit DataRoot(std::string root) : root_(std::move(root)) {}

  const std::string& root() const { return root_; }
  // bin/: the links (and wrappers) the user's PATH finds; bin/<name>.
  std::string bin() const { return at("bin"); }
  std::string binEntry(std::string_view name) const { return path::Join({root_, "bin", name}); }
  // tools/: one folder per tool, one below it per installed version.
  std::string tools() const { return at("tools"); }
  std::string toolDir(std::string_view id) const { return path::Join({root_, "tools", id}); }
  std::string versionDir(std::string_view id, std::string_view version) const {
    return path::Join({root_, "tools", id, version});
  }
  // cache/: downloads and parsed catalogs, unless the settings move them.
  std::string cache() const { return at("cache"); }
  // metadata/installed.json: the installed-state file.
  std::string metadata() const { return at("metadata"); }
  std::string stateFile() const { return path::Join({root_, "metadata", "installed.json"}); }
  // config.yaml: the settings that differ from their defaults.
  std::string configFile() const { return at("config.yaml"); }
  // dotfiles/<id>: a dotfile source's clone or an import's working copy.
  std::string dotfiles() const { return at("dotfiles"); }
  std::string dotfileDir(std::string_view id) const { return path::Join({root_, "dotfiles", id}); }
  // sources.yaml: the catalog sources followed; sources/<name>/: a source's
  // tree, sources/<name>.asc: the key it is signed with.
  std::string sourcesFile() const { return at("sources.yaml"); }
  std::string sources() const { return at("sources"); }
  std::string sourceDir(std::string_view name) const { return path::Join({root_, "sources", name}); }
  std::string sourceKey(std::string_view name) const {
    return path::Join({root_, "sources", std::string(name) + ".asc"});
  }
  // sources.lock: held while a source is added, updated or removed.
  std::string sourcesLock() const { return at("sources.lock"); }
  // catalog/ and profiles/: the user's own, laid over the built-in trees.
  std::string catalog() const { return at("catalog"); }
  std::string profiles() const { return at("profiles"); }

 private:
  std::string at(std::string_view name) const { return path::Join({root_, name}); }

  std::string root_;
};

}  // namespace jev::util
