// `jev config` and `jev config install`: dotfiles from a git repository or a
// local directory.
#include <fmt/format.h>

#include "cli/actions.h"
#include "cli/command_support.h"
#include "util/fs.h"

namespace jev::cli {

namespace {

// The last "/"-separated part after trailing slashes are dropped.
std::string lastPathPart(std::string source) {
  while (!source.empty() && source.back() == '/') source.pop_back();
  size_t slash = source.rfind('/');
  return slash == std::string::npos ? source : source.substr(slash + 1);
}

dotfiles::Dotfile dotfileFor(const std::string& source, const std::string& id, const std::string& map) {
  dotfiles::Dotfile df{.ID = id.empty() ? lastPathPart(source) : id, .Name = source};
  if (util::dirExists(source)) {
    df.SourceDir = source;
  } else {
    df.SourceRepo = source;
  }
  if (size_t colon = map.find(':'); colon != std::string::npos) {
    df.Mappings.push_back({.Source = map.substr(0, colon), .Target = map.substr(colon + 1), .MergeStrategy = "backup"});
  }
  return df;
}

}  // namespace

// `jev config` without a subcommand shows what it can do.
Status configAction(Context& ctx) {
  ctx.app.showCommandHelp(*ctx.command);
  return {};
}

Status configInstallAction(Context& ctx) {
  if (ctx.Args().empty()) {
    return fail(
        Error("specify a repo or local path\n\nExample: jev config install user/dotfiles\n"
              "         jev config install /path/to/local/dotfiles"));
  }
  auto e = newEngine();
  if (!e) return fail(wrapInitEngineErr(e.error()));
  const std::string& source = ctx.Args()[0];
  dotfiles::Dotfile df = dotfileFor(source, ctx.String("id"), ctx.String("map"));
  fmt::print("Installing dotfiles: {}\n", source);
  std::fflush(stdout);
  auto result = (*e)->InstallDotfile(df);
  if (!result) return fail(errorf("dotfiles install failed: {}", result.error()));
  if (!result->Applied.empty()) {
    fmt::print("Applied {} files:\n", result->Applied.size());
    for (const std::string& path : result->Applied) fmt::print("  {}\n", path);
    return {};
  }
  fmt::print("Cloned repo. Use --map to specify file mappings.\n");
  if (!result->ClonedTo.empty()) fmt::print("Source: {}\n", result->ClonedTo);
  return {};
}

}  // namespace jev::cli
