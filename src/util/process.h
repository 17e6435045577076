// Child processes on argv (never through a shell) and executable lookup.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "util/error.h"

namespace jev::util::process {

struct ExitStatus {
  bool signaled = false;
  int code = 0;    // exit status when not signaled
  int signal = 0;  // terminating signal when signaled
  bool success() const { return !signaled && code == 0; }
};

// The current environment as "NAME=value" texts, with `overrides` replacing
// (or adding) the variables of the same names.
std::vector<std::string> environWith(const std::vector<std::pair<std::string, std::string>>& overrides);

// Runs `argv` (argv[0] is the program path) with the caller's standard input,
// output and error and `env`, and waits for it. A program that cannot be
// started gives "fork/exec <path>: <reason>".
Result<ExitStatus> runAttached(const std::vector<std::string>& argv, const std::vector<std::string>& env);

struct RunOptions {
  std::vector<std::string> argv{};                // argv[0] is the program path
  std::optional<std::vector<std::string>> env{};  // the caller's when unset
  std::string cwd{};                              // the caller's when empty
  std::string stdinData{};                        // what the child reads
  bool combineOutput = false;                     // standard error into `out` too
};

struct Output {
  ExitStatus status{};
  std::string out{};
  std::string err{};
};

// How a finished child is described in messages: "exit status 3",
// "signal: killed".
std::string describe(const ExitStatus& status);

// Makes a write to a pipe whose reader is gone fail with EPIPE instead of
// killing the process. Called once at start-up, before any thread starts;
// `runCaptured` relies on it.
void ignoreSIGPIPE();

// Runs a program to its end with its standard output and error captured.
Result<Output> runCaptured(const RunOptions& opts);

// Searches the directories of PATH for an executable regular file `name`.
// Empty and relative PATH entries are not searched.
std::optional<std::string> lookPath(std::string_view name);

// The absolute path of the running executable, or empty when unknown.
std::string executablePath();

}  // namespace jev::util::process
