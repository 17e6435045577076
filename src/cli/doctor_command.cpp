// `jev doctor`: a short health report from the engine's accessors.
#include <fmt/format.h>

#include "cli/actions.h"
#include "cli/catalog_command.h"
#include "cli/command_support.h"
#include "cli/json_output.h"
#include "engine/health.h"
#include "util/data_root.h"
#include "util/fs.h"
#include "util/path.h"
#include "util/process.h"
#include "util/text.h"

namespace jev::cli {

Status doctorAction(Context& ctx) {
  auto e = newEngine();
  if (!e) return fail(wrapInitEngineErr(e.error()));
  engine::Api& eng = **e;
  // With --json the engine's Doctor report is printed as JSON and the function returns before any
  // text lines, so the warning count below plays no part in that form.
  if (ctx.Bool("json")) {
    printJSON(toJson(eng.Doctor()));
    return {};
  }
  int warnings = 0;
  // Prints a tick line with `pass` or a warning line with `warn`; each failure adds one to
  // `warnings`, which picks the closing line.
  auto check = [&](bool ok, const std::string& pass, const std::string& warn) {
    if (ok) {
      fmt::print("  \xE2\x9C\x93  {}\n", util::terminalSafe(pass));
    } else {
      fmt::print("  \xE2\x9A\xA0  {}\n", util::terminalSafe(warn));
      ++warnings;
    }
  };
  fmt::print("JEV System Health Check\n{}\n\n", std::string(24, '='));
  fmt::print("  \xE2\x9C\x93  Platform: {}\n", eng.Platform());
  // A DoctorCheck carries one Message, so the same text is shown whether it passes or warns.
  auto report = [&](const engine::DoctorCheck& c) { check(c.OK, c.Message, c.Message); };
  report(engine::pathCheck(eng.GetJEVRoot()));
  auto records = eng.InstalledRecords();
  // A failed records load counts as one warning and the report goes on; liveChecks then gets an
  // empty list of installed tools.
  if (!records) {
    fmt::print("  \xE2\x9A\xA0  metadata: could not load ({})\n", util::terminalSafe(records.error().message()));
    ++warnings;
  } else {
    size_t orphans = engine::orphanedRecords(*records);
    check(orphans == 0, fmt::format("metadata OK ({} tool(s) installed)", records->size()),
          fmt::format("metadata has {} orphaned record(s) \xE2\x80\x94 install dirs missing (run 'jev list' to review)",
                      orphans));
  }
  std::string cache = util::DataRoot(eng.GetJEVRoot()).cache();
  fmt::print("  \xE2\x9C\x93  Cache: {} ({})\n", util::terminalSafe(cache), util::formatBytes(util::dirSize(cache)));
  check(util::process::lookPath("git").has_value(), "git is available",
        "git not found in PATH (required for dotfiles)");
  for (const engine::DoctorCheck& c :
       engine::liveChecks(eng.GetJEVRoot(), records.value_or(std::vector<metadata::InstalledTool>{})))
    report(c);
  // Each stale temporary file and each stale source line is its own warning; the empty pass text
  // is never shown because ok is false.
  for (const std::string& p : engine::staleTemporaryFiles(eng.GetJEVRoot()))
    check(false, "", "stale temporary file: " + p);
  for (const std::string& line : staleSourceLines(eng.GetJEVRoot())) check(false, "", line);
  // Warnings never change the returned status: doctor succeeds even when it reports problems.
  if (warnings > 0) {
    fmt::print("\n{} warning(s) found.\n", warnings);
  } else {
    fmt::print("\nSystem is ready.\n");
  }
  return {};
}

}  // namespace jev::cli
