#include "catalog/tool.h"
#include "util/fields_json.h"

#include <re2/re2.h>

#include <algorithm>

namespace jev::catalog {

const std::vector<MethodType>& knownMethodTypes() {
  static const std::vector<MethodType> types = {"http", "apt", "brew", "pip", "cargo"};
  return types;
}

bool isKnownMethodType(const MethodType& type) {
  const auto& known = knownMethodTypes();
  return std::find(known.begin(), known.end(), type) != known.end();
}

bool matchesToolIDPattern(const std::string& id) {
  static const RE2 pattern(toolIDPattern);
  return RE2::FullMatch(id, pattern);
}

bool platformMatch(const std::vector<Platform>& platforms, const Platform& target) {
  return std::find(platforms.begin(), platforms.end(), target) != platforms.end();
}

std::vector<InstallMethod> ToolVersion::MethodsForPlatform(const Platform& platform, bool bubbleOnly) const {
  std::vector<InstallMethod> out;
  for (const InstallMethod& m : InstallMethods) {
    if (!platformMatch(m.Platforms, platform)) continue;
    if (bubbleOnly && !m.BubbleCompat) continue;
    out.push_back(m);
  }
  return out;
}

const ToolVersion* Tool::GetDefaultVersion() const {
  if (Versions.empty()) return nullptr;
  for (const ToolVersion& v : Versions) {
    if (v.IsLatest) return &v;
  }
  return &Versions.front();
}

ToolVersion* Tool::GetDefaultVersion() {
  return const_cast<ToolVersion*>(static_cast<const Tool*>(this)->GetDefaultVersion());
}

const ToolVersion* Tool::GetVersionByMajor(int64_t major) const {
  for (const ToolVersion& v : Versions) {
    if (v.MajorVersion == major) return &v;
  }
  return nullptr;
}

ToolVersion* Tool::GetVersionByMajor(int64_t major) {
  return const_cast<ToolVersion*>(static_cast<const Tool*>(this)->GetVersionByMajor(major));
}

std::vector<ToolVersion> Tool::GetAllInstalledVersions() const {
  std::vector<ToolVersion> out;
  for (const ToolVersion& v : Versions) {
    if (v.Installed) out.push_back(v);
  }
  return out;
}

bool Tool::IsAvailableOnPlatform(const Platform& platform) const {
  for (const ToolVersion& v : Versions) {
    if (v.Binaries.contains(platform)) return true;
    for (const InstallMethod& m : v.InstallMethods) {
      if (platformMatch(m.Platforms, platform)) return true;
    }
  }
  return false;
}

std::optional<InstallMethod> Tool::GetBundleForPlatform(const Platform& platform) const {
  const ToolVersion* v = GetDefaultVersion();
  if (v == nullptr) return std::nullopt;
  std::vector<InstallMethod> methods = v->MethodsForPlatform(platform, false);
  if (!methods.empty()) return methods.front();
  auto bin = v->Binaries.find(platform);
  if (bin == v->Binaries.end()) return std::nullopt;
  InstallMethod m;
  m.Type = "http";
  m.Platforms = {platform};
  m.URL = bin->second.URL;
  m.SHA256 = bin->second.SHA256;
  m.Size = bin->second.Size;
  return m;
}

using util::json::Json;

Json toJson(const Binary& b) { return util::records::toJson(b); }
Json toJson(const InstallMethod& m) { return util::records::toJson(m); }
Json toJson(const ToolVersion& v) { return util::records::toJson(v); }
Json toJson(const Tool& t) { return util::records::toJson(t); }

}  // namespace jev::catalog
