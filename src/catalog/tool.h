// The tool catalog's records and the selection operations on them.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "util/error.h"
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

struct Binary {
  std::string URL{};
  std::string SHA256{};
  int64_t Size = 0;
};

struct InstallMethod {
  MethodType Type{};
  std::vector<Platform> Platforms{};
  bool BubbleCompat = false;
  std::string URL{};
  std::string SHA256{};
  int64_t Size = 0;
  std::string Package{};
  std::string BinaryName{};
  std::vector<std::string> DataDirs{};
  std::string PGPKeyURL{};
  std::string PGPSigURL{};
};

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

struct Tool {
  std::string ID{};
  std::string Name{};
  std::string Description{};
  std::string Category{};
  std::vector<std::string> Tags{};
  std::vector<ToolVersion> Versions{};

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

// Whether `platforms` holds `target` exactly.
bool platformMatch(const std::vector<Platform>& platforms, const Platform& target);

// JSON forms, as sent to front ends.
util::json::Json toJson(const Binary& b);
util::json::Json toJson(const InstallMethod& m);
util::json::Json toJson(const ToolVersion& v);
util::json::Json toJson(const Tool& t);

}  // namespace jev::catalog
