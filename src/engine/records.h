// The engine's records, as front ends read them: what installs, updates,
// profiles, restores, health checks and bubbles report, each with its field
// table (the keys of its JSON form). Light on purpose: a front end that
// only reads these includes no adapter, installer, cache or settings
// header.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "records/records.h"
#include "util/error.h"
#include "util/fields.h"
#include "util/json_fwd.h"

namespace jev::installer {
struct DownloadProgress;
}  // namespace jev::installer

namespace jev::engine {

// What InstallTool wraps when the version is already recorded; callers test
// for it with errorIs, never by its text.
extern const Error ErrAlreadyInstalled;

// The result of an installation: the adapter's, and a dry-run flag the
// engine never sets.
struct InstallResult {
  adapter::InstallResult Result{};
  bool DryRun = false;
};

// The adapter's keys, then "dry_run" when set.
constexpr auto fieldsOf(std::type_identity<InstallResult>) {
  using util::records::field;
  using R = InstallResult;
  return util::records::table<R>(field("result", &R::Result).inlineFields(), field("dry_run", &R::DryRun).omitEmpty());
}

// One line of the update report.
struct UpdateStatus {
  std::string ToolID{};
  std::string InstalledVer{};
  std::string AvailableVer{};  // the catalog's default version; empty when not in the catalog
  bool UpdateRequired = false;
  bool NotInCatalog = false;
};

constexpr auto fieldsOf(std::type_identity<UpdateStatus>) {
  using util::records::field;
  using S = UpdateStatus;
  return util::records::table<S>(field("tool_id", &S::ToolID), field("installed_ver", &S::InstalledVer),
                                 field("available_ver", &S::AvailableVer).omitEmpty(),
                                 field("update_required", &S::UpdateRequired),
                                 field("not_in_catalog", &S::NotInCatalog));
}

// The tools of `statuses` that have a newer catalog version, each once, in
// order.
std::vector<std::string> toolsToUpdate(const std::vector<UpdateStatus>& statuses);

// What updating every tool did to one: the install's result, or the
// message of its failure.
struct ToolUpdate {
  std::string ToolID{};
  std::optional<InstallResult> Result{};
  std::string Failure{};
};

constexpr auto fieldsOf(std::type_identity<ToolUpdate>) {
  using util::records::field;
  using U = ToolUpdate;
  return util::records::table<U>(field("tool_id", &U::ToolID), field("result", &U::Result).omitEmpty(),
                                 field("error", &U::Failure).omitEmpty());
}

// One recognised file of a scanned repository, as front ends see it.
struct ScannedDotfileConfig {
  std::string Name{};
  std::string Source{};  // relative to the repository
  std::string Target{};  // relative to the home directory, or absolute
  std::string MergeStrategy{};
  bool IsScript = false;
};

constexpr auto fieldsOf(std::type_identity<ScannedDotfileConfig>) {
  using util::records::field;
  using C = ScannedDotfileConfig;
  return util::records::table<C>(field("name", &C::Name), field("source", &C::Source), field("target", &C::Target),
                                 field("merge_strategy", &C::MergeStrategy), field("is_script", &C::IsScript));
}

struct DotfileScanResult {
  std::string RepoDir{};
  std::vector<ScannedDotfileConfig> Configs{};
};

constexpr auto fieldsOf(std::type_identity<DotfileScanResult>) {
  using util::records::field;
  return util::records::table<DotfileScanResult>(field("repo_dir", &DotfileScanResult::RepoDir),
                                                 field("configs", &DotfileScanResult::Configs));
}

// What applying a profile did to one tool.
struct ToolInstallStatus {
  std::string ToolID{};
  std::string Version{};  // empty when none could be chosen
  bool Success = false;   // installed after the step, newly or before
  bool Skipped = false;   // it was installed before
  std::optional<Error> Err{};
};

constexpr auto fieldsOf(std::type_identity<ToolInstallStatus>) {
  using util::records::field;
  using S = ToolInstallStatus;
  return util::records::table<S>(field("tool_id", &S::ToolID), field("version", &S::Version),
                                 field("success", &S::Success), field("skipped", &S::Skipped).omitEmpty(),
                                 field("error", &S::Err).omitEmpty());
}

// What applying a profile did to one dotfile.
struct DotfileInstallStatus {
  std::string DotfileID{};
  bool Success = false;
  std::optional<Error> Err{};
};

constexpr auto fieldsOf(std::type_identity<DotfileInstallStatus>) {
  using util::records::field;
  using S = DotfileInstallStatus;
  return util::records::table<S>(field("dotfile_id", &S::DotfileID), field("success", &S::Success),
                                 field("error", &S::Err).omitEmpty());
}

struct ProfileResult {
  std::string ProfileID{};
  std::vector<ToolInstallStatus> Tools{};
  std::vector<DotfileInstallStatus> Dotfiles{};
};

constexpr auto fieldsOf(std::type_identity<ProfileResult>) {
  using util::records::field;
  using R = ProfileResult;
  return util::records::table<R>(field("profile_id", &R::ProfileID), field("tools", &R::Tools).omitEmpty(),
                                 field("dotfiles", &R::Dotfiles).omitEmpty());
}

// What a front end hears while tools install, on the installing thread;
// any member may be empty.
struct InstallObserver {
  // A profile's tool is about to be installed.
  std::function<void(const std::string& toolID, const std::string& version)> ToolStarted{};
  // The download under way (installer::ProgressObserver).
  std::function<void(const installer::DownloadProgress&)> Download{};
  // A line the user should see without the log (why a download was given
  // up for a package manager; installer::NoticeObserver).
  std::function<void(const std::string& line)> Notice{};
  // The install just made appended the PATH block to this start-up file.
  std::function<void(const std::string& rcFile)> PathAdded{};
  // A profile's tool is done; `links` are the bin links of a new install.
  std::function<void(const ToolInstallStatus& status, const std::vector<std::string>& links)> ToolDone{};
};

// What Restore removed, and every failure it went on past.
struct RestoreResult {
  std::vector<std::string> RemovedTools{};     // "<id>@<version>", in store order
  std::vector<std::string> RemovedSymlinks{};  // never filled
  std::vector<std::string> RemovedDirs{};      // tools, then bin, as full paths
  std::vector<Error> Errors{};
};

constexpr auto fieldsOf(std::type_identity<RestoreResult>) {
  using util::records::field;
  using R = RestoreResult;
  return util::records::table<R>(
      field("removed_tools", &R::RemovedTools).omitEmpty(), field("removed_symlinks", &R::RemovedSymlinks).omitEmpty(),
      field("removed_dirs", &R::RemovedDirs).omitEmpty(), field("errors", &R::Errors).omitEmpty());
}

// One line of the health report.
struct DoctorCheck {
  std::string Name{};  // "PATH", "metadata", "cache", "git", "shell", "bin" or "temp"
  bool OK = false;
  std::string Severity{};  // "info" when passed, else "warn" or "error"
  std::string Message{};
};

constexpr auto fieldsOf(std::type_identity<DoctorCheck>) {
  using util::records::field;
  using C = DoctorCheck;
  return util::records::table<C>(field("name", &C::Name), field("ok", &C::OK), field("severity", &C::Severity),
                                 field("message", &C::Message));
}

struct DoctorReport {
  std::string Platform{};
  bool InPATH = false;
  std::string JEVRoot{};
  std::vector<DoctorCheck> Checks{};
};

constexpr auto fieldsOf(std::type_identity<DoctorReport>) {
  using util::records::field;
  using R = DoctorReport;
  return util::records::table<R>(field("platform", &R::Platform), field("in_path", &R::InPATH),
                                 field("jev_root", &R::JEVRoot), field("checks", &R::Checks));
}

// What a front end needs to start a shell inside a bubble.
struct BubbleSession {
  std::string RootPath{};
  std::string Shell{};
  std::map<std::string, std::string> Env{};
};

constexpr auto fieldsOf(std::type_identity<BubbleSession>) {
  using util::records::field;
  using B = BubbleSession;
  return util::records::table<B>(field("root_path", &B::RootPath), field("shell", &B::Shell), field("env", &B::Env));
}

// The JSON forms, from the tables (engine/records.cpp).
util::json::Json toJson(const InstallResult& r);
util::json::Json toJson(const UpdateStatus& s);
util::json::Json toJson(const ToolUpdate& u);
util::json::Json toJson(const ScannedDotfileConfig& c);
util::json::Json toJson(const DotfileScanResult& r);
util::json::Json toJson(const ToolInstallStatus& s);
util::json::Json toJson(const DotfileInstallStatus& s);
util::json::Json toJson(const ProfileResult& r);
util::json::Json toJson(const RestoreResult& r);
util::json::Json toJson(const DoctorCheck& c);
util::json::Json toJson(const DoctorReport& r);
util::json::Json toJson(const BubbleSession& s);

}  // namespace jev::engine
