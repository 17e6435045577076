/*
 * Holds the user's settings as the fixed table from defaultGroups, overlaid once by load with the
 * values found in config.yaml. Set, Toggle and Reset each change one entry in memory and then call
 * save, which rewrites the whole file with just the entries that differ from their defaults.
 * Values are never checked against their type here.
 */
#include "settings/manager.h"
#include "util/fields_json.h"

#include <map>

#include "util/data_root.h"
#include "util/fs.h"
#include "util/path.h"
#include "util/text.h"
#include "util/yaml.h"

namespace jev::settings {

std::vector<SettingsGroup> defaultGroups() {
  // Value starts equal to Default, so a fresh table has nothing to save.
  auto setting = [](const char* id, const char* name, const char* description, const char* type, const char* def) {
    return Setting{id, name, description, type, def, def};
  };
  return {
      {"Dotfiles",
       {setting("dotfiles-import-repo", "Import Dotfiles Repository",
                "Bring your own dotfiles from GitHub/GitLab or an SSH/HTTPS git URL", "action", "")}},
      {"Cache & Storage",
       {setting("cache-path", "Cache Directory", "Where downloaded packages are cached", "path", "~/.jev/cache"),
        setting("cache-size-limit", "Cache Size Limit", "Maximum cache size in MB (0 = unlimited)", "string", "1024"),
        setting("auto-clean", "Auto-clean old packages", "Automatically remove packages older than 30 days", "bool",
                "true")}},
      {"Security",
       {setting("verify-checksums", "Verify Checksums", "Always verify SHA256 checksums before installation", "bool",
                "true"),
        setting("strict-permissions", "Strict File Permissions", "Set 0700 permissions on ~/.jev directory", "bool",
                "true")}},
      {"Network",
       {setting("timeout", "Download Timeout", "Download timeout in seconds", "string", "300"),
        setting("offline-mode", "Offline Mode", "Work in offline mode (no network requests)", "bool", "false"),
        setting("download-mirror", "Download Mirror",
                "Fetch downloads from this mirror first: an http(s) address or a folder (JEV_MIRROR wins)", "string",
                "")}},
  };
}

util::json::Json toJson(const Setting& s) { return util::records::toJson(s); }
util::json::Json toJson(const SettingsGroup& g) { return util::records::toJson(g); }

// A config file that fails to read or parse makes the whole call fail, and no manager is returned.
Result<Manager> Manager::NewManager(const std::string& root) {
  Manager m(util::DataRoot(root).configFile());
  if (auto st = m.load(); !st) return fail(st.error());
  return m;
}

// Linear search; the ids in the table are distinct, so the first match is the only one. The
// pointer stays valid because groups_ is not resized after construction.
Setting* Manager::find(const std::string& id) {
  for (SettingsGroup& g : groups_) {
    for (Setting& s : g.Settings) {
      if (s.ID == id) return &s;
    }
  }
  return nullptr;
}

// Reuses the mutable lookup; callers only get a const pointer, so changes go through Set, Toggle
// or Reset.
const Setting* Manager::Get(const std::string& id) const { return const_cast<Manager*>(this)->find(id); }

namespace {
Error unknownSetting(const std::string& id) { return errorf("settings: unknown setting {}", util::goQuote(id)); }
}  // namespace

Status Manager::Set(const std::string& id, const std::string& value) {
  Setting* s = find(id);
  if (s == nullptr) return fail(unknownSetting(id));
  s->Value = value;
  return save();
}

Status Manager::Toggle(const std::string& id) {
  Setting* s = find(id);
  if (s == nullptr) return fail(unknownSetting(id));
  // Only an exact "true" becomes "false"; "TRUE" or any other text becomes "true".
  if (s->Type == "bool") s->Value = s->Value == "true" ? "false" : "true";
  return save();
}

Status Manager::Reset(const std::string& id) {
  Setting* s = find(id);
  if (s == nullptr) return fail(unknownSetting(id));
  s->Value = s->Default;
  return save();
}

// A missing file keeps every default and is not an error. Values are gathered into a map and
// applied only after finish succeeds, so a malformed file leaves the table untouched. Top-level
// keys other than "settings", and ids not in the table, are dropped.
Status Manager::load() {
  auto text = util::readFile(configPath_);
  if (!text) {
    if (isNotExist(text.error())) return {};
    return fail(errorf("settings: read {}: {}", configPath_, text.error()));
  }
  auto doc = util::yaml::parseDocument(*text);
  if (!doc) return fail(errorf("settings: parse {}: {}", configPath_, doc.error()));
  std::map<std::string, std::string> values;
  util::yaml::Decoder d;
  d.forEachPair(doc->root(), "a mapping (the settings file)", [&](const std::string& key, const util::yaml::Node* v) {
    if (key != "settings") return;
    d.forEachPair(v, "a mapping of setting ids to values",
                  [&](const std::string& id, const util::yaml::Node* value) { d.readString(value, values[id]); });
  });
  if (auto st = d.finish(); !st) return fail(errorf("settings: parse {}: {}", configPath_, st.error()));
  for (const auto& [id, value] : values) {
    if (Setting* s = find(id)) s->Value = value;
  }
  return {};
}

// Action entries are never saved, and the map orders ids alphabetically. The text is staged first
// and committed as a separate step, each with its own failure message; a failure leaves the
// in-memory change in place.
Status Manager::save() const {
  if (auto st = util::mkdirAll(util::path::Dir(configPath_), 0755); !st) {
    return fail(errorf("settings: create config dir: {}", st.error()));
  }
  std::map<std::string, std::string> changed;
  for (const SettingsGroup& g : groups_) {
    for (const Setting& s : g.Settings) {
      if (s.Type != "action" && s.Value != s.Default) changed[s.ID] = s.Value;
    }
  }
  auto text = util::yaml::marshalNestedStringMap("settings", changed);
  if (!text) return fail(errorf("settings: encode: {}", text.error()));
  util::AtomicFile file(configPath_);
  if (auto written = file.stage(*text, 0644); !written)
    return fail(errorf("settings: write temp: {}", written.error()));
  if (auto st = file.commit(); !st) return fail(errorf("settings: replace config: {}", st.error()));
  return {};
}

}  // namespace jev::settings
