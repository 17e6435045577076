// The tool catalog's records and the selection operations on them.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/error.h"
#include "util/fields.h"
#include "util/json_fwd.h"

namespace jev::catalog {

// A platform key such as "linux-amd64", compared byte for byte.
using Platform = std::string;
// An install method type: one of `knownMethodTypes`.
using MethodType = std::string;

// The install method types the installer knows.
const std::vector<MethodType>& knownMethodTypes();
bool isKnownMethodType(const MethodType& type);

// The pattern a tool id must match.
inline constexpr const char* toolIDPattern = "^[a-z0-9][a-z0-9-]*$";
bool matchesToolIDPattern(const std::string& id);

// How a download is unpacked: a tar (tar.gz, tgz, tar.bz2, tbz2, tar.xz,
// txz, tar.zst, tzst), a zip, a single compressed executable (gz, xz, zst)
// or the executable itself (raw).
const std::vector<std::string>& archiveFormats();
bool isArchiveFormat(std::string_view format);
// Whether the download of `format` is one executable rather than a tree.
bool isSingleFileFormat(std::string_view format);
// The format a file name's suffix names (case as written), or "" for none.
std::string archiveFormatOf(std::string_view name);
// Refuses a `format` not in archiveFormats and a `bin_path` that is absolute
// or holds a ".." element (either may be empty).
Status checkArchiveKeys(const std::string& format, const std::string& binPath);

struct Binary {
  std::string URL{};
  std::string SHA256{};
  int64_t Size = 0;
  std::string Format{};   // empty: by the URL's suffix
  std::string BinPath{};  // the executable inside the unpacked tree
};

constexpr auto fieldsOf(std::type_identity<Binary>) {
  using util::records::field;
  return util::records::table<Binary>(field("url", &Binary::URL), field("sha256", &Binary::SHA256),
                                      field("size", &Binary::Size), field("format", &Binary::Format).omitEmpty(),
                                      field("bin_path", &Binary::BinPath).omitEmpty())
      .yaml("a mapping (a binary)");
}

struct InstallMethod {
  MethodType Type{};
  std::vector<Platform> Platforms{};
  bool BubbleCompat = false;
  std::string URL{};
  std::string SHA256{};
  int64_t Size = 0;
  std::string Package{};
  std::string BinaryName{};
  // The name of the executable's link in the data root's bin; empty: the
  // executable's own (Debian's fdfind is typed as fd).
  std::string LinkName{};
  std::vector<std::string> DataDirs{};
  std::string PGPKeyURL{};
  std::string PGPSigURL{};
  std::string Format{};   // empty: by the URL's suffix
  std::string BinPath{};  // the executable inside the unpacked tree
};

constexpr auto fieldsOf(std::type_identity<InstallMethod>) {
  using util::records::field;
  using M = InstallMethod;
  return util::records::table<M>(
             field("type", &M::Type).yaml("text (a method type)"),
             field("platforms", &M::Platforms).nullWhenEmpty().yaml("a list of platforms", "text (a platform)"),
             field("bubble_compatible", &M::BubbleCompat), field("url", &M::URL).omitEmpty(),
             field("sha256", &M::SHA256).omitEmpty(), field("size", &M::Size).omitEmpty(),
             field("package", &M::Package).omitEmpty(), field("binary_name", &M::BinaryName).omitEmpty(),
             field("link_name", &M::LinkName).omitEmpty(), field("data_dirs", &M::DataDirs).omitEmpty(),
             field("pgp_key_url", &M::PGPKeyURL).omitEmpty(), field("pgp_sig_url", &M::PGPSigURL).omitEmpty(),
             field("format", &M::Format).omitEmpty(), field("bin_path", &M::BinPath).omitEmpty())
      .yaml("a mapping (an install method)");
}

struct ToolVersion {
  std::string Version{};
  int64_t MajorVersion = 0;
  bool IsLatest = false;
  std::string ReleaseDate{};
  std::map<Platform, Binary> Binaries{};
  std::vector<InstallMethod> InstallMethods{};
  bool Installed = false;

  // The methods that serve `platform` (and are bubble-compatible when
  // `bubbleOnly`), in file order, as copies.
  std::vector<InstallMethod> MethodsForPlatform(const Platform& platform, bool bubbleOnly) const;
};

constexpr auto fieldsOf(std::type_identity<ToolVersion>) {
  using util::records::field;
  using V = ToolVersion;
  return util::records::table<V>(
             field("version", &V::Version), field("major_version", &V::MajorVersion), field("is_latest", &V::IsLatest),
             field("release_date", &V::ReleaseDate).omitEmpty(),
             field("binaries", &V::Binaries).omitEmpty().yaml("a mapping of platforms to binaries"),
             field("install_methods", &V::InstallMethods).omitEmpty().yaml("a list of install methods"),
             field("installed", &V::Installed))
      .yaml("a mapping (a version)");
}

struct Tool {
  std::string ID{};
  std::string Name{};
  std::string Description{};
  std::string Category{};
  std::vector<std::string> Tags{};
  std::vector<ToolVersion> Versions{};
  // The catalog source the tool came from; empty for the built-in and the
  // user's catalog. Set by the loader of the layers, never read from a file.
  std::string Source{};

  // The first version marked is_latest, else the first version; nullptr when
  // there are none. Points into `Versions`.
  const ToolVersion* GetDefaultVersion() const;
  ToolVersion* GetDefaultVersion();
  // The first version whose major number is `major`, or nullptr.
  const ToolVersion* GetVersionByMajor(int64_t major) const;
  ToolVersion* GetVersionByMajor(int64_t major);
  // Copies of the versions marked installed, in list order.
  std::vector<ToolVersion> GetAllInstalledVersions() const;
  // Whether any version serves `platform` by a binary or a method.
  bool IsAvailableOnPlatform(const Platform& platform) const;
  // The default version's first method for `platform`, else one made from its
  // binary for `platform`; nothing when neither exists.
  std::optional<InstallMethod> GetBundleForPlatform(const Platform& platform) const;
};

constexpr auto fieldsOf(std::type_identity<Tool>) {
  using util::records::field;
  return util::records::table<Tool>(
             field("id", &Tool::ID), field("name", &Tool::Name), field("description", &Tool::Description),
             field("category", &Tool::Category).omitEmpty(), field("tags", &Tool::Tags).omitEmpty(),
             field("versions", &Tool::Versions).nullWhenEmpty().yaml("a list of versions"))
      .yaml("a mapping (a tool)");
}

// Whether `platforms` holds `target` exactly.
bool platformMatch(const std::vector<Platform>& platforms, const Platform& target);

// JSON forms, as sent to front ends: the tables' (util::records::toJson).
util::json::Json toJson(const Binary& b);
util::json::Json toJson(const InstallMethod& m);
util::json::Json toJson(const ToolVersion& v);
util::json::Json toJson(const Tool& t);

}  // namespace jev::catalog
