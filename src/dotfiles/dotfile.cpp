#include "dotfiles/dotfile.h"
#include "util/json.h"

#include <fnmatch.h>

#include "util/fs.h"
#include "util/path.h"
#include "util/yaml.h"

namespace jev::dotfiles {

using util::yaml::Decoder;
using util::yaml::Node;

namespace {

void decodeDotfile(Decoder& d, const Node* n, Dotfile& df) {
  d.forEachPair(n, "a mapping (a dotfile)", [&](const std::string& key, const Node* v) {
    if (key == "id") {
      d.readString(v, df.ID);
    } else if (key == "name") {
      d.readString(v, df.Name);
    } else if (key == "description") {
      d.readString(v, df.Description);
    } else if (key == "tool_id") {
      d.readString(v, df.ToolID);
    } else if (key == "version") {
      d.readString(v, df.Version);
    } else if (key == "files") {
      d.readStringList(v, df.Files);
    } else if (key == "mappings") {
      d.forEachItem(v, "a list of file mappings", [&](const Node* item) {
        FileMapping& m = df.Mappings.emplace_back();
        d.forEachPair(item, "a mapping (a file mapping)", [&](const std::string& k, const Node* val) {
          if (k == "source") d.readString(val, m.Source);
          if (k == "target") d.readString(val, m.Target);
          if (k == "merge_strategy") d.readString(val, m.MergeStrategy);
        });
      });
    } else if (key == "source_repo") {
      d.readString(v, df.SourceRepo);
    } else if (key == "source_dir") {
      d.readString(v, df.SourceDir);
    } else if (key == "is_curated") {
      d.readBool(v, df.IsCurated);
    } else if (key == "installed") {
      d.readBool(v, df.Installed);
    }
  });
}

// Names in `dir` (not below it) that match "*.yaml", hidden ones included,
// in byte order. An unreadable or missing directory has none.
std::vector<std::string> yamlNames(const std::string& dir) {
  std::vector<std::string> names;
  auto entries = util::readDirSorted(dir);
  if (!entries) return names;
  for (const util::DirEntry& e : *entries) {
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
  decodeDotfile(d, doc->root(), df);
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

Json toJson(const FileMapping& m) {
  Json j = Json::object();
  j["source"] = m.Source;
  j["target"] = m.Target;
  util::json::setOmitEmpty(j, "merge_strategy", m.MergeStrategy);
  return j;
}

Json toJson(const Dotfile& df) {
  Json j = Json::object();
  j["id"] = df.ID;
  j["name"] = df.Name;
  j["description"] = df.Description;
  util::json::setOmitEmpty(j, "tool_id", df.ToolID);
  util::json::setOmitEmpty(j, "version", df.Version);
  util::json::setOmitEmpty(j, "files", df.Files);
  if (!df.Mappings.empty()) j["mappings"] = util::json::arrayOf(df.Mappings);
  util::json::setOmitEmpty(j, "source_repo", df.SourceRepo);
  util::json::setOmitEmpty(j, "source_dir", df.SourceDir);
  j["is_curated"] = df.IsCurated;
  j["installed"] = df.Installed;
  return j;
}

Json toJson(const ApplyResult& r) {
  Json j = Json::object();
  j["dotfile_id"] = r.DotfileID;
  util::json::setOmitEmpty(j, "cloned_to", r.ClonedTo);
  util::json::setOmitEmpty(j, "applied", r.Applied);
  if (r.Err) j["error"] = Json::object();
  return j;
}

}  // namespace jev::dotfiles
