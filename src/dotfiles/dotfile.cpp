/*
 * Reads dotfile entries from YAML, from a directory on disk or from an embedded file system, and
 * turns entries and their parts into JSON. Every file goes through parseDotfile, which decodes the
 * whole document into a Dotfile field by field and then takes the decoder's status. Both loaders
 * refuse an entry without an id and stop at the first file that cannot be read or parsed.
 */
#include "dotfiles/dotfile.h"
#include "util/fields_json.h"
#include "util/fields_yaml.h"

#include <fnmatch.h>

#include "util/fs.h"
#include "util/path.h"
#include "util/yaml.h"

namespace jev::dotfiles {

using util::yaml::Decoder;

namespace {

// Names in `dir` (not below it) that match "*.yaml", hidden ones included,
// in byte order. An unreadable or missing directory has none.
std::vector<std::string> yamlNames(const std::string& dir) {
  std::vector<std::string> names;
  auto entries = util::readDirSorted(dir);
  // A read error counts as no entries, so LoadDotfilesFromDir returns an empty list for a missing
  // directory.
  if (!entries) return names;
  for (const util::DirEntry& e : *entries) {
    // fnmatch without FNM_PERIOD lets "*" match a leading dot, so ".x.yaml" is included.
    if (::fnmatch("*.yaml", e.name.c_str(), 0) == 0) names.push_back(e.name);
  }
  return names;
}

}  // namespace

Result<Dotfile> parseDotfile(std::string_view data) {
  auto doc = util::yaml::parseDocument(data);
  if (!doc) return fail(doc.error());
  Dotfile df;
  Decoder d;
  util::records::decode(d, doc->root(), df);
  // finish gives the decoder's status after the whole tree is visited; a failed status fails the
  // parse and the partly filled df is discarded.
  if (auto st = d.finish(); !st) return fail(st.error());
  return df;
}

Result<std::vector<Dotfile>> LoadDotfilesFromDir(const std::string& dir) {
  std::vector<Dotfile> out;
  for (const std::string& name : yamlNames(dir)) {
    auto data = util::readFile(util::path::Join({dir, name}));
    if (!data) return fail(errorf("dotfiles: read {}: {}", name, data.error()));
    auto df = parseDotfile(*data);
    if (!df) return fail(errorf("dotfiles: parse {}: {}", name, df.error()));
    // An empty id fails the whole load, not just this file, and entries already read are dropped.
    if (df->ID.empty()) return fail(errorf("dotfiles: {}: missing required field 'id'", name));
    out.push_back(std::move(*df));
  }
  return out;
}

Result<std::vector<Dotfile>> LoadDotfilesFromFS(const util::EmbeddedFS& fsys, const std::string& dir) {
  auto entries = fsys.readDir(dir);
  if (!entries) return fail(errorf("dotfiles: read embedded dir {}: {}", dir, entries.error()));
  std::vector<Dotfile> out;
  for (const auto& e : *entries) {
    // Directories are skipped here, and entries come in the order readDir gives them.
    if (e.isDir || e.name.size() < 5 || !e.name.ends_with(".yaml")) continue;
    auto data = fsys.readFile(util::path::Join({dir, e.name}));
    if (!data) return fail(errorf("dotfiles: read embedded {}: {}", e.name, data.error()));
    auto df = parseDotfile(*data);
    if (!df) return fail(errorf("dotfiles: parse embedded {}: {}", e.name, df.error()));
    if (df->ID.empty()) return fail(errorf("dotfiles: embedded {}: missing required field 'id'", e.name));
    out.push_back(std::move(*df));
  }
  return out;
}

using util::json::Json;

// Each JSON form follows the field table in dotfile.h, so an omitEmpty field such as tool_id is
// left out when empty.
Json toJson(const FileMapping& m) { return util::records::toJson(m); }
Json toJson(const Dotfile& df) { return util::records::toJson(df); }

Json toJson(const ApplyResult& r) { return util::records::toJson(r); }

}  // namespace jev::dotfiles
