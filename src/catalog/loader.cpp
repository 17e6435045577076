#include "catalog/loader.h"

#include "catalog/tree_loader.h"

#include <algorithm>
#include <optional>
#include <unordered_map>

#include "util/path.h"
#include "util/text.h"
#include "util/yaml.h"

namespace jev::catalog {

using util::yaml::Decoder;
using util::yaml::Node;

namespace {

void decodeBinary(Decoder& d, const Node* n, Binary& b) {
  d.forEachPair(n, "a mapping (a binary)", [&](const std::string& key, const Node* v) {
    if (key == "url") {
      d.readString(v, b.URL);
    } else if (key == "sha256") {
      d.readString(v, b.SHA256);
    } else if (key == "size") {
      d.readInt64(v, b.Size);
    }
  });
}

void decodeMethod(Decoder& d, const Node* n, InstallMethod& m) {
  d.forEachPair(n, "a mapping (an install method)", [&](const std::string& key, const Node* v) {
    if (key == "type") {
      d.readString(v, m.Type, "text (a method type)");
    } else if (key == "platforms") {
      d.readStringList(v, m.Platforms, "a list of platforms", "text (a platform)");
    } else if (key == "bubble_compatible") {
      d.readBool(v, m.BubbleCompat);
    } else if (key == "url") {
      d.readString(v, m.URL);
    } else if (key == "sha256") {
      d.readString(v, m.SHA256);
    } else if (key == "size") {
      d.readInt64(v, m.Size);
    } else if (key == "package") {
      d.readString(v, m.Package);
    } else if (key == "binary_name") {
      d.readString(v, m.BinaryName);
    } else if (key == "data_dirs") {
      d.readStringList(v, m.DataDirs);
    } else if (key == "pgp_key_url") {
      d.readString(v, m.PGPKeyURL);
    } else if (key == "pgp_sig_url") {
      d.readString(v, m.PGPSigURL);
    }
  });
}

void decodeVersion(Decoder& d, const Node* n, ToolVersion& v) {
  d.forEachPair(n, "a mapping (a version)", [&](const std::string& key, const Node* val) {
    if (key == "version") {
      d.readString(val, v.Version);
    } else if (key == "major_version") {
      d.readInt64(val, v.MajorVersion);
    } else if (key == "is_latest") {
      d.readBool(val, v.IsLatest);
    } else if (key == "release_date") {
      d.readString(val, v.ReleaseDate);
    } else if (key == "binaries") {
      d.forEachPair(val, "a mapping of platforms to binaries",
                    [&](const std::string& platform, const Node* b) { decodeBinary(d, b, v.Binaries[platform]); });
    } else if (key == "install_methods") {
      d.forEachItem(val, "a list of install methods",
                    [&](const Node* m) { decodeMethod(d, m, v.InstallMethods.emplace_back()); });
    } else if (key == "installed") {
      d.readBool(val, v.Installed);
    }
  });
}

void decodeTool(Decoder& d, const Node* n, Tool& t) {
  d.forEachPair(n, "a mapping (a tool)", [&](const std::string& key, const Node* v) {
    if (key == "id") {
      d.readString(v, t.ID);
    } else if (key == "name") {
      d.readString(v, t.Name);
    } else if (key == "description") {
      d.readString(v, t.Description);
    } else if (key == "category") {
      d.readString(v, t.Category);
    } else if (key == "tags") {
      d.readStringList(v, t.Tags);
    } else if (key == "versions") {
      d.forEachItem(v, "a list of versions",
                    [&](const Node* item) { decodeVersion(d, item, t.Versions.emplace_back()); });
    }
  });
}

bool isBlank(const std::string& s) { return util::trimSpace(s).empty(); }

// Refuses a tool whose id an earlier file already defined.
class DuplicateCheck {
 public:
  std::optional<Error> operator()(const Tool& tool, const std::string& path) {
    auto [it, inserted] = seen_.emplace(tool.ID, path);
    if (inserted) return std::nullopt;
    return errorf("duplicate tool id {}: defined in both {} and {}", util::goQuote(tool.ID), it->second, path);
  }

