// `jev bubble`: a shell whose data root is a throw-away directory, deleted
// when the shell ends.
#include <cstdio>

#include <fmt/format.h>

#include "cli/actions.h"
#include "engine/engine.h"
#include "util/fs.h"
#include "util/path.h"
#include "util/process.h"
#include "util/text.h"

namespace jev::cli {

Status bubbleAction(Context&) {
  std::string dir = engine::bubbleRootPath();
  if (auto st = util::mkdirAll(util::path::Dir(dir), 0755); !st) {
    return fail(errorf("failed to create bubble dir: {}", st.error()));
  }
  if (auto st = engine::prepareBubbleRoot(dir); !st) return fail(errorf("failed to create bubble dir: {}", st.error()));

  fmt::print("Bubble session started: {}\nJEV_HOME={}\n", dir, dir);
  fmt::print("All tools will be installed here. Type 'exit' to destroy the bubble.\n\n");
  std::fflush(stdout);
  std::string shell = util::getenvOr("SHELL");
  if (shell.empty()) shell = "/bin/sh";
  // The bubble's bin comes first on PATH too, so that installs inside the
  // bubble find it there and never add it to the real start-up file.
  std::string path = util::path::Join({dir, "bin"});
  if (std::string outer = util::getenvOr("PATH"); !outer.empty()) path += ":" + outer;
  (void)util::process::runAttached(
      {shell}, util::process::environWith(
                   {{"JEV_HOME", dir}, {"PS1", "[jev-bubble] " + util::getenvOr("PS1")}, {"PATH", path}}));

  fmt::print("\nDestroying bubble: {}\n", dir);
  std::fflush(stdout);
  if (auto st = util::removeAll(dir); !st) {
    std::fprintf(stderr, "Warning: failed to clean up bubble: %s\n", st.error().message().c_str());
  } else {
    fmt::print("Bubble destroyed. Back to normal.\n");
  }
  return {};
}

}  // namespace jev::cli
