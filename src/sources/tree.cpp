// The check of a source's tree: every file loads and validates, and no tool
// sends jev to an address a source may not use.
#include <fmt/format.h>
#include <sys/stat.h>

#include <filesystem>
#include <map>

#include "catalog/loader.h"
#include "sources/internal.h"
#include "util/fields_json.h"
#include "util/fs.h"
#include "util/json.h"
#include "util/path.h"
#include "util/text.h"

namespace jev::sources::detail {

namespace {

Status checkAddress(const catalog::Tool& tool, const std::string& version, const std::string& url) {
  if (url.empty() || isSafeAddress(url)) return {};
  return fail(
      errorf("tool {} version {}: the address {} is refused: a source's tools may use only https (or "
             "loopback http) addresses",
             tool.ID, version, util::goQuote(url)));
}

Status checkAddresses(const catalog::Tool& tool) {
  for (const catalog::ToolVersion& v : tool.Versions) {
    for (const auto& [platform, binary] : v.Binaries) {
      if (auto st = checkAddress(tool, v.Version, binary.URL); !st) return st;
    }
    for (const catalog::InstallMethod& m : v.InstallMethods) {
      for (const std::string* url : {&m.URL, &m.PGPKeyURL, &m.PGPSigURL}) {
        if (auto st = checkAddress(tool, v.Version, *url); !st) return st;
      }
    }
  }
  return {};
}

// A folder itself, never a link: a tree's folders are read where they stand.
bool isDir(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// A source's tree holds files and folders only: a link (a git repository
// keeps them as they were committed) could lead the catalog's reader to any
// file of the user's.
Status refuseLinks(const std::string& dir, const std::string& folder) {
  std::error_code ec;
  for (std::filesystem::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    if (!it->is_symlink(ec)) continue;
    std::string rel = it->path().lexically_relative(dir).string();
    return fail(errorf("{} is a link: a source's catalog and profiles must be plain files", util::goQuote(rel)));
  }
  if (ec) return fail(errorf("read {}: {}", folder, ec.message()));
  return {};
}

// Each item's JSON text by id, to tell which changed.
template <typename T>
std::map<std::string, std::string> byID(const std::vector<T>& items) {
  std::map<std::string, std::string> out;
  for (const T& item : items) out[item.ID] = util::json::marshal(util::records::toJson(item));
  return out;
}

template <typename T>
int64_t countChanges(const std::vector<T>& before, const std::vector<T>& after) {
  auto a = byID(before);
  auto b = byID(after);
  int64_t n = 0;
  for (const auto& [id, text] : b) {
    auto it = a.find(id);
    if (it == a.end() || it->second != text) ++n;
  }
  for (const auto& [id, text] : a) n += b.contains(id) ? 0 : 1;
  return n;
}

}  // namespace

Result<Tree> loadTree(const std::string& dir) {
  std::string catalogDir = util::path::Join({dir, "catalog"});
  std::string profilesDir = util::path::Join({dir, "profiles"});
  bool hasCatalog = isDir(catalogDir);
  bool hasProfiles = isDir(profilesDir);
  if (!hasCatalog && !hasProfiles) return fail(Error("the source holds neither a catalog/ nor a profiles/ folder"));
  Tree tree;
  if (hasCatalog) {
    if (auto st = refuseLinks(dir, catalogDir); !st) return fail(st.error());
    auto tools = catalog::LoadToolsFromDir(catalogDir);
    if (!tools) return fail(tools.error());
    for (const catalog::Tool& t : *tools) {
      if (auto st = checkAddresses(t); !st) return fail(st.error());
    }
    tree.Tools = std::move(*tools);
  }
  if (hasProfiles) {
    if (auto st = refuseLinks(dir, profilesDir); !st) return fail(st.error());
    auto loaded = profiles::LoadProfilesFromDir(profilesDir);
    if (!loaded) return fail(loaded.error());
    tree.Profiles = std::move(*loaded);
  }
  return tree;
}

Result<std::string> treeRoot(const std::string& unpacked) {
  for (const char* sub : {"catalog", "profiles"}) {
    if (isDir(util::path::Join({unpacked, sub}))) return unpacked;
  }
  auto entries = util::readDirSorted(unpacked);
  if (!entries) return fail(entries.error());
  if (entries->size() == 1) {
    std::string only = util::path::Join({unpacked, entries->front().name});
    if (isDir(only)) return only;
  }
  return unpacked;
}

std::pair<int64_t, int64_t> changes(const Tree& before, const Tree& after) {
  return {countChanges(before.Tools, after.Tools), countChanges(before.Profiles, after.Profiles)};
}

}  // namespace jev::sources::detail
