// `jev config` and `jev config install`: dotfiles from a git repository or a
// local directory, placed by the user's mappings or chosen from the
// configuration files the repository is recognised to hold.
#include <unistd.h>

#include <algorithm>
#include <cstdio>

#include <fmt/format.h>

#include "cli/actions.h"
#include "cli/command_support.h"
#include "engine/records.h"
#include "util/data_root.h"
#include "util/fs.h"
#include "util/path.h"
#include "util/text.h"

namespace jev::cli {

namespace {

const char* const kArrow = " \xE2\x86\x92 ";

// The last "/"-separated part after trailing slashes are dropped.
std::string lastPathPart(std::string source) {
  while (!source.empty() && source.back() == '/') source.pop_back();
  size_t slash = source.rfind('/');
  return slash == std::string::npos ? source : source.substr(slash + 1);
}

// The entry for the source alone: resolving it clones (or updates) a
// repository, or checks a directory, and places nothing.
dotfiles::Dotfile dotfileFor(const std::string& source, const std::string& id) {
  dotfiles::Dotfile df{.ID = id.empty() ? lastPathPart(source) : id, .Name = source};
  if (util::dirExists(source)) {
    df.SourceDir = source;
  } else {
    df.SourceRepo = source;
  }
  return df;
}

// Each "src:dst" split at its first ":". A value without one is refused: were
// it dropped, the command would go on to apply everything the source holds.
Result<std::vector<dotfiles::FileMapping>> mappingsOf(const std::vector<std::string>& maps) {
  std::vector<dotfiles::FileMapping> out;
  for (const std::string& map : maps) {
    size_t colon = map.find(':');
    if (colon == std::string::npos) return fail(errorf("invalid mapping {}: want source:target", util::goQuote(map)));
    out.push_back({.Source = map.substr(0, colon), .Target = map.substr(colon + 1), .MergeStrategy = "backup"});
  }
  return out;
}

Status printApplied(const dotfiles::ApplyResult& result) {
  fmt::print("Applied {} file(s):\n", result.Applied.size());
  for (const std::string& path : result.Applied) fmt::print("  {}\n", util::terminalSafe(path));
  if (result.Err) return fail(errorf("dotfiles install failed: {}", *result.Err));
  return {};
}

void printPlan(const std::vector<adapter::DotfileSpec>& specs, const std::vector<std::string>& scripts) {
  fmt::print("Dry run, nothing is changed. Would:\n");
  for (const std::string& script : scripts) fmt::print("  run {}\n", util::terminalSafe(script));
  for (const adapter::DotfileSpec& spec : specs) {
    for (const std::string& line : dotfiles::describePlacement(spec)) fmt::print("  {}\n", util::terminalSafe(line));
  }
}

// Places the user's mappings from the resolved directory `repoDir`.
Status installMappings(engine::DotfilesApi& e, dotfiles::Dotfile df, const std::string& repoDir,
                       const std::vector<dotfiles::FileMapping>& given, bool dryRun) {
  auto mappings = dotfiles::expandMappings(given, repoDir);
  if (!mappings) return fail(errorf("dotfiles install failed: {}", mappings.error()));
  // Resolved already: the second pass reads the directory, and never runs git.
  df.SourceRepo.clear();
  df.SourceDir = repoDir;
  df.Mappings = std::move(*mappings);
  if (dryRun) {
    auto home = adapter::userHomeDir();
    if (!home) return fail(errorf("dotfiles install failed: {}", home.error()));
    std::vector<Error> refused;
    printPlan(dotfiles::buildSpecs(df, repoDir, *home, &refused), {});
    for (const Error& err : refused) fmt::print("  refuse {}\n", util::terminalSafe(err.message()));
    // The real run would fail on these: so does the rehearsal.
    if (!refused.empty()) return fail(errorf("dotfiles install failed: {}", refused.front()));
    return {};
  }
  auto result = e.InstallDotfile(df);
  if (!result) return fail(errorf("dotfiles install failed: {}", result.error()));
  return printApplied(*result);
}

void printDetected(const std::vector<dotfiles::DetectedConfig>& found, const std::string& repoDir) {
  fmt::print("Found {} configuration file(s) in {}:\n", found.size(), util::terminalSafe(repoDir));
  size_t width = 0;
  for (const auto& d : found) width = std::max(width, d.Name.size());
  for (size_t i = 0; i < found.size(); ++i) {
    const dotfiles::DetectedConfig& d = found[i];
    std::string what = d.IsScript ? d.Source + " (install script, run)"
                                  : d.Source + kArrow + "~/" + d.Target + " (" + d.MergeStrategy + ")";
    fmt::print("  [{}] {:<{}}  {}\n", i + 1, util::terminalSafe(d.Name), width, util::terminalSafe(what));
  }
}

// The numbers an answer names: "all", "none" or nothing, or numbers from 1
// to `count` separated by blanks or commas ("1 3,4"); none when it is none
// of these.
std::optional<std::vector<size_t>> parseChoice(std::string_view answer, size_t count) {
  std::string words(util::trimSpace(answer));
  std::replace(words.begin(), words.end(), ',', ' ');
  std::vector<size_t> chosen;
  std::vector<std::string> parts = util::fields(words);
  if (parts.size() == 1 && util::asciiLower(parts[0]) == "all") {
    for (size_t i = 0; i < count; ++i) chosen.push_back(i);
    return chosen;
  }
  if (parts.empty() || (parts.size() == 1 && util::asciiLower(parts[0]) == "none")) return chosen;
  for (const std::string& part : parts) {
    if (part.empty() || part.size() > 6 ||
        !std::all_of(part.begin(), part.end(), [](char c) { return c >= '0' && c <= '9'; }))
      return std::nullopt;
    size_t n = std::stoul(part);
    if (n < 1 || n > count) return std::nullopt;
    if (std::find(chosen.begin(), chosen.end(), n - 1) == chosen.end()) chosen.push_back(n - 1);
  }
  std::sort(chosen.begin(), chosen.end());
  return chosen;
}

// One line of standard input, or none at its end.
std::optional<std::string> readAnswer() {
  std::string line;
  int c = std::getchar();
  if (c == EOF) return std::nullopt;
  for (; c != EOF && c != '\n'; c = std::getchar()) {
    if (line.size() < 4096) line.push_back(static_cast<char>(c));
  }
  return line;
}

// Asks on the terminal until the answer is understood; the end of the input
// chooses nothing.
std::vector<size_t> askChoice(size_t count) {
  for (;;) {
    fmt::print("Apply which? (all, none, or numbers like 1 3,4) [none]: ");
    std::fflush(stdout);
    auto answer = readAnswer();
    if (!answer) {
      fmt::print("\n");
      return {};
    }
    if (auto chosen = parseChoice(*answer, count)) return *chosen;
    fmt::print("Please answer all, none, or numbers from 1 to {}.\n", count);
  }
}

// Lists what the repository holds and applies the chosen files.
Status installDetected(engine::DotfilesApi& e, const std::string& repoDir, bool yes, bool dryRun) {
  std::vector<dotfiles::DetectedConfig> found = dotfiles::DetectConfigs(repoDir);
  if (found.empty()) {
    fmt::print("Cloned repo. Use --map to specify file mappings.\n");
    fmt::print("Source: {}\n", util::terminalSafe(repoDir));
    return {};
  }
  printDetected(found, repoDir);
  std::vector<size_t> chosen;
  if (yes) {
    chosen = *parseChoice("all", found.size());
  } else if (::isatty(STDIN_FILENO) == 1) {
    chosen = askChoice(found.size());
  } else {
    fmt::print("Nothing applied: run again with --yes to apply them all, on a terminal to choose, or with --map.\n");
    return {};
  }
  if (chosen.empty()) {
    fmt::print("Nothing applied.\n");
    return {};
  }
  std::vector<engine::ScannedDotfileConfig> configs;
  for (size_t i : chosen) {
    const dotfiles::DetectedConfig& d = found[i];
    configs.push_back({d.Name, d.Source, d.Target, d.MergeStrategy, d.IsScript});
  }
  if (dryRun) {
    auto home = adapter::userHomeDir();
    if (!home) return fail(errorf("dotfiles install failed: {}", home.error()));
    std::vector<adapter::DotfileSpec> specs;
    std::vector<std::string> scripts;
    for (const engine::ScannedDotfileConfig& c : configs) {
      std::string source = util::path::Join({repoDir, c.Source});
      if (c.IsScript) {
        scripts.push_back(source);
      } else {
        specs.push_back({source, util::path::Join({*home, c.Target}), dotfiles::parseMergeStrategy(c.MergeStrategy)});
      }
    }
    printPlan(specs, scripts);
    return {};
  }
  std::fflush(stdout);  // a script's output follows the list
  // Absolute: scripts run inside the directory, by their path in it.
  auto result = e.ApplyImportedDotfiles(util::path::Abs(repoDir), configs);
  if (!result) return fail(errorf("dotfiles install failed: {}", result.error()));
  return printApplied(*result);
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
  auto mappings = mappingsOf(ctx.Strings("map"));
  if (!mappings) return fail(errorf("dotfiles install failed: {}", mappings.error()));
  dotfiles::Dotfile df = dotfileFor(source, ctx.String("id"));
  bool dryRun = ctx.Bool("dry-run");
  // A rehearsal still clones, to see what the repository holds; a clone it
  // made is removed again so that it leaves the data root as it found it.
  std::string cloneDir = util::DataRoot((*e)->GetJEVRoot()).dotfileDir(df.ID);
  bool removeClone = dryRun && !df.SourceRepo.empty() && util::exists(cloneDir) == false;
  fmt::print("Installing dotfiles: {}\n", util::terminalSafe(source));
  std::fflush(stdout);
  auto resolved = (*e)->InstallDotfile(df);
  if (!resolved) return fail(errorf("dotfiles install failed: {}", resolved.error()));
  Status st = !mappings->empty() ? installMappings(**e, df, resolved->ClonedTo, *mappings, dryRun)
                                 : installDetected(**e, resolved->ClonedTo, ctx.Bool("yes"), dryRun);
  if (removeClone && resolved->ClonedTo == cloneDir) (void)util::removeAll(cloneDir);
  return st;
}

}  // namespace jev::cli
