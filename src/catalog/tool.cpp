/*
 * Backs the catalog records with fixed lists of method types and archive formats, checks of the
 * archive keys, and the lookups that pick a version and an install method for a platform. The
 * lists and the compiled id pattern are function-local statics built once on first use. Version
 * lookups return pointers into a tool's Versions, or copies. GetBundleForPlatform builds on
 * GetDefaultVersion and MethodsForPlatform and falls back to the version's binaries.
 */
#include "catalog/tool.h"
#include "util/fields_json.h"
#include "util/text.h"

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
  // Compiled once. FullMatch requires the whole id to match, so "fd" passes while "Fd" and "-fd"
  // fail.
  static const RE2 pattern(toolIDPattern);
  return RE2::FullMatch(id, pattern);
}

const std::vector<std::string>& archiveFormats() {
  static const std::vector<std::string> formats = {"tar.gz", "tgz", "tar.bz2", "tbz2", "tar.xz", "txz", "tar.zst",
                                                   "tzst",   "zip", "gz",      "xz",   "zst",    "raw"};
  return formats;
}

bool isArchiveFormat(std::string_view format) {
  const auto& known = archiveFormats();
  return std::find(known.begin(), known.end(), format) != known.end();
}

// Each of these four is the executable itself, possibly after one decompression; every tar and zip
// form unpacks to a tree instead.
bool isSingleFileFormat(std::string_view format) {
  return format == "gz" || format == "xz" || format == "zst" || format == "raw";
}

// The stem must be non-empty, so ".gz" gives "". Matching is case-sensitive, and "raw" is never
// returned since no suffix names it.
std::string archiveFormatOf(std::string_view name) {
  // Longest first, so "x.tar.gz" is a tar and not a single ".gz" file.
  static const char* const kBySuffix[] = {"tar.gz", "tar.bz2", "tar.xz", "tar.zst", "tgz", "tbz2",
                                          "txz",    "tzst",    "zip",    "gz",      "xz",  "zst"};
  for (const char* format : kBySuffix) {
    std::string suffix = std::string(".") + format;
    // For "tool-1.0.tar.gz" the loop stops at "tar.gz" before it reaches "gz".
    if (name.size() > suffix.size() && name.ends_with(suffix)) return format;
  }
  return "";
}

// An empty format passes the first check and is not single-file, so a bin_path given without a
// format is judged only by the path rules.
Status checkArchiveKeys(const std::string& format, const std::string& binPath) {
  if (!format.empty() && !isArchiveFormat(format)) {
    std::string known;
    for (const std::string& f : archiveFormats()) known += (known.empty() ? "" : ", ") + f;
    return fail(errorf("format {}: must be one of {}", util::goQuote(format), known));
  }
  if (binPath.empty()) return {};
  if (isSingleFileFormat(format)) {
    return fail(errorf("bin_path {}: a {} download is the executable itself and becomes bin/<binary_name>",
                       util::goQuote(binPath), format));
  }
  if (binPath.starts_with("/")) {
    return fail(errorf("bin_path {}: must be a path relative to the unpacked archive", util::goQuote(binPath)));
  }
  // Only whole elements equal to ".." are refused: "a/../b" fails while "a..b/c" passes.
  for (const std::string& part : util::split(binPath, "/")) {
    if (part == "..") {
      return fail(errorf("bin_path {}: must stay inside the unpacked archive (no \"..\")", util::goQuote(binPath)));
    }
  }
  return {};
}

bool platformMatch(const std::vector<Platform>& platforms, const Platform& target) {
  return std::find(platforms.begin(), platforms.end(), target) != platforms.end();
}

// Platforms are compared exactly, so "linux-amd64" does not match "Linux-amd64".
std::vector<InstallMethod> ToolVersion::MethodsForPlatform(const Platform& platform, bool bubbleOnly) const {
  std::vector<InstallMethod> out;
  for (const InstallMethod& m : InstallMethods) {
    if (!platformMatch(m.Platforms, platform)) continue;
    if (bubbleOnly && !m.BubbleCompat) continue;
    out.push_back(m);
  }
  return out;
}

// The returned pointer stays valid only while Versions is not resized and the tool is not moved.
const ToolVersion* Tool::GetDefaultVersion() const {
  if (Versions.empty()) return nullptr;
  for (const ToolVersion& v : Versions) {
    if (v.IsLatest) return &v;
  }
  return &Versions.front();
}

// Reuses the const lookup; the const_cast only restores access this non-const tool already has.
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

// Either a binaries entry or a method listing the platform, in any version, is enough; the
// installed flag is not considered.
bool Tool::IsAvailableOnPlatform(const Platform& platform) const {
  for (const ToolVersion& v : Versions) {
    if (v.Binaries.contains(platform)) return true;
    for (const InstallMethod& m : v.InstallMethods) {
      if (platformMatch(m.Platforms, platform)) return true;
    }
  }
  return false;
}

// If the default version has no method for "linux-arm64" but does have a binaries entry for it,
// the result is an http method listing only that platform. It carries the binary's url, hash,
// size, format and bin_path, with every other field at its default.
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
  m.Format = bin->second.Format;
  m.BinPath = bin->second.BinPath;
  return m;
}

using util::json::Json;

Json toJson(const Binary& b) { return util::records::toJson(b); }
Json toJson(const InstallMethod& m) { return util::records::toJson(m); }
Json toJson(const ToolVersion& v) { return util::records::toJson(v); }
Json toJson(const Tool& t) { return util::records::toJson(t); }

}  // namespace jev::catalog
