#include "cli/command_support.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "assets/assets.h"

namespace jev::cli {

Result<std::unique_ptr<engine::Api>> newEngine() {
  auto e = engine::Engine::New({[](engine::Config& c) {
    c.EmbeddedCatalog = &assets::tree();
    c.EmbeddedProfiles = &assets::tree();
  }});
  if (!e) return fail(e.error());
  return std::unique_ptr<engine::Api>(std::move(*e));
}

Error wrapInitEngineErr(const Error& err) { return errorf("failed to initialize engine: {}", err); }

Error wrapEngineErr(const Error& err) { return errorf("engine: {}", err); }

toolSpec splitToolSpec(const std::string& arg) {
  size_t at = arg.find('@');
  if (at == std::string::npos || at == 0) return {.ID = arg};
  return {.ID = arg.substr(0, at), .Version = arg.substr(at + 1)};
}

std::string joinedToolIDs(const profiles::Profile& profile) {
  return fmt::format("{}", fmt::join(profile.AllToolIDs(), ", "));
}

void printProfileReport(const profiles::Profile& profile, const engine::ProfileResult& result) {
  int installed = 0, skipped = 0, failed = 0;
  for (const engine::ToolInstallStatus& s : result.Tools) {
    if (s.Err && !s.Skipped) {
      fmt::print("  FAIL  {}: {}\n", s.ToolID, *s.Err);
      ++failed;
    } else if (s.Skipped) {
      fmt::print("  SKIP  {}@{} (already installed)\n", s.ToolID, s.Version);
      ++skipped;
    } else {
      fmt::print("  OK    {}@{}\n", s.ToolID, s.Version);
      ++installed;
    }
  }
  fmt::print("\nProfile {}: {} installed, {} skipped, {} failed\n", profile.Name, installed, skipped, failed);
}

}  // namespace jev::cli
