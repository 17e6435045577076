// The dotfile catalog: entries that say which configuration files to take
// from a local directory or a git repository and where to put them.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "adapter/adapter.h"
#include "util/embed_fs.h"
#include "util/error.h"
#include "util/json.h"

namespace jev::dotfiles {

struct FileMapping {
  std::string Source{};         // relative to the source directory
  std::string Target{};         // absolute, or relative to the home directory
  std::string MergeStrategy{};  // any case; unknown or empty means backup
};

struct Dotfile {
  std::string ID{};
  std::string Name{};
  std::string Description{};
  std::string ToolID{};
  std::string Version{};
  std::vector<std::string> Files{};
  std::vector<FileMapping> Mappings{};
  std::string SourceRepo{};
  std::string SourceDir{};
  bool IsCurated = false;
  bool Installed = false;
};

struct ApplyOptions {
  std::string JEVRoot{};
  std::string HomeDir{};
  adapter::IAdapter* Adapter = nullptr;
};

struct ApplyResult {
  std::string DotfileID{};
  std::string ClonedTo{};
  std::vector<std::string> Applied{};
  std::optional<Error> Err{};  // the first per-file failure
};

// The entries in the top level of `dir` whose names match "*.yaml", in byte
// order; a missing directory gives none.
Result<std::vector<Dotfile>> LoadDotfilesFromDir(const std::string& dir);
Result<std::vector<Dotfile>> LoadDotfilesFromFS(const util::EmbeddedFS& fsys, const std::string& dir);
Result<Dotfile> parseDotfile(std::string_view data);

// Finds or fetches the entry's files and places them through the adapter.
Result<ApplyResult> Apply(const Dotfile& df, const ApplyOptions& opts);

// The directory that holds the entry's files: its source directory, or its
// clone under the data root (cloned or fast-forwarded now).
Result<std::string> resolveSource(const Dotfile& df, const std::string& jevRoot);
// Where the entry's repository is cloned: <jevRoot>/dotfiles/<id>. Refuses an
// id that is not one plain path element.
Result<std::string> cloneDir(const std::string& jevRoot, const std::string& id);
std::vector<adapter::DotfileSpec> buildSpecs(const Dotfile& df, const std::string& sourceDir,
                                             const std::string& homeDir);
adapter::MergeStrategy parseMergeStrategy(const std::string& s);
std::string findSourceFile(const std::string& repoDir, const std::string& targetName);
std::string expandTarget(const std::string& target, const std::string& homeDir);
// The address git clones for `repo`: https://, ssh:// and git@ addresses as
// given, "owner/repo" on the GitHub web host, and "https://" put in front of
// a host and path; any other scheme is refused.
Result<std::string> normalizeRepoURL(const std::string& repo);
bool isGitRepo(const std::string& dir);

util::json::Json toJson(const FileMapping& m);
util::json::Json toJson(const Dotfile& df);
util::json::Json toJson(const ApplyResult& r);

}  // namespace jev::dotfiles
