// Loading and validating tool files.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "catalog/tool.h"
#include "util/embed_fs.h"
#include "util/error.h"

namespace jev::catalog {

// Loads every tool file below `dir` on disk, in walk order. Any failure
// (an unreadable or invalid file, a duplicate id) fails the whole load.
Result<std::vector<Tool>> LoadToolsFromDir(const std::string& dir);

// The same over a compiled-in tree, walked from `dir` within it.
Result<std::vector<Tool>> LoadToolsFromFS(const util::EmbeddedFS& fsys, const std::string& dir);

// The same two loads through a cache of parsed trees (catalog/cache.h).
struct CacheConfig;
enum class CacheUse;
Result<std::vector<Tool>> LoadToolsFromDirCached(const std::string& dir, const CacheConfig& cache,
                                                 CacheUse* use = nullptr);
Result<std::vector<Tool>> LoadToolsFromFSCached(const util::EmbeddedFS& fsys, const std::string& dir,
                                                const CacheConfig& cache, CacheUse* use = nullptr);

// Reads, parses and validates one tool file.
Result<Tool> loadToolFile(const std::string& path);

// Parses the first YAML document of `data` into a tool (no validation).
Result<Tool> parseTool(std::string_view data);

// Checks a tool record: an id matching ^[a-z0-9][a-z0-9-]*$, a name, a
// version text in every version, every install method (below), and at most
// one version marked is_latest. The first problem is the error.
Status validateTool(const Tool& tool);
// Checks method `idx` of `version`: a known type, for http a url, at least
// one platform, and a binary_name (when given) that is one path element.
Status validateInstallMethod(const std::string& toolID, const std::string& version, size_t idx, const InstallMethod& m);

}  // namespace jev::catalog
