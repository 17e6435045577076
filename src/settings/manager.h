// The user's settings: a fixed table in four groups, with the values that
// differ from their defaults kept in "config.yaml".
#pragma once

#include <string>
#include <vector>

#include "util/error.h"
#include "util/fields.h"
#include "util/json_fwd.h"

namespace jev::settings {

struct Setting {
  std::string ID{};
  std::string Name{};
  std::string Description{};
  std::string Type{};  // "bool", "string", "path" or "action"
  std::string Value{};
  std::string Default{};
};

constexpr auto fieldsOf(std::type_identity<Setting>) {
  using util::records::field;
  using S = Setting;
  return util::records::table<S>(field("id", &S::ID), field("name", &S::Name), field("description", &S::Description),
                                 field("type", &S::Type), field("value", &S::Value), field("default", &S::Default));
}

struct SettingsGroup {
  std::string Name{};
  std::vector<Setting> Settings{};
};

constexpr auto fieldsOf(std::type_identity<SettingsGroup>) {
  using util::records::field;
  return util::records::table<SettingsGroup>(field("name", &SettingsGroup::Name),
                                             field("settings", &SettingsGroup::Settings));
}

util::json::Json toJson(const Setting& s);
util::json::Json toJson(const SettingsGroup& g);

// The table every manager starts from, all values at their defaults.
std::vector<SettingsGroup> defaultGroups();

class Manager {
 public:
  // A manager for "<root>/config.yaml", overlaid with the file's values when
  // it exists. Never writes the file.
  static Result<Manager> NewManager(const std::string& root);

  const std::vector<SettingsGroup>& Groups() const { return groups_; }
  // The setting with exactly this id, or nullptr.
  const Setting* Get(const std::string& id) const;
  // Sets any text (no check against the type) and saves. Every change
  // rewrites config.yaml whole with the values that differ from their
  // defaults; a failed save keeps the change in memory. Fails as
  // "settings: unknown setting %q", "settings: create config dir: ...",
  // "settings: encode: ...", "settings: write temp: ..." or
  // "settings: replace config: ...".
  Status Set(const std::string& id, const std::string& value);
  // Flips a "bool" setting ("true" becomes "false", anything else "true");
  // other types keep their value. Saves in both cases.
  Status Toggle(const std::string& id);
  // Puts the default back and saves.
  Status Reset(const std::string& id);

  const std::string& configPath() const { return configPath_; }

 private:
  explicit Manager(std::string configPath) : configPath_(std::move(configPath)), groups_(defaultGroups()) {}
  Setting* find(const std::string& id);
  Status load();
  Status save() const;

  std::string configPath_;
  std::vector<SettingsGroup> groups_;
};

}  // namespace jev::settings
