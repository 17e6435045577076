/*
 * Picks the catalog platform key for the system and processor this program was compiled for, and
 * builds the adapter for it. NewAdapter passes the build-time names to detectPlatform, which maps
 * four known pairs to their keys and fails on any other; newAdapter then wraps the platform in a
 * LinuxAdapter, on Apple builds too.
 */
#include "adapter/adapter.h"

namespace jev::adapter {

namespace {

// The operating system and processor this program was built for.
#if defined(__APPLE__)
constexpr const char* kBuildOS = "darwin";
#else
constexpr const char* kBuildOS = "linux";
#endif
#if defined(__aarch64__)
constexpr const char* kBuildArch = "arm64";
#elif defined(__x86_64__)
constexpr const char* kBuildArch = "amd64";
#else
// On any other processor NewAdapter fails with "adapter: unsupported platform: linux/unknown" (or
// darwin/unknown).
constexpr const char* kBuildArch = "unknown";
#endif

}  // namespace

Result<catalog::Platform> detectPlatform(const std::string& goos, const std::string& goarch) {
  static const std::pair<const char*, const char*> known[] = {
      {"linux/amd64", "linux-amd64"},
      {"linux/arm64", "linux-arm64"},
      {"darwin/amd64", "darwin-amd64"},
      {"darwin/arm64", "darwin-arm64"},
  };
  std::string pair = goos + "/" + goarch;
  for (auto [name, key] : known) {
    if (pair == name) return catalog::Platform(key);
  }
  return fail(errorf("adapter: unsupported platform: {}/{}", goos, goarch));
}

std::unique_ptr<LinuxAdapter> NewLinuxAdapter(const catalog::Platform& platform) {
  return std::make_unique<LinuxAdapter>(platform);
}

std::unique_ptr<IAdapter> newAdapter(const catalog::Platform& platform) { return NewLinuxAdapter(platform); }

Result<std::unique_ptr<IAdapter>> NewAdapter() {
  auto platform = detectPlatform(kBuildOS, kBuildArch);
  if (!platform) return fail(platform.error());
  return newAdapter(*platform);
}

}  // namespace jev::adapter
