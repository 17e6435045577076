// What the service sends, as the terminal UI keeps it: its own records, each
// with a field table naming the keys it reads (members of the answer the UI
// does not show are passed over), decoded with the strict reader's rules: an
// absent member keeps its default, one of the wrong kind fails the answer
// with a message that names it.
#pragma once

#include <string>
#include <type_traits>
#include <vector>

#include "util/error.h"
#include "util/fields.h"
#include "util/json.h"

namespace jev::tui {

using util::json::Json;

struct MethodInfo {
  std::string Type{};
};

constexpr auto fieldsOf(std::type_identity<MethodInfo>) {
  return util::records::table<MethodInfo>(util::records::field("type", &MethodInfo::Type));
}

struct VersionInfo {
  std::string Version{};
  bool IsLatest = false;
  std::vector<MethodInfo> InstallMethods{};

  // The methods' types joined by ",": "http,apt".
  std::string methodTypes() const;
};

constexpr auto fieldsOf(std::type_identity<VersionInfo>) {
  using util::records::field;
  using V = VersionInfo;
  return util::records::table<V>(field("version", &V::Version), field("is_latest", &V::IsLatest),
                                 field("install_methods", &V::InstallMethods));
}

// A tool of the catalog ("engine.catalog").
struct ToolInfo {
  std::string ID{};
  std::string Name{};
  std::string Description{};
  std::string Category{};
  std::vector<std::string> Tags{};
  std::vector<VersionInfo> Versions{};

  // The default version: the first marked latest, else the first; nullptr
  // when there is none.
  const VersionInfo* latest() const;
};

constexpr auto fieldsOf(std::type_identity<ToolInfo>) {
  using util::records::field;
  using T = ToolInfo;
  return util::records::table<T>(field("id", &T::ID), field("name", &T::Name), field("description", &T::Description),
                                 field("category", &T::Category), field("tags", &T::Tags),
                                 field("versions", &T::Versions));
}

// An installed version ("engine.installed").
struct InstalledInfo {
  std::string ToolID{};
  std::string ToolName{};
  std::string Version{};
  std::string InstalledAt{};
  // The record as the service sent it, indented, one line each: its
  // details show every member, also those the UI does not know.
  std::vector<std::string> Shown{};
};

constexpr auto fieldsOf(std::type_identity<InstalledInfo>) {
  using util::records::field;
  using I = InstalledInfo;
  return util::records::table<I>(field("tool_id", &I::ToolID), field("tool_name", &I::ToolName),
                                 field("version", &I::Version), field("installed_at", &I::InstalledAt));
}

struct ToolRefInfo {
  std::string ID{};
};

constexpr auto fieldsOf(std::type_identity<ToolRefInfo>) {
  return util::records::table<ToolRefInfo>(util::records::field("id", &ToolRefInfo::ID));
}

// A profile ("engine.profiles").
struct ProfileInfo {
  std::string ID{};
  std::string Name{};
  std::string Description{};
  std::string Category{};
  std::vector<std::string> Tools{};
  std::vector<ToolRefInfo> ToolRefs{};

