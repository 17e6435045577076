/*
 * Finds the jev-tui binary beside the running executable, then under tui/target/release in that
 * directory, then on the search path, and runs it attached to the terminal with JEV_BIN set to
 * jev's own path. runAppAction prints the version for --version, help when arguments are given,
 * and otherwise launches the terminal UI.
 */
#include <cstdlib>

#include "cli/app.h"
#include "util/fs.h"
#include "util/path.h"
#include "util/process.h"

namespace jev::cli {

namespace {
constexpr const char* kTUIName = "jev-tui";
}

bool fileExists(const std::string& path) { return util::fileExists(path); }

std::string findTUIBinary() {
  std::string exe = util::process::executablePath();
  if (!exe.empty()) {
    std::string dir = util::path::Dir(exe);
    for (const std::string& candidate :
         {util::path::Join({dir, kTUIName}), util::path::Join({dir, "tui/target/release", kTUIName})}) {
      if (fileExists(candidate)) return candidate;
    }
  }
  // An empty string means not found, which launchTUI turns into the build hint.
  return util::process::lookPath(kTUIName).value_or("");
}

Status launchTUI() {
  std::string tui = findTUIBinary();
  if (tui.empty()) {
    return fail(errorf("{} not found \xE2\x80\x94 build it with: make (it is built beside jev)", kTUIName));
  }
  // Pending output is flushed so that it comes before anything the child writes.
  std::fflush(stdout);
  std::vector<std::string> env = util::process::environWith({{"JEV_BIN", util::process::executablePath()}});
  auto status = util::process::runAttached({tui}, env);
  if (!status) return fail(errorf("{}: {}", kTUIName, status.error()));
  if (status->success()) return {};
  // A failing terminal UI ends jev with the same exit code, or 255 when a signal ended it.
  std::exit(status->signaled ? 255 : status->code);
}

Status runAppAction(Context& ctx) {
  if (ctx.Bool("version")) {
    printVersion(ctx.app);
    return {};
  }
  if (!ctx.Args().empty()) {
    printStyledAppHelp(ctx.app.Writer, ctx.app);
    return {};
  }
  return launchTUI();
}

}  // namespace jev::cli
