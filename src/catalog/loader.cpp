/*
 * Turns tool YAML files into validated Tool records and loads whole trees of them, from disk or
 * from a compiled-in tree, directly or through the parsed-tree cache. parseTool only decodes.
 * validateTool and validateInstallMethod check the record and stop at the first problem.
 * loadToolFile chains a bounded read, the parse and the check. Each public tree loader pairs a
 * walk over its source with a per-file loader and a fresh DuplicateCheck, so ids must be unique
 * within one load; the per-file loaders prefix each error with where it came from.
 */
#include "catalog/loader.h"

#include "catalog/cache.h"
#include "catalog/tree_loader.h"

#include <algorithm>
#include <optional>
#include <unordered_map>

#include "util/fields_yaml.h"
#include "util/path.h"
#include "util/text.h"
#include "util/yaml.h"

namespace jev::catalog {

using util::yaml::Decoder;

namespace {

// Whitespace-only counts as blank, so an id, name, version text or http url of "  " is refused
// like an empty one.
bool isBlank(const std::string& s) { return util::trimSpace(s).empty(); }

// Refuses a tool whose id an earlier file already defined.
class DuplicateCheck {
 public:
  // Records the first path seen for each id, and emplace leaves that entry in place on a repeat. A
  // second file with id "fd" therefore gets an error naming the first file and then itself. The
  // map lives as long as this object, hence a new one per load.
  std::optional<Error> operator()(const Tool& tool, const std::string& path) {
    auto [it, inserted] = seen_.emplace(tool.ID, path);
    if (inserted) return std::nullopt;
    return errorf("duplicate tool id {}: defined in both {} and {}", util::goQuote(tool.ID), it->second, path);
  }

 private:
  std::unordered_map<std::string, std::string> seen_;
};

}  // namespace

// "template.yaml", "example.yaml" and any name starting with "_" are templates. isCatalogFileName
// also needs the exact ".yaml" suffix, so "fd.yaml" is taken while "_fd.yaml" and "fd.yml" are
// not.
bool isTemplateName(std::string_view name) {
  return name == "template.yaml" || name == "example.yaml" || name.starts_with("_");
}

bool isCatalogFileName(std::string_view name) { return name.ends_with(".yaml") && !isTemplateName(name); }

// A YAML syntax error fails before any decoding. Problems the decoder collects while filling the
// tool come out only through finish, so a tool is returned just when both steps pass.
Result<Tool> parseTool(std::string_view data) {
  auto doc = util::yaml::parseDocument(data);
  if (!doc) return fail(doc.error());
  Tool tool;
  Decoder d;
  util::records::decode(d, doc->root(), tool);
  if (auto st = d.finish(); !st) return fail(st.error());
  return tool;
}

// Checks run in a fixed order and the first failure returns. idx and the version text serve only
// to name the method in the message, e.g. install_methods[2].
Status validateInstallMethod(const std::string& toolID, const std::string& version, size_t idx,
                             const InstallMethod& m) {
  using util::goQuote;
  if (!isKnownMethodType(m.Type)) {
    return fail(errorf("tool {} version {}: install_methods[{}]: unknown type {}", goQuote(toolID), goQuote(version),
                       idx, goQuote(m.Type)));
  }
  // Only http methods need a url; other types pass with none.
  if (m.Type == "http" && isBlank(m.URL)) {
    return fail(errorf("tool {} version {}: install_methods[{}]: http method requires a url", goQuote(toolID),
                       goQuote(version), idx));
  }
  if (m.Platforms.empty()) {
    return fail(errorf("tool {} version {}: install_methods[{}]: at least one platform is required", goQuote(toolID),
                       goQuote(version), idx));
  }
  // The backends write a file of this name into the tool's bin directory,
  // and the adapter a link of that one into the data root's bin.
  for (auto [key, name] : {std::pair{"binary_name", &m.BinaryName}, {"link_name", &m.LinkName}}) {
    // An unset name is skipped; a set one must pass as a single path element.
    if (name->empty()) continue;
    if (auto st = util::path::checkElement(key, *name); !st) {
      return fail(
          errorf("tool {} version {}: install_methods[{}]: {}", goQuote(toolID), goQuote(version), idx, st.error()));
    }
  }
  if (auto st = checkArchiveKeys(m.Format, m.BinPath); !st) {
    return fail(
        errorf("tool {} version {}: install_methods[{}]: {}", goQuote(toolID), goQuote(version), idx, st.error()));
  }
  return {};
}

// Tool-level fields are checked before any version, and each version fully (text, methods,
// binaries) before the next, so the first error in file order is the one reported.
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
    for (const auto& [platform, b] : v.Binaries) {
      if (auto st = checkArchiveKeys(b.Format, b.BinPath); !st) {
        return fail(errorf("tool {} version {}: binaries[{}]: {}", goQuote(tool.ID), goQuote(v.Version),
                           goQuote(platform), st.error()));
      }
    }
    if (v.IsLatest) ++latest;
  }
  // is_latest is counted across all versions and judged only after every version has passed. A
  // tool with two latest versions and a bad install method therefore reports the method.
  if (latest > 1) return fail(errorf("tool {}: more than one version has is_latest: true", goQuote(tool.ID)));
  return {};
}

