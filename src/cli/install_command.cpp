// `jev install`: a tool (its default version, an exact version or a major
// version), a whole profile by course code, or a numbered search result.
#include <fmt/format.h>

#include "cli/actions.h"
#include "cli/command_support.h"
#include "cli/parser.h"
#include "util/log.h"
#include "util/text.h"

namespace jev::cli {

namespace {

Status installProfile(engine::Api& e, const profiles::Profile& profile) {
  fmt::print("Course profile detected: {} \xE2\x80\x94 {}\n", util::terminalSafe(profile.Name),
             util::terminalSafe(profile.Description));
  fmt::print("Tools: {}\n\n", joinedToolIDs(profile));
  std::fflush(stdout);
  auto result = [&] {
    installDisplay display(e);
    return e.ApplyProfile(profile);
  }();
  if (!result) return fail(errorf("apply profile failed: {}", result.error()));
  return printProfileReport(profile, *result);
}

Status installTool(engine::Api& e, const toolSpec& spec, bool verbose) {
  auto tools = e.Catalog();
  if (!tools) return fail(errorf("failed to load catalog: {}", tools.error()));
  auto tool = std::find_if(tools->begin(), tools->end(), [&](const catalog::Tool& t) { return t.ID == spec.ID; });
  if (tool == tools->end()) {
    std::vector<std::string_view> ids;
    for (const catalog::Tool& t : *tools) ids.push_back(t.ID);
    return fail(errorf("{} not found \xE2\x80\x94 not a tool in the catalog or a known course code{}",
                       util::goQuote(spec.ID), didYouMean(spec.ID, ids)));
  }
  auto version = engine::chooseVersion(*tool, spec.Version);
  if (!version) return fail(version.error());
  const std::string& chosen = (*version)->Version;

  if (verbose) {
    fmt::print("Installing {}@{}...\n", tool->ID, chosen);
    std::fflush(stdout);
  }
  installDisplay display(e);
  display.begin(tool->ID, chosen);
  auto installed = e.InstallTool(*tool, **version);
  display.end();
  // Asked for what is already there: done, so a setup script can run again.
  if (!installed && errorIs(installed.error(), engine::ErrAlreadyInstalled)) {
    fmt::print("  \xE2\x9C\x93 {}@{} already installed\n", tool->ID, chosen);
    return {};
  }
  if (!installed) {
    fmt::print("  \xE2\x9C\x97 {}@{} failed: {}\n", tool->ID, util::terminalSafe(chosen),
               util::terminalSafe(installed.error().message(), true));
    return fail(errorf("install failed: {}", installed.error()));
  }
  fmt::print("  \xE2\x9C\x93 {}@{} installed\n", tool->ID, util::terminalSafe(chosen));
  display.printLinks(installed->Result.Symlinks);
  return {};
}

// One argument of the command line: a tool, a course code or a result number.
Status installOne(engine::Api& e, const std::string& text, bool verbose) {
  auto arg = resolveArg(e.GetJEVRoot(), text);
  if (!arg) return fail(arg.error());
  if (arg->Kind == "bundle") {
    std::string url = util::terminalSafe(arg->Text);
    fmt::print("Community profile: {}\n", url);
    fmt::print("Hint: remote community profile install is not yet wired up in the CLI.\n");
    fmt::print("      You can apply it manually once support lands: jev apply {}\n", url);
    return {};
  }
  if (arg->Text.find('@') == std::string::npos) {
    auto profile = e.FindProfileByCourseCode(arg->Text);
    if (!profile) return fail(errorf("failed to look up course code: {}", profile.error()));
    if (*profile) return installProfile(e, **profile);
  }
  return installTool(e, splitToolSpec(arg->Text), verbose);
}

}  // namespace

Status installAction(Context& ctx) {
  if (ctx.Args().empty()) {
    return fail(
        Error("specify a tool or course code\n\nExample: jev install binwalk\n         jev install KTX407BR2C"));
  }
  // The log is on with --verbose (here or before the command) or
  // JEV_VERBOSE; installs then also say what they start.
  bool verbose = util::standardLog().output() != nullptr;
  auto e = newEngine();
  if (!e) return fail(wrapInitEngineErr(e.error()));
  return forEachName(ctx.Args(), [&](const std::string& name) { return installOne(**e, name, verbose); });
}

}  // namespace jev::cli
