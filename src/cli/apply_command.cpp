// `jev apply`: a local profile by id or search number, or the list of them.
#include <algorithm>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "cli/actions.h"
#include "cli/command_support.h"
#include "cli/json_output.h"
#include "util/text.h"

namespace jev::cli {

namespace {

using util::terminalSafe;

// Prints each profile's id, description and tool ids. An empty list is no error: it prints the
// folders that were searched and succeeds. All text from profile files passes through terminalSafe
// before printing.
Status listProfiles(engine::ProfilesApi& e) {
  auto profiles = e.Profiles();
  if (!profiles) return fail(errorf("failed to load profiles: {}", profiles.error()));
  if (profiles->empty()) {
    fmt::print("Jev is still empty - building around.\n");
    // Says where to put files: the user may have expected another folder.
    std::vector<std::string> places = e.ProfilePlaces();
    // The places are joined first and then made safe as one line, so two places "a" and "b" print
    // "Looked in: a and b".
    if (!places.empty()) fmt::print("Looked in: {}\n", terminalSafe(fmt::format("{}", fmt::join(places, " and "))));
    return {};
  }
  fmt::print("Available profiles:\n\n");
  for (const profiles::Profile& p : *profiles) {
    fmt::print("  {:<20} {}\n", terminalSafe(p.ID), terminalSafe(p.Description));
    fmt::print("  {:>20} Tools: {}\n\n", "", joinedToolIDs(p));
  }
  fmt::print("Usage: jev apply <profile-id>\n");
  return {};
}

// Unlike listProfiles, this prints no hint and no usage line, so the JSON array is the whole
// output.
Status listProfilesJSON(engine::ProfilesApi& e) {
  auto profiles = e.Profiles();
  if (!profiles) return fail(errorf("failed to load profiles: {}", profiles.error()));
  printJSON(util::json::arrayOf(*profiles));
  return {};
}

// Loads every profile and returns the first whose ID matches `id` exactly. A load failure and an
// unknown id both fail, and the unknown id is quoted in the message.
Result<profiles::Profile> findProfile(engine::ProfilesApi& e, const std::string& id) {
  auto profiles = e.Profiles();
  if (!profiles) return fail(errorf("failed to load profiles: {}", profiles.error()));
  auto found = std::find_if(profiles->begin(), profiles->end(), [&](const profiles::Profile& p) { return p.ID == id; });
  if (found == profiles->end()) return fail(errorf("profile {} not found", util::goQuote(id)));
  return *found;
}

// The profile's result as the service sends it, and the same failure as
// the report's when a tool failed.
Status applyProfileJSON(engine::Api& e, const std::string& id) {
  auto found = findProfile(e, id);
  if (!found) return fail(found.error());
  auto result = e.ApplyProfile(*found);
  if (!result) return fail(errorf("apply failed: {}", result.error()));
  printJSON(toJson(*result));
  // A tool that was skipped counts as not failed even when its Err is set. This is the same rule
  // printProfileReport uses.
  size_t failed = std::ranges::count_if(result->Tools, [](const auto& s) { return s.Err && !s.Skipped; });
  if (failed == 0) return {};
  return fail(errorf("profile {}: {} of {} tool(s) failed", util::goQuote(found->Name), failed, result->Tools.size()));
}

Status applyProfileByID(engine::Api& e, const std::string& id) {
  auto found = findProfile(e, id);
  if (!found) return fail(found.error());
  fmt::print("Applying profile: {} \xE2\x80\x94 {}\n", terminalSafe(found->Name), terminalSafe(found->Description));
  fmt::print("Tools: {}\n\n", joinedToolIDs(*found));
  // Flushed so the header is out before the install display starts writing progress.
  std::fflush(stdout);
  // The lambda's scope ends the installDisplay before the report prints. Its destructor detaches
  // the observer and stops the spinner, so spinner output cannot mix with the report lines.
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
  // With no argument the command lists profiles. The json flag chooses between the plain and the
  // JSON listing.
  if (ctx.Args().empty()) return ctx.Bool("json") ? listProfilesJSON(**e) : listProfiles(**e);

  // resolveArg sorts the argument by Kind. "tool" and "bundle" are handled below; any other Kind
  // is applied as a profile id.
  auto arg = resolveArg((*e)->GetJEVRoot(), ctx.Args()[0]);
  if (!arg) return fail(arg.error());
  if (ctx.Bool("json")) {
    // No profile behind the argument, no result to print: the hints below
    // are words for people.
    if (arg->Kind == "tool") {
      return fail(errorf("{} is a tool, not a profile: use 'jev install {}'", util::goQuote(arg->Text), arg->Text));
    }
    if (arg->Kind == "bundle") {
      return fail(errorf("{} is a community profile, which jev apply cannot install yet", util::goQuote(arg->Text)));
    }
    return applyProfileJSON(**e, arg->Text);
  }
  // In plain mode a tool or bundle argument only prints a hint and returns success, while the JSON
  // path fails for the same input.
  if (arg->Kind == "tool") {
    std::string id = terminalSafe(arg->Text);
    fmt::print("Hint: '{}' is a tool \xE2\x80\x94 use 'jev install {}' to install it.\n", id, id);
    return {};
  }
  if (arg->Kind == "bundle") {
    fmt::print("Community profile: {}\n", terminalSafe(arg->Text));
    fmt::print("Hint: remote community profile install is not yet wired up in the CLI.\n");
    return {};
  }
  return applyProfileByID(**e, arg->Text);
}

}  // namespace jev::cli
