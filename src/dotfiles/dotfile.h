// The dotfile catalog: entries that say which configuration files to take
// from a local directory or a git repository and where to put them.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "adapter/adapter.h"
#include "util/embed_fs.h"
#include "util/error.h"
#include "util/fields.h"
#include "util/json_fwd.h"

namespace jev::dotfiles {

struct FileMapping {
  std::string Source{};         // relative to the source directory
  std::string Target{};         // absolute, or relative to the home directory
  std::string MergeStrategy{};  // any case; unknown or empty means backup
};

constexpr auto fieldsOf(std::type_identity<FileMapping>) {
  using util::records::field;
  using M = FileMapping;
  return util::records::table<M>(field("source", &M::Source), field("target", &M::Target),
                                 field("merge_strategy", &M::MergeStrategy).omitEmpty())
      .yaml("a mapping (a file mapping)");
}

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

constexpr auto fieldsOf(std::type_identity<Dotfile>) {
  using util::records::field;
  using D = Dotfile;
  return util::records::table<D>(field("id", &D::ID), field("name", &D::Name), field("description", &D::Description),
                                 field("tool_id", &D::ToolID).omitEmpty(), field("version", &D::Version).omitEmpty(),
                                 field("files", &D::Files).omitEmpty(),
                                 field("mappings", &D::Mappings).omitEmpty().yaml("a list of file mappings"),
                                 field("source_repo", &D::SourceRepo).omitEmpty(),
                                 field("source_dir", &D::SourceDir).omitEmpty(), field("is_curated", &D::IsCurated),
                                 field("installed", &D::Installed))
      .yaml("a mapping (a dotfile)");
}

// How long git may run before its process group is ended: a clone or pull
// (which may fetch a large repository), and any other call.
struct GitTimeouts {
  std::chrono::milliseconds Fetch = std::chrono::minutes(10);
  std::chrono::milliseconds Other = std::chrono::seconds(30);
};

struct ApplyOptions {
  std::string JEVRoot{};
  std::string HomeDir{};
  adapter::IAdapter* Adapter = nullptr;
  GitTimeouts Git{};
  bool Offline = false;  // git is not run: only an existing clone serves
};

struct ApplyResult {
  std::string DotfileID{};
  std::string ClonedTo{};
  std::vector<std::string> Applied{};
  std::optional<Error> Err{};  // the first per-file failure
};

constexpr auto fieldsOf(std::type_identity<ApplyResult>) {
  using util::records::field;
  using R = ApplyResult;
  return util::records::table<R>(field("dotfile_id", &R::DotfileID), field("cloned_to", &R::ClonedTo).omitEmpty(),
                                 field("applied", &R::Applied).omitEmpty(), field("error", &R::Err).omitEmpty());
}

// The entries in the top level of `dir` whose names match "*.yaml", in byte
// order; a missing directory gives none.
Result<std::vector<Dotfile>> LoadDotfilesFromDir(const std::string& dir);
Result<std::vector<Dotfile>> LoadDotfilesFromFS(const util::EmbeddedFS& fsys, const std::string& dir);
Result<Dotfile> parseDotfile(std::string_view data);

// Finds or fetches the entry's files (`resolveSource`) and places them through
// the adapter, one spec per file found (`buildSpecs`). Fails as
// "dotfiles: resolve source for <id>: ..." or "dotfiles: apply <id>: ..."
// when it cannot start; a file that fails is the result's Err and the others
// are still placed.
Result<ApplyResult> Apply(const Dotfile& df, const ApplyOptions& opts);

// The directory that holds the entry's files: its source directory (which
// must exist: "source dir <dir>: ..."), or its clone under the data root,
// cloned shallowly now ("git clone <url>: <cause> (<output>)") or
// fast-forwarded (a failed pull is logged and the old clone used). git never
// asks for a password (GIT_TERMINAL_PROMPT=0) and is ended after `git.Fetch`
// ("timed out after 10m0s"). Offline, git is not run: an existing clone is
// used as it is, and a repository not cloned yet fails as "offline mode:
// <url> is not in the cache".
Result<std::string> resolveSource(const Dotfile& df, const std::string& jevRoot, const GitTimeouts& git = {},
                                  bool offline = false);
// Where the entry's repository is cloned: <jevRoot>/dotfiles/<id>. Refuses an
// id that is not one plain path element.
Result<std::string> cloneDir(const std::string& jevRoot, const std::string& id);
// One spec per file to place: the entry's mappings whose source exists (in
// order), else its `files` found by `findSourceFile` with the backup strategy.
// A source that is not a regular file inside `sourceDir` once links are
// followed (`isPlaceableFile`) gets no spec: it is in `refused`, when given,
// as "<source>: not a file inside the repository".
std::vector<adapter::DotfileSpec> buildSpecs(const Dotfile& df, const std::string& sourceDir,
                                             const std::string& homeDir, std::vector<Error>* refused = nullptr);
// "skip", "force" or "append" in any case; anything else is "backup".
adapter::MergeStrategy parseMergeStrategy(const std::string& s);
// The first of <repo>/<name>, <repo>/<name without its leading dot>, and the
// same two under <repo>/config, that exists and is not a directory; "" when
// none does.
std::string findSourceFile(const std::string& repoDir, const std::string& targetName);
// An absolute target as it is; any other joined to `homeDir` and cleaned (a
// leading "~" is not expanded).
std::string expandTarget(const std::string& target, const std::string& homeDir);
// The address git clones for `repo`: https://, ssh:// and git@ addresses as
// given, "owner/repo" on the GitHub web host, and "https://" put in front of
// a host and path; any other scheme is refused.
Result<std::string> normalizeRepoURL(const std::string& repo);
// The address the working copy in `dir` was cloned from, or none.
std::optional<std::string> gitOrigin(const std::string& dir, const GitTimeouts& git = {});
// Whether <dir>/.git exists (a directory, or a file in a worktree).
bool isGitRepo(const std::string& dir);

// One configuration file recognised in a repository, and what to do with it.
struct DetectedConfig {
  std::string Name{};           // the kind, e.g. "Bash config"
  std::string Source{};         // relative to the repository, "/"-separated
  std::string Target{};         // relative to the home directory
  std::string MergeStrategy{};  // proposed strategy
  bool IsScript = false;        // to be run, not placed
  bool Selected = false;        // proposed choice: every file but scripts
};

// The configuration files of ten well-known kinds (shell, editors, prompts,
// git, install scripts) in `repoDir`, in the order of the kinds, their
// patterns and the matches; nothing under .git, and only regular files whose
// real path (links followed) stays inside the repository. Never fails.
std::vector<DetectedConfig> DetectConfigs(const std::string& repoDir);
// Whether `path` is a regular file whose real path lies inside `repoDir`.
bool isPlaceableFile(const std::string& repoDir, const std::string& path);

// The mappings a user gave, resolved against the directory that holds the
// files: a target "~" or "~/..." is made relative to the home directory; a
// source that is a directory becomes one mapping per file under it (none
// under .git), each to the same relative place under the target. Sources
// stay relative to `sourceDir`. Fails as "mapping source <q> not found in
// <dir>" or "mapping source <q> is outside <dir>".
Result<std::vector<FileMapping>> expandMappings(const std::vector<FileMapping>& mappings, const std::string& sourceDir);
// What placing `spec` would do now, one line per step, changing nothing:
// "back up <target>" before "place <source> → <target> (<strategy>)",
// "append <source> to <target> (append)", or "keep <target> (...)" when the
// strategy leaves an existing file alone.
std::vector<std::string> describePlacement(const adapter::DotfileSpec& spec);

util::json::Json toJson(const FileMapping& m);
util::json::Json toJson(const Dotfile& df);
util::json::Json toJson(const ApplyResult& r);

}  // namespace jev::dotfiles
