// `jev apply`: a local profile by id or search number, or the list of them.
#include <fmt/format.h>
#include <fmt/ranges.h>

#include "cli/actions.h"
#include "cli/command_support.h"
#include "cli/json_output.h"
#include "util/text.h"

namespace jev::cli {

namespace {

using util::terminalSafe;

Status listProfiles(engine::Api& e) {
  auto profiles = e.Profiles();
  if (!profiles) return fail(errorf("failed to load profiles: {}", profiles.error()));
  if (profiles->empty()) {
    fmt::print("Jev is still empty - building around.\n");
    // Says where to put files: the user may have expected another folder.
    std::vector<std::string> places = e.ProfilePlaces();
    if (!places.empty()) fmt::print("Looked in: {}\n", terminalSafe(fmt::format("{}", fmt::join(places, " and "))));
    return {};
  }
  fmt::print("Available profiles:\n\n");
  for (const profiles::Profile& p : *profiles) {
    fmt::print("  {:<20} {}\n", p.ID, p.Description);
    fmt::print("  {:>20} Tools: {}\n\n", "", joinedToolIDs(p));
  }
  fmt::print("Usage: jev apply <profile-id>\n");
  return {};
}

Status listProfilesJSON(engine::Api& e) {
  auto profiles = e.Profiles();
  if (!profiles) return fail(errorf("failed to load profiles: {}", profiles.error()));
  printJSON(util::json::arrayOf(*profiles));
  return {};
}

Status applyProfileByID(engine::Api& e, const std::string& id) {
  auto profiles = e.Profiles();
  if (!profiles) return fail(errorf("failed to load profiles: {}", profiles.error()));
  auto found = std::find_if(profiles->begin(), profiles->end(), [&](const profiles::Profile& p) { return p.ID == id; });
  if (found == profiles->end()) return fail(errorf("profile {} not found", util::goQuote(id)));
  fmt::print("Applying profile: {} \xE2\x80\x94 {}\n", found->Name, found->Description);
  fmt::print("Tools: {}\n\n", joinedToolIDs(*found));
  std::fflush(stdout);
  auto result = [&] {
    installDisplay display(e);
    return e.ApplyProfile(*found);
  }();
  if (!result) return fail(errorf("apply failed: {}", result.error()));
  return printProfileReport(*found, *result);
}

}  // namespace

Status applyAction(Context& ctx) {
  auto e = newEngine();
  if (!e) return fail(wrapInitEngineErr(e.error()));
  if (ctx.Args().empty()) return ctx.Bool("json") ? listProfilesJSON(**e) : listProfiles(**e);

  auto arg = resolveArg((*e)->GetJEVRoot(), ctx.Args()[0]);
  if (!arg) return fail(arg.error());
  if (arg->Kind == "tool") {
    fmt::print("Hint: '{}' is a tool \xE2\x80\x94 use 'jev install {}' to install it.\n", arg->Text, arg->Text);
    return {};
  }
  if (arg->Kind == "bundle") {
    fmt::print("Community profile: {}\n", arg->Text);
    fmt::print("Hint: remote community profile install is not yet wired up in the CLI.\n");
    return {};
  }
  return applyProfileByID(**e, arg->Text);
}

}  // namespace jev::cli
