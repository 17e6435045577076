// Where the catalog, the profiles and the dotfile catalog come from. A folder
// of that name in the working directory is used alone, so a course's folder
// shows just its tools. Without it the built-in tree is used, and for tools
// and profiles the user's own folder of that name in the data root is laid
// over it: a user item replaces the built-in one of the same id, the others
// are added. The trees of catalog sources lie between the two, in the order
// the sources were added, laid over by id the same way. Tools and profiles are read through the cache of parsed trees
// when the engine has a data root (catalog/cache.h): the same items, always
// re-checked against the files.
#include <fmt/format.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <cerrno>
#include <functional>
#include <unordered_map>

#include "catalog/cache.h"
#include "catalog/loader.h"
#include "engine/engine.h"
#include "util/fs.h"
#include "util/path.h"

namespace jev::engine {

namespace {

// The built-in items with the user's laid over them: same id in place,
// the others appended in the user's walk order.
template <typename T>
std::vector<T> mergeByID(std::vector<T> builtIn, std::vector<T> user) {
  std::unordered_map<std::string, size_t> at;
  for (size_t i = 0; i < builtIn.size(); ++i) at.emplace(builtIn[i].ID, i);
  for (T& item : user) {
    if (auto it = at.find(item.ID); it != at.end()) {
      builtIn[it->second] = std::move(item);
    } else {
      builtIn.push_back(std::move(item));
    }
  }
  return builtIn;
}

// A folder that is itself a symbolic link is read where the link leads
// (links inside it are not followed), and the log says so: a walk would see
// only the link. A link to nothing is logged and read as no folder.
std::string followFolderLink(const std::string& path, util::Logger* logger) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return path;
  std::unique_ptr<char, decltype(&::free)> real(::realpath(path.c_str(), nullptr), &::free);
  if (!real) {
    if (logger != nullptr) {
      util::logf(*logger, "{} is a link to {}, which cannot be read: {}", path,
                 util::readLink(path).value_or("nothing"), Error::fromErrno("realpath", path, errno));
    }
    return path;
  }
  if (logger != nullptr) util::logf(*logger, "{} is a link: reading {}", path, real.get());
  return real.get();
}

// One kind of file and the places it is read from.
template <typename T>
struct Source {
  using FromDir = std::function<Result<std::vector<T>>(const std::string&)>;
  using FromFS = std::function<Result<std::vector<T>>(const util::EmbeddedFS&, const std::string&)>;

  std::string dir{};               // relative to the working directory
  const util::EmbeddedFS* fsys{};  // the built-in tree, or none
  std::string userDir{};           // the user's folder, or empty for none
  LayersFn layers{};               // the sources' trees, or empty for none
  FromDir fromDir{};
  FromFS fromFS{};
  std::shared_ptr<util::Logger> logger{};  // may be empty

  Result<std::vector<T>> load() const {
    if (util::exists(dir) == true) return fromDir(followFolderLink(dir, logger.get()));
    std::vector<T> items;
    if (fsys != nullptr) {
      auto builtIn = fromFS(*fsys, dir);
      if (!builtIn) return fail(builtIn.error());
      items = std::move(*builtIn);
    }
    if (auto st = laySources(items); !st) return fail(st.error());
    if (userDir.empty()) return items;
    std::string user = followFolderLink(userDir, logger.get());
    // A folder that cannot be examined is walked, so its error is reported.
    if (util::exists(user) == false) return items;
    auto userItems = fromDir(user);
    if (!userItems) return fail(userItems.error());
    return mergeByID(std::move(items), std::move(*userItems));
  }

  // Each source's folder of this kind over `items`; a tool knows its source.
  Status laySources(std::vector<T>& items) const {
    if (!layers) return {};
    auto trees = layers();
    if (!trees) return fail(trees.error());
    for (const sources::Layer& layer : *trees) {
      std::string folder = util::path::Join({layer.Dir, dir});
      if (util::exists(folder) == false) continue;
      auto layerItems = fromDir(folder);
      if (!layerItems) return fail(errorf("source {}: {}", layer.Name, layerItems.error()));
      if constexpr (requires(T & t) { t.Source = layer.Name; }) {
        for (T& item : *layerItems) item.Source = layer.Name;
      }
      items = mergeByID(std::move(items), std::move(*layerItems));
    }
    return {};
  }

