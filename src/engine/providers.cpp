// Where the catalog, the profiles and the dotfile catalog come from: a
// folder of that name in the working directory, else the built-in tree.
#include "catalog/loader.h"
#include "engine/engine.h"
#include "util/fs.h"

namespace jev::engine {

namespace {

// Loads from `dir` on disk when something is there, else from `dir` in
// `fsys` when there is a tree, else nothing.
template <typename T, typename FromDir, typename FromFS>
Result<std::vector<T>> loadFrom(const char* dir, const util::EmbeddedFS* fsys, FromDir fromDir, FromFS fromFS) {
  if (util::exists(dir) == true) return fromDir(dir);
  if (fsys != nullptr) return fromFS(*fsys, dir);
  return std::vector<T>{};
}

class FileCatalog : public CatalogProvider {
 public:
  explicit FileCatalog(const util::EmbeddedFS* fsys) : fsys_(fsys) {}
  Result<std::vector<Tool>> LoadTools() override {
    return loadFrom<Tool>("catalog", fsys_, catalog::LoadToolsFromDir, catalog::LoadToolsFromFS);
  }

 private:
  const util::EmbeddedFS* fsys_;
};

class FileProfiles : public ProfileProvider {
 public:
  explicit FileProfiles(const util::EmbeddedFS* fsys) : fsys_(fsys) {}
  Result<std::vector<profiles::Profile>> LoadProfiles() override {
    return loadFrom<profiles::Profile>("profiles", fsys_, profiles::LoadProfilesFromDir, profiles::LoadProfilesFromFS);
  }

 private:
  const util::EmbeddedFS* fsys_;
};

class FileDotfiles : public DotfilesProvider {
 public:
  explicit FileDotfiles(const util::EmbeddedFS* fsys) : fsys_(fsys) {}
  Result<std::vector<dotfiles::Dotfile>> LoadDotfiles() override {
    return loadFrom<dotfiles::Dotfile>("dotfiles", fsys_, dotfiles::LoadDotfilesFromDir, dotfiles::LoadDotfilesFromFS);
  }

 private:
  const util::EmbeddedFS* fsys_;
};

}  // namespace

std::unique_ptr<CatalogProvider> fileCatalog(const util::EmbeddedFS* fsys) {
  return std::make_unique<FileCatalog>(fsys);
}
std::unique_ptr<ProfileProvider> fileProfiles(const util::EmbeddedFS* fsys) {
  return std::make_unique<FileProfiles>(fsys);
}
std::unique_ptr<DotfilesProvider> fileDotfiles(const util::EmbeddedFS* fsys) {
  return std::make_unique<FileDotfiles>(fsys);
}

}  // namespace jev::engine
