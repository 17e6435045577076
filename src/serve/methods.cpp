// Each method: its parameters read and checked, the engine called, and the
// result written as JSON. Records sent by the client are checked before
// the engine sees them: ids, versions and executable names must be single
// safe path elements, tools must pass the catalog's validation, and
// imported dotfiles must come from a working copy of the data root.
#include <sys/stat.h>

#include <functional>
#include <map>

#include "catalog/loader.h"
#include "engine/api.h"
#include "engine/records.h"
#include "serve/decode.h"
#include "serve/dispatch.h"
#include "util/data_root.h"
#include "util/json.h"
#include "util/path.h"
#include "util/text.h"

namespace jev::serve {

namespace {

using engine::Api;
using util::json::Json;
using Method = std::function<Answer(Api&, const Json*)>;

// A client's mistakes are answered with the invalid-params code (-32602) and the message as given;
// engine failures use the internal-error code (-32603) with the engine error's message.
std::unexpected<rpcError> invalidParams(std::string message) {
  return std::unexpected(rpcError{kInvalidParams, std::move(message)});
}
std::unexpected<rpcError> engineError(const Error& err) {
  return std::unexpected(rpcError{kInternalError, err.message()});
}

// Reads the params object with `fn`; absent and null params read as empty.
std::optional<std::string> readParams(const Json* params, const std::function<void(Reader&)>& fn) {
  // Built once and shared by every call; absent params are read as this default value, so fn runs
  // the same way with or without them.
  static const Json none;
  Reader r(params != nullptr ? *params : none, "params");
  fn(r);
  // Taken after fn has read every member, so one reader error covers the whole params object;
  // nullopt means every read succeeded.
  return r.error();
}

template <typename T>
Answer listOf(const Result<std::vector<T>>& list) {
  // Any engine error becomes an internal error; a success is written as a JSON array of the
  // records.
  if (!list) return engineError(list.error());
  return util::json::arrayOf(*list);
}

template <typename T>
Answer recordOf(const Result<T>& record) {
  if (!record) return engineError(record.error());
  return toJson(*record);
}

// For calls with no result: success answers JSON null, so a response still goes out for the
// request.
Answer nullOf(const Status& st) {
  if (!st) return engineError(st.error());
  return Json(nullptr);
}

// The first of `values` that is not a single safe path element.
std::optional<std::string> unsafeElement(std::initializer_list<std::pair<const char*, std::string_view>> values) {
  // Checks in list order and stops at the first failure, so the message carries that value's
  // label, e.g. "tool id" before "version".
  for (const auto& [what, value] : values) {
    if (auto st = util::path::checkElement(what, value); !st) return st.error().message();
  }
  return std::nullopt;
}

std::optional<std::string> checkToolRecords(const catalog::Tool& tool, const catalog::ToolVersion& version) {
  // The tool is validated twice: as sent, and as a copy whose only version is the one to install,
  // so that version must pass the catalog's checks too, even when it is not among the tool's own
  // versions.
  catalog::Tool single = tool;
  single.Versions = {version};
  for (const catalog::Tool* t : {&tool, static_cast<const catalog::Tool*>(&single)}) {
    if (auto st = catalog::validateTool(*t); !st) return st.error().message();
  }
  // validateTool has checked every executable name already.
  return unsafeElement({{"tool id", tool.ID}, {"version", version.Version}});
}

// The profile id first, then every tool id the profile names, then its dotfile ids; the first
// unsafe one is reported.
std::optional<std::string> checkProfileIDs(const profiles::Profile& p) {
  if (auto bad = unsafeElement({{"profile id", p.ID}})) return bad;
  for (const std::string& id : p.AllToolIDs()) {
    if (auto bad = unsafeElement({{"tool id", id}})) return bad;
  }
  for (const std::string& id : p.Dotfiles) {
    if (auto bad = unsafeElement({{"dotfile id", id}})) return bad;
  }
  return std::nullopt;
}

std::optional<std::string> checkDotfileIDs(const dotfiles::Dotfile& d) {
  if (auto bad = unsafeElement({{"dotfile id", d.ID}})) return bad;
  // Tool id and version are optional on a dotfile: empty ones are skipped, and non-empty ones must
  // be single path elements.
  if (!d.ToolID.empty()) {
    if (auto bad = unsafeElement({{"tool id", d.ToolID}})) return bad;
  }
  if (!d.Version.empty()) return unsafeElement({{"version", d.Version}});
  return std::nullopt;
}

// A working copy directly under <root>/dotfiles (a real directory, no link),
// and sources that stay inside it.
std::optional<std::string> checkImport(const std::string& root, const std::string& repoDir,
                                       const std::vector<engine::ScannedDotfileConfig>& configs) {
  // Cleaning first lets a trailing slash or a "dir/." still compare equal to the data root's
  // dotfiles directory below.
  std::string dir = util::path::Clean(repoDir);
  struct stat st {};
  // lstat does not follow links, so a symbolic link placed as a working copy fails the directory
  // test; a path that does not exist fails too.
  if (util::path::Dir(dir) != util::DataRoot(root).dotfiles() || unsafeElement({{"repo dir", util::path::Base(dir)}}) ||
      ::lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    return "repo_dir must be a working copy directly under " + util::DataRoot(root).dotfiles();
  }
  for (const engine::ScannedDotfileConfig& c : configs) {
    // Each source is joined to the working copy and made relative to it again, so it is judged by
    // where it lands: one that climbs out starts with "..", and one naming the working copy itself
    // gives ".", and both are refused.
    auto rel = util::path::Rel(dir, util::path::Join({dir, c.Source}));
    if (c.Source.empty() || c.Source.starts_with("/") || !rel || *rel == "." || rel->starts_with("..")) {
      return "config source " + util::goQuote(c.Source) + " is not inside repo_dir";
    }
  }
  return std::nullopt;
}

Answer installTool(Api& eng, const Json* params) {
  catalog::Tool tool;
  catalog::ToolVersion version;
  std::string toolID, versionStr;
  if (auto bad = readParams(params, [&](Reader& r) {
        r.object("tool", [&](Reader& t) { readTool(t, tool); });
        r.object("version", [&](Reader& v) { readToolVersion(v, version); });
        r.text("tool_id", toolID).text("version_str", versionStr);
      })) {
    return invalidParams(*bad);
  }
  // A sent tool record wins; tool_id is looked up in the catalog only when the record has no id,
  // and an unknown id is a params error rather than an engine one.
  if (tool.ID.empty() && !toolID.empty()) {
    auto tools = eng.Catalog();
    if (!tools) return engineError(tools.error());
    auto found = std::find_if(tools->begin(), tools->end(), [&](const catalog::Tool& t) { return t.ID == toolID; });
    if (found == tools->end()) return invalidParams("tool not found: " + toolID);
    tool = *found;
    // A version text the tool has no version for leaves the version as sent.
    if (auto chosen = engine::chooseVersion(tool, versionStr)) version = **chosen;
  }
  // Checked before validation, so a request with no version gets this message rather than one from
  // validateTool.
  if (version.Version.empty()) return invalidParams("version is required");
  if (auto bad = checkToolRecords(tool, version)) return invalidParams(*bad);
  return recordOf(eng.InstallTool(tool, version));
}

Answer applyProfile(Api& eng, const Json* params) {
  profiles::Profile profile;
  std::string profileID;
  if (auto bad = readParams(params, [&](Reader& r) {
        r.object("profile", [&](Reader& p) { readProfile(p, profile); });
        r.text("profile_id", profileID);
      })) {
    return invalidParams(*bad);
  }
  // As with tools, a sent profile record wins over profile_id.
  if (profile.ID.empty() && !profileID.empty()) {
    auto all = eng.Profiles();
    if (!all) return engineError(all.error());
    auto found = std::find_if(all->begin(), all->end(), [&](const profiles::Profile& p) { return p.ID == profileID; });
    // An unknown profile_id leaves the profile empty, so it is answered by the "required" message
    // below, not by a not-found one.
    if (found != all->end()) profile = *found;
  }
  if (profile.ID.empty()) return invalidParams("profile or profile_id is required");
  if (auto bad = checkProfileIDs(profile)) return invalidParams(*bad);
  return recordOf(eng.ApplyProfile(profile));
}

Answer installDotfile(Api& eng, const Json* params) {
  dotfiles::Dotfile dotfile;
  std::string dotfileID;
  if (auto bad = readParams(params, [&](Reader& r) {
        r.object("dotfile", [&](Reader& d) { readDotfile(d, dotfile); });
        r.text("dotfile_id", dotfileID);
      })) {
    return invalidParams(*bad);
  }
  if (dotfile.ID.empty() && !dotfileID.empty()) {
    auto all = eng.LoadDotfiles();
    if (!all) return engineError(all.error());
    auto found = std::find_if(all->begin(), all->end(), [&](const dotfiles::Dotfile& d) { return d.ID == dotfileID; });
    // An unknown dotfile_id likewise ends in the "required" message below.
    if (found != all->end()) dotfile = *found;
  }
  if (dotfile.ID.empty()) return invalidParams("dotfile or dotfile_id is required");
  if (auto bad = checkDotfileIDs(dotfile)) return invalidParams(*bad);
  return recordOf(eng.InstallDotfile(dotfile));
}

Answer applyImported(Api& eng, const Json* params) {
  std::string repoDir;
  std::vector<engine::ScannedDotfileConfig> configs;
  if (auto bad = readParams(
          params, [&](Reader& r) { r.text("repo_dir", repoDir).objects("configs", configs, readScannedConfig); })) {
    return invalidParams(*bad);
  }
  if (repoDir.empty()) return invalidParams("repo_dir is required");
  // repo_dir is checked against the data root the engine reports, so an import can only reach a
  // working copy under that root.
  if (auto bad = checkImport(eng.GetJEVRoot(), repoDir, configs)) return invalidParams(*bad);
  return recordOf(eng.ApplyImportedDotfiles(repoDir, configs));
}

// A method whose params are strings only: each named member is read, the
// required ones must be non-empty (else `missing`), the ones in `elements`
// must be single path elements, and `call` gets them in order.
Method withTexts(std::vector<const char*> keys, const char* missing, std::vector<const char*> elements,
                 std::function<Answer(Api&, const std::map<std::string, std::string>&)> call) {
  // The lambda copies keys, elements, missing and call, so the method it returns keeps them for as
  // long as the table holds it.
  return [=](Api& eng, const Json* params) -> Answer {
    std::map<std::string, std::string> values;
    if (auto bad = readParams(params, [&](Reader& r) {
          // values[key] inserts every key even when the member is absent, so call can use at() on
          // any of keys without throwing.
          for (const char* key : keys) r.text(key, values[key]);
        })) {
      return invalidParams(*bad);
    }
    // With a message, every key is required and one empty value refuses the call; a null message,
    // as the settings methods pass, lets empty values through.
    if (missing != nullptr) {
      for (const char* key : keys) {
        if (values[key].empty()) return invalidParams(missing);
      }
    }
    // Only the keys in elements must be single path elements; root_path, repo_url, code and the
    // settings values may hold any text.
    for (const char* key : elements) {
      if (auto bad = unsafeElement({{key, values[key]}})) return invalidParams(*bad);
    }
    return call(eng, values);
  };
}

const std::map<std::string, Method>& methods() {
  using Values = const std::map<std::string, std::string>&;
  // Built once on first use as a function-local static and looked up by exact method name; methods
  // with record params are the functions above, and the rest take no params or go through
  // withTexts.
  static const std::map<std::string, Method> table = {
      {"engine.doctor", [](Api& e, const Json*) -> Answer { return toJson(e.Doctor()); }},
      {"engine.catalog", [](Api& e, const Json*) { return listOf(e.Catalog()); }},
      {"engine.jevRoot", [](Api& e, const Json*) -> Answer { return Json(e.GetJEVRoot()); }},
      {"engine.restore", [](Api& e, const Json*) { return recordOf(e.Restore()); }},
      {"engine.platform", [](Api& e, const Json*) -> Answer { return Json(e.Platform()); }},
      {"engine.profiles", [](Api& e, const Json*) { return listOf(e.Profiles()); }},
      {"engine.dotfiles", [](Api& e, const Json*) { return listOf(e.LoadDotfiles()); }},
      {"engine.isInPath", [](Api& e, const Json*) -> Answer { return Json(e.IsInPATH()); }},
      {"engine.addToPath", [](Api& e, const Json*) { return nullOf(e.AddToPATH()); }},
      {"engine.installed", [](Api& e, const Json*) { return listOf(e.InstalledRecords()); }},
      {"engine.binaryPath", withTexts({"tool_id"}, "tool_id is required", {"tool_id"},
                                      [](Api& e, Values v) -> Answer {
                                        auto path = e.BinaryPath(v.at("tool_id"));
                                        if (!path) return engineError(path.error());
                                        return Json(*path);
                                      })},
      {"engine.removeTool",
       withTexts({"tool_id", "version"}, "tool_id and version are required", {"tool_id", "version"},
                 [](Api& e, Values v) { return nullOf(e.RemoveTool(v.at("tool_id"), v.at("version"))); })},
      {"engine.updateTool", withTexts({"tool_id"}, "tool_id is required", {"tool_id"},
                                      [](Api& e, Values v) { return recordOf(e.UpdateTool(v.at("tool_id"))); })},
      {"engine.bubble.stop", withTexts({"root_path"}, "root_path is required", {},
                                       [](Api& e, Values v) { return nullOf(e.BubbleStop(v.at("root_path"))); })},
      {"engine.installTool", installTool},
      {"engine.updateAll", [](Api& e, const Json*) { return listOf(e.UpdateAll()); }},
      {"engine.checkUpdates",
       [](Api& e, const Json*) -> Answer {
         auto statuses = e.CheckUpdates();
         if (!statuses) return engineError(statuses.error());
         // An empty list of update statuses answers null rather than an empty array.
         if (statuses->empty()) return Json(nullptr);
         return util::json::arrayOf(*statuses);
       }},
      // Settings changes are checked, saved and acted on at once by the
      // engine (refused while an install runs).
      {"engine.settings.set",
       withTexts({"id", "value"}, nullptr, {},
                 [](Api& e, Values v) { return nullOf(e.SetSetting(v.at("id"), v.at("value"))); })},
      {"engine.applyProfile", applyProfile},
      {"engine.bubble.start", [](Api& e, const Json*) { return recordOf(e.BubbleStart()); }},
      {"engine.dotfiles.scan",
       withTexts({"repo_url"}, "repo_url is required", {},
                 [](Api& e, Values v) { return recordOf(e.ScanGitDotfiles(v.at("repo_url"))); })},
      {"engine.installDotfile", installDotfile},
      {"engine.settings.reset",
       withTexts({"id"}, nullptr, {}, [](Api& e, Values v) { return nullOf(e.ResetSetting(v.at("id"))); })},
      {"engine.settings.groups", [](Api& e, const Json*) -> Answer { return util::json::arrayOf(e.SettingsGroups()); }},
      {"engine.settings.toggle",
       withTexts({"id"}, nullptr, {}, [](Api& e, Values v) { return nullOf(e.ToggleSetting(v.at("id"))); })},
      {"engine.dotfiles.applyImported", applyImported},
      {"engine.findProfileByCourseCode", withTexts({"code"}, "code is required", {},
                                                   [](Api& e, Values v) -> Answer {
                                                     auto found = e.FindProfileByCourseCode(v.at("code"));
                                                     if (!found) return engineError(found.error());
                                                     // A course code with no profile is a success with a
                                                     // null result, not an error.
                                                     if (!*found) return Json(nullptr);
                                                     return toJson(**found);
                                                   })},
  };
  return table;
}

}  // namespace

Answer dispatch(Api& eng, const std::string& method, const Json* params) {
  auto it = methods().find(method);
  // The unknown name goes back in the message, with the method-not-found code (-32601).
  if (it == methods().end()) return std::unexpected(rpcError{kMethodNotFound, "unknown method: " + method});
  return it->second(eng, params);
}

}  // namespace jev::serve
