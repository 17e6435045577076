// The one spawn-and-wait core under `runCaptured` and `runStreamed`.
#pragma once

#include <functional>
#include <string_view>

#include "util/process.h"

namespace jev::util::process::detail {

struct ChildRun {
  const std::vector<std::string>& argv;                // argv[0] is the program path
  const std::optional<std::vector<std::string>>& env;  // the caller's when unset
  std::string_view cwd;                                // the caller's when empty
  std::string_view input;                              // standard input; /dev/null when empty
  bool combine = false;                                // standard error into stream 1
  bool foreground = false;
  bool defaultInterrupt = false;  // SIGINT at its default action too
  std::chrono::milliseconds timeout{};
  // Bytes as they arrive from stream 1 (output) or 2 (error).
  std::function<void(int stream, std::string_view bytes)> onData{};
};

struct ChildEnd {
  ExitStatus status{};
  bool timedOut = false;
};

// Starts `run.argv` leading its own process group, feeds its input and hands
// on its output until both streams end and it has ended, or until the
// time-out, when its whole group is ended. Always collects the child.
Result<ChildEnd> runChild(const ChildRun& run);

// Lets children start again after `endChildren` (for tests).
void reopenChildren();

}  // namespace jev::util::process::detail