  std::vector<std::string> places(std::string_view builtInWords) const {
    if (util::exists(dir) == true || (fsys == nullptr && userDir.empty())) return {fmt::format("./{}", dir)};
    std::vector<std::string> out;
    if (fsys != nullptr) out.emplace_back(builtInWords);
    if (auto trees = layers ? layers() : Result<std::vector<sources::Layer>>{}; trees) {
      for (const sources::Layer& layer : *trees) out.push_back(util::path::Join({layer.Dir, dir}));
    }
    if (!userDir.empty()) out.push_back(userDir);
    return out;
  }
};

class FileCatalog : public CatalogProvider {
 public:
  explicit FileCatalog(Source<Tool> source) : source_(std::move(source)) {}
  Result<std::vector<Tool>> LoadTools() override { return source_.load(); }
  std::vector<std::string> Places() const override { return source_.places("the built-in catalog"); }

 private:
  Source<Tool> source_;
};

class FileProfiles : public ProfileProvider {
 public:
  explicit FileProfiles(Source<profiles::Profile> source) : source_(std::move(source)) {}
  Result<std::vector<profiles::Profile>> LoadProfiles() override { return source_.load(); }
  std::vector<std::string> Places() const override { return source_.places("the built-in profiles"); }

 private:
  Source<profiles::Profile> source_;
};

class FileDotfiles : public DotfilesProvider {
 public:
  explicit FileDotfiles(const util::EmbeddedFS* fsys)
      : source_{.dir = "dotfiles",
                .fsys = fsys,
                .userDir = {},
                .layers = {},
                .fromDir = dotfiles::LoadDotfilesFromDir,
                .fromFS = dotfiles::LoadDotfilesFromFS} {}
  Result<std::vector<dotfiles::Dotfile>> LoadDotfiles() override { return source_.load(); }

 private:
  Source<dotfiles::Dotfile> source_;
};

}  // namespace

std::unique_ptr<CatalogProvider> fileCatalog(const util::EmbeddedFS* fsys, std::string userDir,
                                             catalog::CacheConfig cache, std::shared_ptr<util::Logger> logger,
                                             LayersFn layers) {
  return std::make_unique<FileCatalog>(
      Source<Tool>{.dir = "catalog",
                   .fsys = fsys,
                   .userDir = std::move(userDir),
                   .layers = std::move(layers),
                   .fromDir = [cache](const std::string& dir) { return catalog::LoadToolsFromDirCached(dir, cache); },
                   .fromFS = [cache](const util::EmbeddedFS& fs,
                                     const std::string& dir) { return catalog::LoadToolsFromFSCached(fs, dir, cache); },
                   .logger = std::move(logger)});
}
std::unique_ptr<ProfileProvider> fileProfiles(const util::EmbeddedFS* fsys, std::string userDir,
                                              catalog::CacheConfig cache, std::shared_ptr<util::Logger> logger,
                                              LayersFn layers) {
  return std::make_unique<FileProfiles>(Source<profiles::Profile>{
      .dir = "profiles",
      .fsys = fsys,
      .userDir = std::move(userDir),
      .layers = std::move(layers),
      .fromDir = [cache](const std::string& dir) { return profiles::LoadProfilesFromDirCached(dir, cache); },
      .fromFS = [cache](const util::EmbeddedFS& fs,
                        const std::string& dir) { return profiles::LoadProfilesFromFSCached(fs, dir, cache); },
      .logger = std::move(logger)});
}
std::unique_ptr<DotfilesProvider> fileDotfiles(const util::EmbeddedFS* fsys) {
  return std::make_unique<FileDotfiles>(fsys);
}

}  // namespace jev::engine
