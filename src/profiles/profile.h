// Profiles: named sets of tools and dotfiles, often everything one course needs.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "util/embed_fs.h"
#include "util/error.h"
#include "util/fields.h"
#include "util/json_fwd.h"

namespace jev::catalog {
struct CacheConfig;
enum class CacheUse;
}  // namespace jev::catalog

namespace jev::profiles {

struct ToolRef {
  std::string ID{};
  int64_t MajorVersion = 0;  // 0: no pin
};

constexpr auto fieldsOf(std::type_identity<ToolRef>) {
  using util::records::field;
  return util::records::table<ToolRef>(field("id", &ToolRef::ID),
                                       field("major_version", &ToolRef::MajorVersion).omitEmpty())
      .yaml("a mapping (a tool reference)");
}

struct Profile {
  std::string ID{};
  std::string Name{};
  std::string Description{};
  std::string Category{};
  std::string CourseCode{};
  std::vector<std::string> Tools{};
  std::vector<ToolRef> ToolRefs{};
  std::vector<std::string> Dotfiles{};
  std::string Version{};
  bool Installed = false;

  // The ids of `Tools`, then those of `ToolRefs` not seen yet, each once.
  std::vector<std::string> AllToolIDs() const;
  // The pin for `toolID`, or a ref with major version 0.
  ToolRef GetToolRef(const std::string& toolID) const;
};

constexpr auto fieldsOf(std::type_identity<Profile>) {
  using util::records::field;
  using P = Profile;
  return util::records::table<P>(field("id", &P::ID), field("name", &P::Name), field("description", &P::Description),
                                 field("category", &P::Category).omitEmpty(),
                                 field("course_code", &P::CourseCode).omitEmpty(),
                                 field("tools", &P::Tools).omitEmpty(),
                                 field("tool_refs", &P::ToolRefs).omitEmpty().yaml("a list of tool references"),
                                 field("dotfiles", &P::Dotfiles).omitEmpty(), field("version", &P::Version).omitEmpty(),
                                 field("installed", &P::Installed))
      .yaml("a mapping (a profile)");
}

Result<std::vector<Profile>> LoadProfilesFromDir(const std::string& dir);
Result<std::vector<Profile>> LoadProfilesFromFS(const util::EmbeddedFS& fsys, const std::string& dir);
// The same two loads through a cache of parsed trees (catalog/cache.h).
Result<std::vector<Profile>> LoadProfilesFromDirCached(const std::string& dir, const catalog::CacheConfig& cache,
                                                       catalog::CacheUse* use = nullptr);
Result<std::vector<Profile>> LoadProfilesFromFSCached(const util::EmbeddedFS& fsys, const std::string& dir,
                                                      const catalog::CacheConfig& cache,
                                                      catalog::CacheUse* use = nullptr);
// Reads and parses one file (no check of the id).
Result<Profile> loadProfileFile(const std::string& path);
Result<Profile> parseProfile(std::string_view data);

// The first profile whose course code, else id, equals `code` trimmed and
// upper-cased (the profile's values upper-cased); nullptr for none or a blank code.
const Profile* FindByCourseCode(const std::vector<Profile>& profiles, const std::string& code);

util::json::Json toJson(const ToolRef& ref);
util::json::Json toJson(const Profile& profile);

}  // namespace jev::profiles
