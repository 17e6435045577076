// `jev update`: one tool to the catalog's default version, every tool that
// has a newer one (--all), or the status of every installed tool.
#include <algorithm>
#include <cstdio>

#include <fmt/format.h>

#include "cli/actions.h"
#include "cli/catalog_command.h"
#include "cli/command_support.h"
#include "cli/json_output.h"
#include "util/text.h"

namespace jev::cli {

namespace {

Status updateStatusTable(engine::ToolsApi& e) {
  auto statuses = e.CheckUpdates();
  if (!statuses) return fail(errorf("failed to check updates: {}", statuses.error()));
  if (statuses->empty()) {
    fmt::print("No tools installed.\n");
    return {};
  }
  int available = 0;
  for (engine::UpdateStatus s : *statuses) {
    for (std::string* text : {&s.ToolID, &s.InstalledVer, &s.AvailableVer}) *text = util::terminalSafe(*text);
    if (s.NotInCatalog) {
      fmt::print("  ?  {:<12} v{} (no longer in catalog)\n", s.ToolID, s.InstalledVer);
    } else if (s.UpdateRequired) {
      fmt::print("  \xE2\x86\x91  {:<12} v{} \xE2\x86\x92 v{}\n", s.ToolID, s.InstalledVer, s.AvailableVer);
      ++available;
    } else {
      fmt::print("  \xE2\x9C\x93  {:<12} v{} (up to date)\n", s.ToolID, s.InstalledVer);
    }
  }
  if (available > 0) {
    fmt::print("\n{} update(s) available. Run 'jev update <tool>' to update.\n", available);
  } else {
    fmt::print("\nAll tools are up to date.\n");
  }
  return {};
}

// The statuses as the service sends them, but `[]` rather than null when
// nothing is installed: a script then reads one shape.
Status updateStatusJSON(engine::ToolsApi& e) {
  auto statuses = e.CheckUpdates();
  if (!statuses) return fail(errorf("failed to check updates: {}", statuses.error()));
  printJSON(util::json::arrayOf(*statuses));
  return {};
}

// With --json the result of each update as the service sends it: one
// object for one tool, an array in the order given for several. Nothing
// else goes to standard output.
Status updateJSON(engine::ToolsApi& e, const std::vector<std::string>& ids) {
  util::json::Json done = util::json::Json::array();
  Status st = forEachName(ids, [&](const std::string& id) -> Status {
    auto result = e.UpdateTool(id);
    if (!result) return fail(errorf("update failed: {}", result.error()));
    done.push_back(toJson(*result));
    return {};
  });
  if (ids.size() == 1 && done.empty()) return st;
  printJSON(ids.size() == 1 ? done.front() : done);
  return st;
}

Status updateOne(engine::Api& e, const std::string& id) {
  fmt::print("Updating {}...\n", util::terminalSafe(id));
  std::fflush(stdout);  // before the engine's log lines on standard error
  installDisplay display(e);
  auto result = e.UpdateTool(id);
  display.end();
  if (!result) return fail(errorf("update failed: {}", result.error()));
  fmt::print("Updated {} \xE2\x86\x92 installed into {}\n", util::terminalSafe(id),
             util::terminalSafe(result->Result.InstallDir));
  display.printLinks(result->Result.Symlinks);
  return {};
}

// Every tool with a newer catalog version, each reported as `update <tool>`
// reports it (with --json: the service's per-tool results); the others are
// still done after a failure. --dry-run only lists them.
Status updateAll(engine::Api& e, bool json, bool dryRun) {
  if (json && !dryRun) {
    auto done = e.UpdateAll();
    if (!done) return fail(errorf("failed to check updates: {}", done.error()));
    printJSON(util::json::arrayOf(*done));
    bool failed = std::any_of(done->begin(), done->end(), [](const auto& u) { return !u.Failure.empty(); });
    return failed ? fail(ErrReported) : Status{};
  }
  auto statuses = e.CheckUpdates();
  if (!statuses) return fail(errorf("failed to check updates: {}", statuses.error()));
  if (dryRun) {
    std::vector<engine::UpdateStatus> due;
    for (const engine::UpdateStatus& s : *statuses) {
      if (s.UpdateRequired) due.push_back(s);
    }
    if (json) {
      printJSON(util::json::arrayOf(due));
      return {};
    }
    for (const engine::UpdateStatus& s : due) {
      fmt::print("Would update {} v{} \xE2\x86\x92 v{}\n", util::terminalSafe(s.ToolID),
                 util::terminalSafe(s.InstalledVer), util::terminalSafe(s.AvailableVer));
    }
    if (due.empty()) fmt::print("All tools are up to date.\n");
    return {};
  }
  std::vector<std::string> ids = engine::toolsToUpdate(*statuses);
  if (ids.empty()) {
    fmt::print("All tools are up to date.\n");
    return {};
  }
  return forEachName(ids, [&](const std::string& id) { return updateOne(e, id); });
}

}  // namespace

Status updateAction(Context& ctx) {
  bool all = ctx.Bool("all");
  if (all && !ctx.Args().empty()) return fail(Error("update --all takes no tool names"));
  if (ctx.Bool("dry-run") && !all) return fail(Error("--dry-run goes with --all"));
  auto e = newEngine();
  if (!e) return fail(wrapInitEngineErr(e.error()));
  if (all) return updateAll(**e, ctx.Bool("json"), ctx.Bool("dry-run"));
  if (ctx.Args().empty() && ctx.Bool("json")) return updateStatusJSON(**e);
  if (ctx.Args().empty()) {
    Status st = updateStatusTable(**e);
    printStaleSources((*e)->GetJEVRoot());
    return st;
  }
  if (ctx.Bool("json")) return updateJSON(**e, ctx.Args());
  return forEachName(ctx.Args(), [&](const std::string& id) { return updateOne(**e, id); });
}

}  // namespace jev::cli