 private:
  std::unordered_map<std::string, std::string> seen_;
};

}  // namespace

bool isTemplateName(std::string_view name) {
  return name == "template.yaml" || name == "example.yaml" || name.starts_with("_");
}

bool isCatalogFileName(std::string_view name) { return name.ends_with(".yaml") && !isTemplateName(name); }

Result<Tool> parseTool(std::string_view data) {
  auto doc = util::yaml::parseDocument(data);
  if (!doc) return fail(doc.error());
  Tool tool;
  Decoder d;
  decodeTool(d, doc->root(), tool);
  if (auto st = d.finish(); !st) return fail(st.error());
  return tool;
}

Status validateInstallMethod(const std::string& toolID, const std::string& version, size_t idx,
                             const InstallMethod& m) {
  using util::goQuote;
  if (!isKnownMethodType(m.Type)) {
    return fail(errorf("tool {} version {}: install_methods[{}]: unknown type {}", goQuote(toolID), goQuote(version),
                       idx, goQuote(m.Type)));
  }
  if (m.Type == "http" && isBlank(m.URL)) {
    return fail(errorf("tool {} version {}: install_methods[{}]: http method requires a url", goQuote(toolID),
                       goQuote(version), idx));
  }
  if (m.Platforms.empty()) {
    return fail(errorf("tool {} version {}: install_methods[{}]: at least one platform is required", goQuote(toolID),
                       goQuote(version), idx));
  }
  // The backends write a file of this name into the tool's bin directory.
  if (!m.BinaryName.empty()) {
    if (auto st = util::path::checkElement("binary_name", m.BinaryName); !st) {
      return fail(
          errorf("tool {} version {}: install_methods[{}]: {}", goQuote(toolID), goQuote(version), idx, st.error()));
    }
  }
  return {};
}

Status validateTool(const Tool& tool) {
  using util::goQuote;
  if (isBlank(tool.ID)) return fail(Error("missing required field 'id'"));
  if (!matchesToolIDPattern(tool.ID)) {
    return fail(errorf("tool id {}: must match ^[a-z0-9][a-z0-9-]*$ (lowercase, no spaces)", goQuote(tool.ID)));
  }
  if (isBlank(tool.Name)) return fail(errorf("tool {}: missing required field 'name'", goQuote(tool.ID)));
  int latest = 0;
  for (size_t i = 0; i < tool.Versions.size(); ++i) {
    const ToolVersion& v = tool.Versions[i];
    if (isBlank(v.Version)) {
      return fail(errorf("tool {}: version[{}]: missing required field 'version'", goQuote(tool.ID), i));
    }
    // A version text travels into paths and messages; a control character
    // in it (a NUL ends C strings) is refused, named with its escape.
    if (std::any_of(v.Version.begin(), v.Version.end(), [](char c) { return c >= 0 && c < 0x20; })) {
      return fail(errorf("tool {}: version {}: holds a control character", goQuote(tool.ID), goQuote(v.Version)));
    }
    for (size_t j = 0; j < v.InstallMethods.size(); ++j) {
      if (auto st = validateInstallMethod(tool.ID, v.Version, j, v.InstallMethods[j]); !st) return st;
    }
    if (v.IsLatest) ++latest;
  }
  if (latest > 1) return fail(errorf("tool {}: more than one version has is_latest: true", goQuote(tool.ID)));
  return {};
}

Result<Tool> loadToolFile(const std::string& path) {
  auto data = util::readFileAtMost(path, kMaxCatalogFileBytes);
  if (!data) return fail(data.error());
  auto tool = parseTool(*data);
  if (!tool) return fail(tool.error());
  if (auto st = validateTool(*tool); !st) return fail(st.error());
  return tool;
}

Result<std::vector<Tool>> LoadToolsFromDir(const std::string& dir) {
  return loadYamlTree<Tool>([&](const util::WalkFn& fn) { util::walkDir(dir, fn); },
                            [](const std::string& path) -> Result<Tool> {
                              auto tool = loadToolFile(path);
                              if (!tool) return fail(errorf("parse {}: {}", path, tool.error()));
                              return tool;
                            },
                            DuplicateCheck());
}

Result<std::vector<Tool>> LoadToolsFromFS(const util::EmbeddedFS& fsys, const std::string& dir) {
  return loadYamlTree<Tool>([&](const util::WalkFn& fn) { fsys.walk(dir, fn); },
                            [&](const std::string& path) -> Result<Tool> {
                              auto data = fsys.readFile(path);
                              if (!data) return fail(errorf("read embedded {}: {}", path, data.error()));
                              auto tool = parseTool(*data);
                              if (!tool) return fail(errorf("parse embedded {}: {}", path, tool.error()));
                              if (auto st = validateTool(*tool); !st)
                                return fail(errorf("embedded {}: {}", path, st.error()));
                              return tool;
                            },
                            DuplicateCheck());
}

}  // namespace jev::catalog
