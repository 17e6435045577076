/*
 * Loads course profiles from YAML files, either on disk or in an embedded file system, optionally
 * through the catalog's cache of parsed trees, and looks them up by course code or id. Each file
 * is read, decoded through Profile's field table, and then its id is checked against the tool-id
 * pattern; no check is made across files. The disk and embedded paths share the parsing and the id
 * check and differ only in how files are walked and read and in how errors name the file.
 */
#include "profiles/profile.h"
#include "util/fields_json.h"
#include "util/fields_yaml.h"

#include <algorithm>

#include "catalog/cache.h"
#include "catalog/tool.h"
#include "catalog/tree_loader.h"
#include "util/fs.h"
#include "util/text.h"
#include "util/yaml.h"

namespace jev::profiles {

using util::yaml::Decoder;

// Keeps first-seen order and drops repeats with a linear scan: Tools {a, b} and ToolRefs {b, c}
// give {a, b, c}.
std::vector<std::string> Profile::AllToolIDs() const {
  std::vector<std::string> ids;
  auto add = [&](const std::string& id) {
    if (std::find(ids.begin(), ids.end(), id) == ids.end()) ids.push_back(id);
  };
  for (const std::string& id : Tools) add(id);
  for (const ToolRef& ref : ToolRefs) add(ref.ID);
  return ids;
}

// Returns the first ref with this id; when none matches, the returned ref carries the id with
// major version 0, which means no pin.
ToolRef Profile::GetToolRef(const std::string& toolID) const {
  for (const ToolRef& ref : ToolRefs) {
    if (ref.ID == toolID) return ref;
  }
  return ToolRef{toolID, 0};
}

namespace {

// Folds ASCII letters only; every other byte, including those of multibyte UTF-8 characters, is
// kept as it is.
std::string upper(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

}  // namespace

// Both sides are upper-cased, so " cs101 " finds a profile with course code "CS101" or id "cs101".
// Each profile is tested on course code and then id before the next one, so an earlier profile
// that matches by id wins over a later one that matches by course code.
const Profile* FindByCourseCode(const std::vector<Profile>& profiles, const std::string& code) {
  std::string wanted = upper(util::trimSpace(code));
  if (wanted.empty()) return nullptr;
  for (const Profile& p : profiles) {
    if (upper(p.CourseCode) == wanted || upper(p.ID) == wanted) return &p;
  }
  return nullptr;
}

// A YAML syntax error fails before decoding; decoding errors are gathered in the decoder and
// reported by finish, so a partly decoded profile is never returned.
Result<Profile> parseProfile(std::string_view data) {
  auto doc = util::yaml::parseDocument(data);
  if (!doc) return fail(doc.error());
  Profile p;
  Decoder d;
  util::records::decode(d, doc->root(), p);
  if (auto st = d.finish(); !st) return fail(st.error());
  return p;
}

Result<Profile> loadProfileFile(const std::string& path) {
  // Files over the catalog's size cap fail here rather than being parsed.
  auto data = util::readFileAtMost(path, catalog::kMaxCatalogFileBytes);
  if (!data) return fail(data.error());
  return parseProfile(*data);
}

namespace {
// Profiles need no check across files.
std::optional<Error> acceptAll(const Profile&, const std::string&) { return std::nullopt; }
}  // namespace

namespace {

// A profile id reaches the same places a tool id does (command lines,
// completions, messages), so it follows the same rule. `where` is the
// file as the load names it.
Status checkProfileID(const Profile& p, const std::string& where) {
  // A missing id is reported before the pattern check, so an empty id gets the clearer message.
  if (p.ID.empty()) return fail(errorf("profiles: {}: missing required field 'id'", where));
  if (!catalog::matchesToolIDPattern(p.ID)) {
    return fail(errorf("profiles: {}: profile id {}: must match {} (lowercase, no spaces)", where, util::goQuote(p.ID),
                       catalog::toolIDPattern));
  }
  return {};
}

// The loader for files on disk: its parse errors are prefixed with the path, and its id errors
// name the file by that path.
Result<Profile> loadDiskProfile(const std::string& path) {
  auto p = loadProfileFile(path);
  if (!p) return fail(errorf("profiles: load {}: {}", path, p.error()));
  if (auto st = checkProfileID(*p, path); !st) return fail(st.error());
  return p;
}

// The returned loader captures fsys by reference, so fsys must outlive every call to it.
auto embeddedProfileLoader(const util::EmbeddedFS& fsys) {
  return [&fsys](const std::string& path) -> Result<Profile> {
    auto data = fsys.readFile(path);
    if (!data) return fail(errorf("profiles: read embedded {}: {}", path, data.error()));
    auto p = parseProfile(*data);
    if (!p) return fail(errorf("profiles: parse embedded {}: {}", path, p.error()));
    // The "embedded " prefix keeps id errors from embedded files apart from those of disk files
    // with the same path.
    if (auto st = checkProfileID(*p, "embedded " + path); !st) return fail(st.error());
    return p;
  };
}

}  // namespace

Result<std::vector<Profile>> LoadProfilesFromDir(const std::string& dir) {
  return catalog::loadYamlTree<Profile>([&](const util::WalkFn& fn) { util::walkDir(dir, fn); }, loadDiskProfile,
                                        acceptAll);
}

Result<std::vector<Profile>> LoadProfilesFromFS(const util::EmbeddedFS& fsys, const std::string& dir) {
  return catalog::loadYamlTree<Profile>([&](const util::WalkFn& fn) { fsys.walk(dir, fn); },
                                        embeddedProfileLoader(fsys), acceptAll);
}

Result<std::vector<Profile>> LoadProfilesFromDirCached(const std::string& dir, const catalog::CacheConfig& cache,
                                                       catalog::CacheUse* use) {
  // Uses the same loader and acceptor as LoadProfilesFromDir, so a cached load checks each file
  // the same way a fresh one does.
  return catalog::loadDirCached<Profile>(cache, "profiles", dir, loadDiskProfile, acceptAll, use);
}

Result<std::vector<Profile>> LoadProfilesFromFSCached(const util::EmbeddedFS& fsys, const std::string& dir,
                                                      const catalog::CacheConfig& cache, catalog::CacheUse* use) {
  return catalog::loadFSCached<Profile>(cache, "profiles", fsys, dir, embeddedProfileLoader(fsys), acceptAll, use);
}

util::json::Json toJson(const ToolRef& ref) { return util::records::toJson(ref); }
util::json::Json toJson(const Profile& p) { return util::records::toJson(p); }

}  // namespace jev::profiles
