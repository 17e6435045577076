// `jev inspect` and `jev config inspect`: a community profile, or one of its
// dotfiles, fetched and shown without installing anything.
#include <set>

#include <fmt/format.h>

#include "cli/actions.h"
#include "cli/command_support.h"
#include "search/fetch.h"
#include "search/github.h"
#include "util/hosts.h"
#include "util/text.h"

namespace jev::cli {

namespace {

using util::terminalSafe;

Result<std::string> resolveInspectRepoURL(const std::string& arg, const std::string& jevRoot) {
  auto resolved = resolveArg(jevRoot, arg);
  if (!resolved) return fail(resolved.error());
  if (resolved->Kind == "bundle") return resolved->Text;
  if (resolved->Kind == "tool" || resolved->Kind == "profile") {
    return fail(errorf("[{}] is a {}, not a community profile\n       Use 'jev install {}' or 'jev apply {}' instead",
                       arg, resolved->Kind, resolved->Text, resolved->Text));
  }
  if (arg.size() >= 8 && arg.starts_with("https://")) return arg;
  return fail(Error("provide a GitHub URL or a number from 'jev search -c <query>'"));
}

// Owner and repository of a GitHub web address; otherwise no owner and the
// whole address as the repository.
std::pair<std::string, std::string> splitRepoOwner(const std::string& address) {
  std::string prefix = "https://" + util::hosts::githubWeb() + "/";
  std::string rest = address.starts_with(prefix) ? address.substr(prefix.size()) : address;
  std::vector<std::string> parts = util::split(rest, "/");
  if (parts.size() == 2) return {parts[0], parts[1]};
  return {"", address};
}

void printBundleToolSummary(const search::ProfileBundle& b, const std::set<std::string>& known) {
  fmt::print("  Tools ({}):\n", b.Tools.size());
  for (const std::string& id : b.Tools) {
    // Only ids in the local catalog set are marked as present; the rest are flagged as skipped.
    if (known.contains(id)) {
      fmt::print("    {:<20} \xE2\x9C\x93 in catalog\n", terminalSafe(id));
    } else {
      fmt::print("    {:<20} \xE2\x9C\x97 not in local catalog (will be skipped)\n", terminalSafe(id));
    }
  }
}

void printBundleDotfileSummary(const search::ProfileBundle& b, const std::string& arg) {
  fmt::print("  Dotfiles ({}):\n", b.Dotfiles.size());
  for (const std::string& name : b.Dotfiles) fmt::print("    {}\n", terminalSafe(name));
  // The tip repeats the argument as typed, so a search number stays a number here.
  fmt::print("\nTip: view a dotfile:  jev inspect {} <filename>\n", terminalSafe(arg));
}

Status inspectBundle(const search::Provider& provider, const std::string& address, const std::set<std::string>& known,
                     const std::string& arg) {
  fmt::print("Fetching {} ...\n\n", terminalSafe(address));
  std::fflush(stdout);
  auto bundle = search::Fetch(provider, address, known);
  if (!bundle) return fail(errorf("fetch failed: {}", bundle.error()));
  auto [owner, repo] = splitRepoOwner(address);
  // When splitRepoOwner found no owner, this prints "/" followed by the whole address.
  fmt::print("Community profile: {}/{}\n", terminalSafe(owner), terminalSafe(repo));
  if (!bundle->Description.empty()) fmt::print("  Description:  {}\n", terminalSafe(bundle->Description));
  if (!bundle->Version.empty()) fmt::print("  Version:      {}\n", terminalSafe(bundle->Version));
  fmt::print("  Source:       {}\n\n", terminalSafe(address));
  if (!bundle->Tools.empty()) {
    printBundleToolSummary(*bundle, known);
  } else {
    fmt::print("  Tools:  (none)\n");
  }
  fmt::print("\n");
  if (!bundle->Dotfiles.empty()) printBundleDotfileSummary(*bundle, arg);
  fmt::print("Install:              jev apply {}\n", terminalSafe(address));
  return {};
}

Status inspectDotfile(const search::Provider& provider, const std::string& address, const std::string& name) {
  fmt::print("Fetching {} from {} ...\n\n", terminalSafe(name), terminalSafe(address));
  std::fflush(stdout);
  auto content = search::FetchDotfile(provider, address, name);
  if (!content) return fail(errorf("could not fetch '{}': {}", name, content.error()));
  fmt::print("\xE2\x94\x80\xE2\x94\x80\xE2\x94\x80 {} \xE2\x94\x80\xE2\x94\x80\xE2\x94\x80\n\n{}\n", terminalSafe(name),
             terminalSafe(*content, true));
  return {};
}

// The address is resolved before the catalog is loaded, so a refused argument fails without
// reading the catalog; the catalog is still read when only a dotfile is shown.
Status runInspect(const std::string& arg, const std::string& dotfile, engine::Api& e) {
  auto address = resolveInspectRepoURL(arg, e.GetJEVRoot());
  if (!address) return fail(address.error());
  auto tools = e.Catalog();
  if (!tools) return fail(errorf("load catalog: {}", tools.error()));
  std::set<std::string> known;
  for (const catalog::Tool& t : *tools) known.insert(t.ID);
  // The provider is built without a search client and takes its offline setting from the engine.
  search::GitHubProvider provider = search::GitHubProvider::withoutSearchClient();
  provider.SetOffline(e.OfflineMode());
  // A second argument switches from the profile summary to the content of that one dotfile.
  if (!dotfile.empty()) return inspectDotfile(provider, *address, dotfile);
  return inspectBundle(provider, *address, known, arg);
}

}  // namespace

Status inspectAction(Context& ctx) {
  if (ctx.Args().empty()) {
    return fail(errorf("usage: {} <github-url or search-number> [dotfile]", ctx.command->FullName));
  }
  auto e = newEngine();
  if (!e) return fail(wrapEngineErr(e.error()));
  // Arguments after the second are ignored; with one argument the dotfile name is empty and the
  // profile summary is shown.
  return runInspect(ctx.Args()[0], ctx.Args().size() > 1 ? ctx.Args()[1] : "", **e);
}

}  // namespace jev::cli
