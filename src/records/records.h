// The records that cross the adapter's boundary: what installer backends
// hand over, what the adapter reports back. They build on util alone, so
// backends and the engine use them without linking the host adapter.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "util/error.h"
#include "util/fields.h"
#include "util/json_fwd.h"

namespace jev::adapter {

// How a dotfile is merged into an existing target: "backup", "append",
// "skip" or "force"; empty means "backup".
using MergeStrategy = std::string;

struct DotfileSpec {
  std::string SourcePath{};
  std::string TargetPath{};
  adapter::MergeStrategy MergeStrategy{};
};

// The JSON forms' keys are the field names; an error is written as {} (its
// text never travels), absent values as null.
constexpr auto fieldsOf(std::type_identity<DotfileSpec>) {
  using util::records::field;
  using S = DotfileSpec;
  return util::records::table<S>(field("SourcePath", &S::SourcePath), field("TargetPath", &S::TargetPath),
                                 field("MergeStrategy", &S::MergeStrategy));
}

// A prepared installation, as an installer backend hands it over.
struct Bundle {
  std::string ToolID{};
  std::string ToolName{};
  std::string Version{};
  std::string ArchivePath{};
  // How the archive is unpacked (catalog::archiveFormats); empty: by its
  // suffix. A single-file format becomes <bin dir>/<first binary>.
  std::string Format{};
  // The path of the (one) executable inside the installation; empty: the
  // bin directory's, else the one executable of that name in the tree.
  std::string BinPath{};
  std::vector<std::string> Binaries{};  // relative to the executable subdirectory
  std::string BinSubdir{};              // empty means "bin"
  // The names of their links in the data root's bin, one per executable;
  // empty (or an empty name): the executable's own name.
  std::vector<std::string> LinkNames{};
  std::string SHA256{};
  bool Verified = false;
  std::string Method{};
  std::string InstallScript{};  // relative to the install directory; empty for none
  std::vector<DotfileSpec> Dotfiles{};
  std::vector<std::string> DataDirs{};
  // The version apt or Homebrew reports installed; empty when unknown.
  std::string SystemVersion{};
};

struct InstallOptions {
  bool DryRun = false;
  // Asked before the force strategy overwrites a file; may be empty.
  std::function<bool(const std::string& question)> ConfirmFunc{};
};

// What applying one dotfile did. At most one of Applied, Skipped and Err holds.
struct ApplyResult {
  DotfileSpec Spec{};
  bool Applied = false;
  std::string BackupPath{};
  bool Skipped = false;
  std::optional<Error> Err{};
};

constexpr auto fieldsOf(std::type_identity<ApplyResult>) {
  using util::records::field;
  using R = ApplyResult;
  return util::records::table<R>(field("Spec", &R::Spec), field("Applied", &R::Applied),
                                 field("BackupPath", &R::BackupPath), field("Skipped", &R::Skipped),
                                 field("Err", &R::Err).nullWhenEmpty());
}

struct InstallResult {
  std::string ToolID{};
  std::string Version{};
  std::string InstallDir{};
  std::vector<std::string> Symlinks{};
  // One per bundle dotfile; absent after a dry run.
  std::optional<std::vector<ApplyResult>> DotfileResults{};
};

constexpr auto fieldsOf(std::type_identity<InstallResult>) {
  using util::records::field;
  using R = InstallResult;
  return util::records::table<R>(field("ToolID", &R::ToolID), field("Version", &R::Version),
                                 field("InstallDir", &R::InstallDir), field("Symlinks", &R::Symlinks),
                                 field("DotfileResults", &R::DotfileResults).nullWhenEmpty());
}

// The JSON forms, from the tables.
util::json::Json toJson(const DotfileSpec& spec);
util::json::Json toJson(const ApplyResult& result);
util::json::Json toJson(const InstallResult& result);

}  // namespace jev::adapter
