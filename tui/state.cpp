/*
 * Decodes the service's JSON-RPC answers into the UI's record types and derives display text from
 * them. decodeOne reads one value through the field tables and turns a reader error into a failed
 * Result. decodeList applies decodeOne to each array item, using a path such as
 * "engine.catalog[3]" and an optional hook that sees each record together with its source item.
 * The public decoders supply the method name used in error paths. decodeApply also fills in the
 * one member the tables cannot read.
 */
#include "tui/state.h"

#include <fmt/format.h>

#include "util/fields_json.h"
#include "util/json_reader.h"

namespace jev::tui {

namespace {

// `text`'s lines.
std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> lines;
  // A trailing newline adds no empty last line, and "a\n\nb" gives "a", "", "b". Empty text gives
  // no lines.
  for (size_t start = 0, nl; start < text.size(); start = nl + 1) {
    nl = text.find('\n', start);
    if (nl == std::string::npos) nl = text.size();
    lines.push_back(text.substr(start, nl - start));
  }
  return lines;
}

template <typename T>
Result<T> decodeOne(const Json& value, const std::string& where) {
  // The record is value-initialized, so members absent from the JSON keep their defaults.
  T record{};
  util::json::Reader r(value, where);
  util::records::read(r, record);
  if (r.error()) return fail(Error(*r.error()));
  return record;
}

// Each item of the list `answer`, read and then handed to `after` with
// the item it came from.
template <typename T, typename After>
Result<std::vector<T>> decodeList(const Json& answer, const char* method, After after) {
  std::vector<T> out;
  // A null answer is an empty list, not an error.
  if (answer.is_null()) return out;
  if (!answer.is_array()) {
    return fail(Error(fmt::format("json: {}: expected an array, found {}", method, util::json::kindOf(answer))));
  }
  out.reserve(answer.size());
  for (const Json& item : answer) {
    // out.size() is the current item's index, because every item that succeeds is appended before
    // the next one is read.
    auto record = decodeOne<T>(item, fmt::format("{}[{}]", method, out.size()));
    if (!record) return fail(record.error());
    // The hook runs before the record is moved into the list, so it can still fill in members.
    after(*record, item);
    out.push_back(std::move(*record));
  }
  return out;
}

template <typename T>
Result<std::vector<T>> decodeList(const Json& answer, const char* method) {
  return decodeList<T>(answer, method, [](T&, const Json&) {});
}

// Keeps the item as the service sent it, for the details.
void keepShown(InstalledInfo& record, const Json& item) { record.Shown = linesOf(util::json::marshalIndent(item)); }

}  // namespace

std::string VersionInfo::methodTypes() const {
  std::string out;
  // Names are joined with commas, and no separator is added before the first one.
  for (const MethodInfo& m : InstallMethods) out += (out.empty() ? "" : ",") + m.Type;
  return out;
}

const VersionInfo* ToolInfo::latest() const {
  if (Versions.empty()) return nullptr;
  for (const VersionInfo& v : Versions) {
    if (v.IsLatest) return &v;
  }
  // The first version flagged IsLatest wins. When none is flagged, the first version is used.
  // nullptr is returned only when there are no versions.
  return &Versions.front();
}

std::string ProfileInfo::toolList() const {
  std::string out;
  for (const std::string& t : Tools) out += (out.empty() ? "" : ", ") + t;
  // Plain tool names come before ToolRefs ids, in one comma-separated string.
  for (const ToolRefInfo& t : ToolRefs) out += (out.empty() ? "" : ", ") + t.ID;
  return out;
}

std::vector<std::string> ApplyInfo::lines() const {
  std::vector<std::string> out;
  for (const ToolApplyInfo& t : Tools) {
    // Failed takes precedence over Skipped.
    const char* what = t.Failed ? "FAIL" : t.Skipped ? "SKIP" : "OK";
    // The status is padded to 5 columns so the tool columns line up, as in "OK    x@1".
    out.push_back(fmt::format("{:5} {}@{}", what, t.ToolID, t.Version));
  }
  for (const DotfileApplyInfo& d : Dotfiles) {
    out.push_back(fmt::format("{:5} dotfile {}", d.Success ? "OK" : "FAIL", d.DotfileID));
  }
  // When there are no tools or dotfiles, the compact JSON of the whole answer is the only line.
  if (out.empty()) out.push_back(Shown);
  return out;
}

Result<std::vector<ToolInfo>> decodeCatalog(const Json& answer) {
  return decodeList<ToolInfo>(answer, "engine.catalog");
}

Result<std::vector<InstalledInfo>> decodeInstalled(const Json& answer) {
  return decodeList<InstalledInfo>(answer, "engine.installed", keepShown);
}

Result<std::vector<ProfileInfo>> decodeProfiles(const Json& answer) {
  return decodeList<ProfileInfo>(answer, "engine.profiles");
}

Result<std::vector<SettingsGroupInfo>> decodeSettings(const Json& answer) {
  return decodeList<SettingsGroupInfo>(answer, "engine.settings.groups");
}

Result<std::vector<UpdateInfo>> decodeUpdates(const Json& answer) {
  return decodeList<UpdateInfo>(answer, "engine.checkUpdates");
}

Result<HealthReport> decodeHealth(const Json& answer) { return decodeOne<HealthReport>(answer, "engine.doctor"); }

Result<ApplyInfo> decodeApply(const Json& answer) {
  auto info = decodeOne<ApplyInfo>(answer, "engine.applyProfile");
  if (!info) return info;
  info->Shown = util::json::marshal(answer);
  // By hand: a status's error is an object whose presence alone counts, a
  // member kind the field tables do not read.
  for (size_t i = 0; i < info->Tools.size(); ++i) {
    // The error member's value is never read, only its presence. A skipped tool is never counted
    // as failed, even when it carries an error.
    info->Tools[i].Failed = answer.at("tools").at(i).contains("error") && !info->Tools[i].Skipped;
  }
  return info;
}

}  // namespace jev::tui
