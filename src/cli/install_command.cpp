// `jev install`: a tool (its default version, an exact version or a major
// version), a whole profile by course code, or a numbered search result.
#include <fmt/format.h>

#include "cli/actions.h"
#include "cli/command_support.h"
#include "util/log.h"
#include "util/text.h"

namespace jev::cli {

namespace {

Status installProfile(engine::Api& e, const profiles::Profile& profile) {
  fmt::print("Course profile detected: {} \xE2\x80\x94 {}\n", profile.Name, profile.Description);
  fmt::print("Tools: {}\n\n", joinedToolIDs(profile));
  std::fflush(stdout);
  auto result = [&] {
    installDisplay display(e);
    return e.ApplyProfile(profile);
  }();
  if (!result) return fail(errorf("apply profile failed: {}", result.error()));
  printProfileReport(profile, *result);
  return {};
}

Status installTool(engine::Api& e, const toolSpec& spec, bool verbose) {
  auto tools = e.Catalog();
  if (!tools) return fail(errorf("failed to load catalog: {}", tools.error()));
  auto tool = std::find_if(tools->begin(), tools->end(), [&](const catalog::Tool& t) { return t.ID == spec.ID; });
  if (tool == tools->end()) {
    return fail(
        errorf("{} not found \xE2\x80\x94 not a tool in the catalog or a known course code", util::goQuote(spec.ID)));
  }
  auto version = engine::chooseVersion(*tool, spec.Version);
  if (!version) return fail(version.error());
  const std::string& chosen = (*version)->Version;

  if (verbose) {
    fmt::print("Installing {}@{}...\n", tool->ID, chosen);
    std::fflush(stdout);
    util::standardLog().setOutput(stderr);
  }
  installDisplay display(e);
  display.begin(tool->ID, chosen);
  auto installed = e.InstallTool(*tool, **version);
  display.end();
  if (!installed) {
    fmt::print("  \xE2\x9C\x97 {}@{} failed: {}\n", tool->ID, chosen, installed.error());
    return fail(errorf("install failed: {}", installed.error()));
  }
  fmt::print("  \xE2\x9C\x93 {}@{} installed\n", tool->ID, chosen);
  display.printLinks(installed->Result.Symlinks);
  return {};
}

}  // namespace

Status installAction(Context& ctx) {
  if (ctx.Args().empty()) {
    return fail(
        Error("specify a tool or course code\n\nExample: jev install binwalk\n         jev install KTX407BR2C"));
  }
  bool verbose = ctx.Bool("verbose");
  // Without --verbose no log line of the engine (its start-up included) or
  // of the installers reaches the terminal.
  if (!verbose) util::standardLog().setOutput(nullptr);
  auto e = newEngine();
  if (!e) return fail(wrapInitEngineErr(e.error()));

  auto arg = resolveArg((*e)->GetJEVRoot(), ctx.Args()[0]);
  if (!arg) return fail(arg.error());
  if (arg->Kind == "bundle") {
    fmt::print("Community profile: {}\n", arg->Text);
    fmt::print("Hint: remote community profile install is not yet wired up in the CLI.\n");
    fmt::print("      You can apply it manually once support lands: jev apply {}\n", arg->Text);
    return {};
  }
  if (arg->Text.find('@') == std::string::npos) {
    auto profile = (*e)->FindProfileByCourseCode(arg->Text);
    if (!profile) return fail(errorf("failed to look up course code: {}", profile.error()));
    if (*profile) return installProfile(**e, **profile);
  }
  return installTool(**e, splitToolSpec(arg->Text), verbose);
}

}  // namespace jev::cli
