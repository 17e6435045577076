// `jev catalog`: the catalog sources a student follows (add, update, list,
// remove), and the staleness lines other commands print.
#include "cli/catalog_command.h"

#include <fmt/format.h>

#include "cli/actions.h"
#include "cli/command_support.h"
#include "cli/json_output.h"
#include "sources/sources.h"
#include "util/json.h"
#include "util/text.h"

namespace jev::cli {

namespace {

using util::terminalSafe;

// The data root and offline setting from the engine are passed to every sources call here.
sources::Options optionsOf(engine::Api& e) { return {.DataRoot = e.GetJEVRoot(), .Offline = e.OfflineMode()}; }

// "signed by <fingerprint>", "unsigned" or the pinned commit's words.
std::string trustOf(const sources::Source& s) {
  if (s.Kind == sources::kGit) return "pinned by commit";
  if (s.Fingerprint.empty()) return "unsigned";
  return "signed by " + s.Fingerprint;
}

std::string pinOf(const sources::Source& s) {
  // For example, a git source with Pin "abc" gives "commit abc"; any other Kind gives "archive
  // sha256 abc".
  return (s.Kind == sources::kGit ? "commit " : "archive sha256 ") + s.Pin;
}

// Prints three lines per source. Every text field goes through terminalSafe; the tool and profile
// counts are printed as numbers.
void printSource(const sources::Source& s) {
  fmt::print("{}  {}  {}\n", terminalSafe(s.Name), terminalSafe(s.Kind), terminalSafe(s.URL));
  fmt::print("  {}\n  {}\n", terminalSafe(trustOf(s)), terminalSafe(pinOf(s)));
  fmt::print("  last update: {}\n  tools: {}, profiles: {}\n", terminalSafe(s.Updated), s.Tools, s.Profiles);
}

// Engine start-up errors come back wrapped as "failed to initialize engine: ...".
Result<std::unique_ptr<engine::Api>> engineOrError() {
  auto e = newEngine();
  if (!e) return fail(wrapInitEngineErr(e.error()));
  return e;
}

}  // namespace

// If the sources cannot be read, the result is silently empty. Staleness is judged against the
// current time.
std::vector<std::string> staleSourceLines(const std::string& dataRoot) {
  auto all = sources::readSources(dataRoot);
  if (!all) return {};
  return sources::staleLines(*all, sources::now());
}

void printStaleSources(const std::string& dataRoot) {
  for (const std::string& line : staleSourceLines(dataRoot)) fmt::print("{}\n", terminalSafe(line));
}

// If the sources cannot be read, the map is empty. When two sources share a name, the later one's
// value wins.
std::map<std::string, bool> unsignedSources(const std::string& dataRoot) {
  std::map<std::string, bool> out;
  for (const sources::Source& s : sources::readSources(dataRoot).value_or(std::vector<sources::Source>{})) {
    out[s.Name] = s.unsignedArchive();
  }
  return out;
}

Status catalogAction(Context& ctx) {
  ctx.app.showCommandHelp(*ctx.command);
  return {};
}

Status catalogAddAction(Context& ctx) {
  // Needs exactly two arguments. The key file and the insecure switch come from flags, not from
  // positional arguments.
  if (ctx.Args().size() != 2) return fail(Error("usage: jev catalog add <name> <source> [--key <file.asc>]"));
  auto e = engineOrError();
  if (!e) return fail(e.error());
  auto added = sources::add(optionsOf(**e), {.Name = ctx.Args()[0],
                                             .Location = ctx.Args()[1],
                                             .KeyFile = ctx.String("key"),
                                             .Insecure = ctx.Bool("insecure-no-signature")});
  if (!added) return fail(added.error());
  fmt::print("Added {} ({}): {} tools, {} profiles\n", terminalSafe(added->Name), terminalSafe(added->Kind),
             added->Tools, added->Profiles);
  fmt::print("  {}\n  {}\n", terminalSafe(trustOf(*added)), terminalSafe(pinOf(*added)));
  return {};
}

Status catalogUpdateAction(Context& ctx) {
  auto e = engineOrError();
  if (!e) return fail(e.error());
  // The command's arguments are handed to sources::update unchanged.
  auto outcomes = sources::update(optionsOf(**e), ctx.Args());
  if (!outcomes) return fail(outcomes.error());
  // An empty outcome list prints a message and still succeeds.
  if (outcomes->empty()) fmt::print("No catalog sources to update.\n");
  bool failed = false;
  for (const sources::UpdateOutcome& o : *outcomes) {
    switch (o.State) {
      case sources::UpdateOutcome::State::Unchanged:
        fmt::print("{}: unchanged\n", terminalSafe(o.Name));
        break;
      case sources::UpdateOutcome::State::Updated:
        fmt::print("{}: updated ({} tools, {} profiles changed)\n", terminalSafe(o.Name), o.ToolsChanged,
                   o.ProfilesChanged);
        break;
      // stdout is flushed so the error line on stderr follows its name line. The loop goes on with
      // the remaining sources, and the end result is ErrReported, whose message says the details
      // were already shown.
      case sources::UpdateOutcome::State::Failed:
        fmt::print("{}: failed\n", terminalSafe(o.Name));
        std::fflush(stdout);
        // Relies on each Failed outcome carrying a Failure.
        printErrorLine(o.Failure->message());
        failed = true;
        break;
    }
  }
  return failed ? fail(ErrReported) : Status{};
}

Status catalogListAction(Context& ctx) {
  auto e = engineOrError();
  if (!e) return fail(e.error());
  auto all = sources::readSources((*e)->GetJEVRoot());
  if (!all) return fail(all.error());
  // Each JSON entry adds "signed", true whenever Fingerprint is non-empty.
  if (ctx.Bool("json")) {
    util::json::Json out = util::json::Json::array();
    for (const sources::Source& s : *all) {
      util::json::Json one = sources::toJson(s);
      one["signed"] = !s.Fingerprint.empty();
      out.push_back(std::move(one));
    }
    printJSON(out);
    return {};
  }
  if (all->empty()) {
    fmt::print("No catalog sources. Add one with 'jev catalog add <name> <source>'.\n");
    return {};
  }
  for (const sources::Source& s : *all) printSource(s);
  // The stale-source lines print after the list and read the sources from disk a second time.
  printStaleSources((*e)->GetJEVRoot());
  return {};
}

Status catalogRemoveAction(Context& ctx) {
  if (ctx.Args().size() != 1) return fail(Error("usage: jev catalog remove <name>"));
  auto e = engineOrError();
  if (!e) return fail(e.error());
  // remove's error is returned as it stands, without extra wording.
  if (auto st = sources::remove(optionsOf(**e), ctx.Args()[0]); !st) return st;
  fmt::print("Removed {}; tools installed from it stay installed.\n", terminalSafe(ctx.Args()[0]));
  return {};
}

}  // namespace jev::cli
