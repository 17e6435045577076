// The walk shared by the tool and profile loaders.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "util/bounded_read.h"
#include "util/error.h"
#include "util/fs.h"
#include "util/parallel.h"
#include "util/path.h"

namespace jev::catalog {

// The largest tool or profile file read; a larger one is refused unread.
inline constexpr size_t kMaxCatalogFileBytes = 1 << 20;

// True for names the loaders skip as templates: "template.yaml",
// "example.yaml" and anything beginning with "_".
bool isTemplateName(std::string_view name);

// True when a file named `name` belongs to a catalog: it ends in ".yaml" and
// is no template.
bool isCatalogFileName(std::string_view name);

// The catalog files a walk visited, in walk order, and the walk's error.
struct TreeFiles {
  std::vector<std::string> paths;
  std::optional<Error> walkError;
};

// Lists the catalog files that `walk` visits; the walk stops at its first error.
template <typename Walk>
TreeFiles listCatalogFiles(Walk&& walk) {
  TreeFiles files;
  walk([&](const util::WalkEntry& e) {
    if (e.error != nullptr) {
      files.walkError = *e.error;
      return util::WalkAction::Stop;
    }
    if (!e.isDir && isCatalogFileName(util::path::Base(e.path))) files.paths.push_back(e.path);
    return util::WalkAction::Continue;
  });
  return files;
}

// Loads `files`. They are read and parsed on all cores by
// `load(path) -> Result<T>` (errors already worded for the caller);
// `accept(item, path) -> std::optional<Error>` then sees the items in walk
// order and may refuse one. The first failure in walk order wins, so the
// result is what a file-by-file load would give; a walk error comes after
// every file visited before it.
template <typename T, typename Load, typename Accept>
Result<std::vector<T>> loadTreeFiles(const TreeFiles& files, Load&& load, Accept&& accept) {
  const std::vector<std::string>& paths = files.paths;
  std::vector<std::optional<Result<T>>> loaded(paths.size());
  util::parallelFor(paths.size(), [&](size_t i) { loaded[i].emplace(load(paths[i])); });

  std::vector<T> items;
  items.reserve(paths.size());
  for (size_t i = 0; i < paths.size(); ++i) {
    Result<T>& item = *loaded[i];
    if (!item) return fail(item.error());
    if (std::optional<Error> refused = accept(*item, paths[i])) return fail(*refused);
    items.push_back(std::move(*item));
  }
  if (files.walkError) return fail(*files.walkError);
  return items;
}

// Loads every catalog file that `walk` visits (listCatalogFiles, then loadTreeFiles).
template <typename T, typename Walk, typename Load, typename Accept>
Result<std::vector<T>> loadYamlTree(Walk&& walk, Load&& load, Accept&& accept) {
  return loadTreeFiles<T>(listCatalogFiles(walk), load, accept);
}

}  // namespace jev::catalog