// The read is bounded by kMaxCatalogFileBytes. Read, parse and validation errors are returned as
// they are, without the path.
Result<Tool> loadToolFile(const std::string& path) {
  auto data = util::readFileAtMost(path, kMaxCatalogFileBytes);
  if (!data) return fail(data.error());
  auto tool = parseTool(*data);
  if (!tool) return fail(tool.error());
  if (auto st = validateTool(*tool); !st) return fail(st.error());
  return tool;
}

namespace {

// Adds "parse <path>: " to any failure, read errors included.
Result<Tool> loadDiskTool(const std::string& path) {
  auto tool = loadToolFile(path);
  if (!tool) return fail(errorf("parse {}: {}", path, tool.error()));
  return tool;
}

// The loader keeps a reference to fsys, so the tree must outlive every call to it. Errors are
// prefixed by the step that failed and the path inside the tree.
auto embeddedToolLoader(const util::EmbeddedFS& fsys) {
  return [&fsys](const std::string& path) -> Result<Tool> {
    auto data = fsys.readFile(path);
    if (!data) return fail(errorf("read embedded {}: {}", path, data.error()));
    auto tool = parseTool(*data);
    if (!tool) return fail(errorf("parse embedded {}: {}", path, tool.error()));
    if (auto st = validateTool(*tool); !st) return fail(errorf("embedded {}: {}", path, st.error()));
    return tool;
  };
}

}  // namespace

// Each call gets its own DuplicateCheck, so an id repeated across two separate loads is not
// refused.
Result<std::vector<Tool>> LoadToolsFromDir(const std::string& dir) {
  return loadYamlTree<Tool>([&](const util::WalkFn& fn) { util::walkDir(dir, fn); }, loadDiskTool, DuplicateCheck());
}

Result<std::vector<Tool>> LoadToolsFromFS(const util::EmbeddedFS& fsys, const std::string& dir) {
  return loadYamlTree<Tool>([&](const util::WalkFn& fn) { fsys.walk(dir, fn); }, embeddedToolLoader(fsys),
                            DuplicateCheck());
}

// "catalog" is the kind in the cache key and file name, which keeps these trees apart from other
// kinds cached for the same place.
Result<std::vector<Tool>> LoadToolsFromDirCached(const std::string& dir, const CacheConfig& cache, CacheUse* use) {
  return loadDirCached<Tool>(cache, "catalog", dir, loadDiskTool, DuplicateCheck(), use);
}

Result<std::vector<Tool>> LoadToolsFromFSCached(const util::EmbeddedFS& fsys, const std::string& dir,
                                                const CacheConfig& cache, CacheUse* use) {
  return loadFSCached<Tool>(cache, "catalog", fsys, dir, embeddedToolLoader(fsys), DuplicateCheck(), use);
}

}  // namespace jev::catalog