  // The tools' ids, then the referenced ones, joined by ", ".
  std::string toolList() const;
};

constexpr auto fieldsOf(std::type_identity<ProfileInfo>) {
  using util::records::field;
  using P = ProfileInfo;
  return util::records::table<P>(field("id", &P::ID), field("name", &P::Name), field("description", &P::Description),
                                 field("category", &P::Category), field("tools", &P::Tools),
                                 field("tool_refs", &P::ToolRefs));
}

struct SettingInfo {
  std::string ID{};
  std::string Name{};
  std::string Description{};
  std::string Type{};  // "bool", "string", "path" or "action"
  std::string Value{};
};

constexpr auto fieldsOf(std::type_identity<SettingInfo>) {
  using util::records::field;
  using S = SettingInfo;
  return util::records::table<S>(field("id", &S::ID), field("name", &S::Name), field("description", &S::Description),
                                 field("type", &S::Type), field("value", &S::Value));
}

// A group of settings ("engine.settings.groups").
struct SettingsGroupInfo {
  std::string Name{};
  std::vector<SettingInfo> Settings{};
};

constexpr auto fieldsOf(std::type_identity<SettingsGroupInfo>) {
  using util::records::field;
  using G = SettingsGroupInfo;
  return util::records::table<G>(field("name", &G::Name), field("settings", &G::Settings));
}

struct HealthCheck {
  std::string Name{};
  bool OK = false;
  std::string Message{};
};

constexpr auto fieldsOf(std::type_identity<HealthCheck>) {
  using util::records::field;
  using C = HealthCheck;
  return util::records::table<C>(field("name", &C::Name), field("ok", &C::OK), field("message", &C::Message));
}

// The health report ("engine.doctor").
struct HealthReport {
  std::string Platform{};
  std::string JEVRoot{};
  std::vector<HealthCheck> Checks{};
};

constexpr auto fieldsOf(std::type_identity<HealthReport>) {
  using util::records::field;
  using R = HealthReport;
  return util::records::table<R>(field("platform", &R::Platform), field("jev_root", &R::JEVRoot),
                                 field("checks", &R::Checks));
}

// One line of the update report ("engine.checkUpdates").
struct UpdateInfo {
  std::string ToolID{};
  std::string AvailableVer{};
  bool UpdateRequired = false;
};

constexpr auto fieldsOf(std::type_identity<UpdateInfo>) {
  using util::records::field;
  using U = UpdateInfo;
  return util::records::table<U>(field("tool_id", &U::ToolID), field("available_ver", &U::AvailableVer),
                                 field("update_required", &U::UpdateRequired));
}

struct ToolApplyInfo {
  std::string ToolID{};
  std::string Version{};
  bool Skipped = false;
  bool Failed = false;  // the status carries an error (and was not skipped)
};

constexpr auto fieldsOf(std::type_identity<ToolApplyInfo>) {
  using util::records::field;
  using T = ToolApplyInfo;
  return util::records::table<T>(field("tool_id", &T::ToolID), field("version", &T::Version),
                                 field("skipped", &T::Skipped));
}

struct DotfileApplyInfo {
  std::string DotfileID{};
  bool Success = false;
};

constexpr auto fieldsOf(std::type_identity<DotfileApplyInfo>) {
  using util::records::field;
  using D = DotfileApplyInfo;
  return util::records::table<D>(field("dotfile_id", &D::DotfileID), field("success", &D::Success));
}

// What applying a profile did ("engine.applyProfile").
struct ApplyInfo {
  std::vector<ToolApplyInfo> Tools{};
  std::vector<DotfileApplyInfo> Dotfiles{};
  std::string Shown{};  // the answer as one line of JSON

  // One line per tool ("OK    jq@1.7"), then per dotfile ("FAIL  dotfile
  // vim"); the answer itself when it names neither.
  std::vector<std::string> lines() const;
};

constexpr auto fieldsOf(std::type_identity<ApplyInfo>) {
  using util::records::field;
  return util::records::table<ApplyInfo>(field("tools", &ApplyInfo::Tools), field("dotfiles", &ApplyInfo::Dotfiles));
}

// Each answer read into its records; `method` names it in messages
// ("json: engine.catalog[0].tags: expected an array of strings, found a
// number"). A null answer is an empty list; a list that is no array fails.
Result<std::vector<ToolInfo>> decodeCatalog(const Json& answer);
Result<std::vector<InstalledInfo>> decodeInstalled(const Json& answer);
Result<std::vector<ProfileInfo>> decodeProfiles(const Json& answer);
Result<std::vector<SettingsGroupInfo>> decodeSettings(const Json& answer);
Result<std::vector<UpdateInfo>> decodeUpdates(const Json& answer);
Result<HealthReport> decodeHealth(const Json& answer);
Result<ApplyInfo> decodeApply(const Json& answer);

}  // namespace jev::tui
