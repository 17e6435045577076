// `jev restore`: every installed tool removed, after a confirmation.
#include <algorithm>
#include <cstdio>
#include <string>

#include <fmt/format.h>

#include "cli/actions.h"
#include "cli/command_support.h"
#include "cli/system_packages.h"
#include "util/text.h"

namespace jev::cli {

namespace {

// The first word of one line of standard input is "y" or "Y".
bool confirmed() {
  fmt::print("This will remove all JEV-managed tools from your system.\n");
  fmt::print("The download cache will be kept. Dotfile backups will not be touched.\n");
  fmt::print("Continue? [y/N] ");
  std::fflush(stdout);
  // One line, of which only the start matters; stdio rather than iostreams,
  // whose set-up every start of jev would pay for.
  std::string line;
  for (int c = std::getchar(); c != EOF && c != '\n'; c = std::getchar()) {
    if (line.size() < 256) line.push_back(static_cast<char>(c));
  }
  std::vector<std::string> words = util::fields(line);
  return !words.empty() && (words[0] == "y" || words[0] == "Y");
}

// The system packages of the tools that went (`removed`: "<id>@<version>").
void printSystemPackageNotes(engine::ToolsApi& e, const std::vector<metadata::InstalledTool>& records,
                             const std::vector<std::string>& removed) {
  std::vector<metadata::InstalledTool> gone;
  for (const metadata::InstalledTool& r : records) {
    if (std::find(removed.begin(), removed.end(), r.ToolID + "@" + r.Version) != removed.end()) gone.push_back(r);
  }
  std::vector<std::string> notes = systemPackageNotes(e, gone);
  if (notes.empty()) return;
  fmt::print("\n");
  for (const std::string& note : notes) fmt::print("{}\n", util::terminalSafe(note));
}

}  // namespace

Status restoreAction(Context& ctx) {
  auto e = newEngine();
  if (!e) return fail(wrapInitEngineErr(e.error()));
  if (!ctx.Bool("yes") && !confirmed()) {
    fmt::print("Aborted.\n");
    return {};
  }
  fmt::print("Restoring system to clean state...\n");
  std::fflush(stdout);
  // Read first: the records go with the tools.
  auto records = (*e)->InstalledRecords();
  auto result = (*e)->Restore();
  if (!result) return fail(errorf("restore failed: {}", result.error()));
  if (!result->RemovedTools.empty()) {
    fmt::print("Removed {} tool(s):\n", result->RemovedTools.size());
    for (const std::string& tool : result->RemovedTools) fmt::print("  \xE2\x9C\x93 {}\n", util::terminalSafe(tool));
    printSystemPackageNotes(**e, records ? *records : std::vector<metadata::InstalledTool>{}, result->RemovedTools);
  } else {
    fmt::print("{}\n", result->Errors.empty() ? "No tools were installed." : "No tools were removed.");
  }
  if (!result->Errors.empty()) {
    fmt::print("\n{} warning(s):\n", result->Errors.size());
    for (const Error& err : result->Errors) fmt::print("  \xE2\x9A\xA0 {}\n", util::terminalSafe(err.message()));
    // Not a clean state: said so, and the status shows it.
    return fail(errorf("restore incomplete: {} error(s), listed above", result->Errors.size()));
  }
  fmt::print("\nDone. JEV has been reset to a clean state.\n");
  return {};
}

}  // namespace jev::cli
