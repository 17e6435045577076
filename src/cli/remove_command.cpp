// `jev remove`: one installed version, the first recorded one by default.
#include <algorithm>
#include <cstdio>
#include <iterator>

#include <fmt/format.h>

#include "cli/actions.h"
#include "cli/command_support.h"
#include "cli/system_packages.h"
#include "util/text.h"

namespace jev::cli {

namespace {

// An argument without a version is filled in from InstalledVersion, which can fail in two ways:
// the records could not be read, or no version is recorded for the id; each gives its own error.
Status removeOne(engine::ToolsApi& e, const std::string& arg) {
  toolSpec spec = splitToolSpec(arg);
  if (spec.Version.empty()) {
    auto installed = e.InstalledVersion(spec.ID);
    if (!installed) return fail(errorf("failed to load installed records: {}", installed.error()));
    if (!*installed) return fail(errorf("tool {} is not installed", util::goQuote(spec.ID)));
    spec.Version = **installed;
  }
  // Read first: the record goes with the tool.
  std::vector<metadata::InstalledTool> removed;
  // A failure to read the records is not fatal: `removed` stays empty and no system-package note
  // is printed. Only the record matching both id and version is kept, so other installed versions
  // of the tool produce no note.
  if (auto records = e.InstalledRecords()) {
    std::copy_if(records->begin(), records->end(), std::back_inserter(removed),
                 [&](const metadata::InstalledTool& r) { return r.ToolID == spec.ID && r.Version == spec.Version; });
  }
  fmt::print("Removing {}@{}...\n", spec.ID, spec.Version);
  std::fflush(stdout);  // before the engine's log lines on standard error
  if (auto st = e.RemoveTool(spec.ID, spec.Version); !st) return fail(errorf("remove failed: {}", st.error()));
  fmt::print("Removed {}@{}\n", spec.ID, spec.Version);
  for (const std::string& note : systemPackageNotes(e, removed)) fmt::print("{}\n", util::terminalSafe(note));
  return {};
}

}  // namespace

// One engine serves every named tool, each removed through removeOne in turn.
Status removeAction(Context& ctx) {
  if (ctx.Args().empty()) return fail(Error("specify a tool to remove"));
  auto e = newEngine();
  if (!e) return fail(wrapInitEngineErr(e.error()));
  return forEachName(ctx.Args(), [&](const std::string& name) { return removeOne(**e, name); });
}

}  // namespace jev::cli
