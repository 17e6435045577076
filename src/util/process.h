// Child processes on argv (never through a shell) and executable lookup.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <sys/types.h>

#include "util/error.h"
#include "util/fs.h"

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
// output and error and `env`, and waits for it, with no time-out: only for a
// program the user drives and ends (the bubble shell, the terminal UI). A
// program that cannot be started gives "cannot start <path>: <reason>".
Result<ExitStatus> runAttached(const std::vector<std::string>& argv, const std::vector<std::string>& env);

// How long a child may run. It has no default: every caller states one.
struct TimeLimit {
  template <class Rep, class Period>
  TimeLimit(std::chrono::duration<Rep, Period> d)  // NOLINT(google-explicit-constructor): `.timeout = 30s`
      : value(std::chrono::duration_cast<std::chrono::milliseconds>(d)) {}
  std::chrono::milliseconds value;
};

struct RunOptions {
  std::vector<std::string> argv{};                // argv[0] is the program path
  std::optional<std::vector<std::string>> env{};  // the caller's when unset
  std::string cwd{};                              // the caller's when empty
  std::string stdinData{};                        // what the child reads
  bool combineOutput = false;                     // standard error into `out` too
  TimeLimit timeout;                              // then the child's group is ended
  // Gives the child the terminal's foreground for its run when there is
  // one (see `foregroundTerminal`), so that it can ask for a password.
  bool foreground = false;
};

struct Output {
  ExitStatus status{};
  bool timedOut = false;  // the time-out expired and the child's group was ended
  std::string out{};
  std::string err{};
};

// The status of a child as waitpid reported it in `raw`.
ExitStatus exitStatusOf(int raw);

// How a finished child is described in messages: "exit status 3",
// "signal: killed".
std::string describe(const ExitStatus& status);

// Makes a write to a pipe whose reader is gone fail with EPIPE instead of
// killing the process. Called once at start-up, before any thread starts;
// `runCaptured` relies on it. Children start with the default action again.
void ignoreSIGPIPE();

// Runs a program to its end with its standard output and error captured.
// Every child of this runner and of `runStreamed` leads a process group of
// its own: when the time-out expires the whole group gets SIGTERM (and
// SIGCONT, so that stopped members see it) and, after a short grace,
// SIGKILL, so helpers the child started cannot keep it going; then the pipes
// are no longer read even if something outside the group holds them open.
// "cannot start <path>: <reason>" when the program cannot start, "wait: ..."
// when its end cannot be collected.
Result<Output> runCaptured(const RunOptions& opts);

// A child whose output is handed on line by line as it comes.
struct StreamedRun {
  std::vector<std::string> argv{};                // argv[0] is the program path
  std::optional<std::vector<std::string>> env{};  // the caller's when unset
  TimeLimit timeout;                              // then the child's group is ended
  // Each line of standard output or error, without its line end (and a
  // carriage return before it), on the calling thread.
  std::function<void(std::string_view line)> onLine{};
  size_t maxLine = 1 << 20;  // a longer line ends the lines of its stream
  bool foreground = false;   // as in RunOptions
};

// How many of a child's last lines of standard error a failure reason keeps.
inline constexpr size_t kReasonLines = 5;

struct StreamedResult {
  ExitStatus status{};
  bool timedOut = false;  // the time-out expired and the child's group was ended
  int cutStreams = 0;     // streams whose lines ended at a line over maxLine
  // The last kReasonLines non-blank lines of standard error, oldest first:
  // the child's own account of a failure.
  std::vector<std::string> errTail{};
};

// `lines` (the end of what a child wrote to standard error) as one line for
// a failure reason: each trimmed and made terminal-safe, blank ones left
// out, the last kReasonLines joined by "; ". Empty when nothing is left.
std::string reasonFromLines(const std::vector<std::string>& lines);
// The same for the lines of `text`.
std::string reasonFromText(std::string_view text);

// Runs a program with empty standard input and its two output streams split
// into lines, with the time-out and process group of `runCaptured`. After a
// line longer than maxLine the rest of that stream is read and dropped, so
// the child never blocks on a full pipe.
Result<StreamedResult> runStreamed(const StreamedRun& run);

// Sets how long a child's group has between SIGTERM and SIGKILL once its
// time-out has expired (2 s until changed), and returns the one it replaces:
// tests shorten it.
std::chrono::milliseconds setKillGrace(std::chrono::milliseconds grace);

// How long `endChildren` leaves the children to end on SIGTERM by default.
inline constexpr std::chrono::seconds kEndChildrenGrace{5};

// Ends every child that `runCaptured` and `runStreamed` are running now, in
// any thread (each registers its process group while it runs): SIGTERM (and
// SIGCONT) to each group, then SIGKILL to the groups still there after
// `grace`. From then on no new child starts: those runners fail with
// "cannot start <path>: jev is shutting down". For a process that is about
// to exit, so that package managers it started do not outlive it.
void endChildren(std::chrono::milliseconds grace = kEndChildrenGrace);

// A long-lived child spoken to over pipes on its three standard streams (a
// service such as `jev serve --stdio`). It leads a process group of its own
// and is listed among the running children, so `endChildren` ends it too,
// until it is collected. Its descriptors block; the caller keeps writes to
// `input()` and `closeInput()` apart.
class PipedChild {
 public:
  // Starts `argv` (argv[0] looked up on PATH when it holds no slash) with
  // `env` (the caller's when unset); SIGPIPE and SIGINT start at their
  // default actions. "cannot start <path>: <reason>" ("not found on PATH"
  // for a name), also once `endChildren` has run ("jev is shutting down").
  static Result<std::unique_ptr<PipedChild>> start(const std::vector<std::string>& argv,
                                                   const std::optional<std::vector<std::string>>& env = {});

  // Closes its input; a child still there (not collected) has its group
  // ended (SIGTERM, SIGKILL after a short grace) and is collected.
  ~PipedChild();
  PipedChild(const PipedChild&) = delete;
  PipedChild& operator=(const PipedChild&) = delete;

  int input() const { return in_.get(); }    // its standard input; -1 once closed
  int output() const { return out_.get(); }  // its standard output
  int errors() const { return err_.get(); }  // its standard error
  void closeInput() { in_.reset(); }

  // Blocks until the child ends, then unlists and collects it; later calls
  // give the same status. "wait: ..." when its end cannot be collected.
  Result<ExitStatus> wait();
  // Sends `sig` to the child's whole group; false once it is collected
  // (its group id may then belong to a stranger).
  bool signalGroup(int sig);

 private:
  PipedChild(pid_t pid, UniqueFd in, UniqueFd out, UniqueFd err)
      : pid_(pid), in_(std::move(in)), out_(std::move(out)), err_(std::move(err)) {}
  Result<ExitStatus> collect();  // with mu_ held

  pid_t pid_;
  UniqueFd in_, out_, err_;
  std::mutex mu_;
  std::optional<Result<ExitStatus>> status_;  // set once collected
};

// Standard input's descriptor when it is a terminal whose foreground this
// process holds; none without a terminal or when running in the background.
std::optional<int> foregroundTerminal();

// `hook(true)` runs just before a child is given the terminal and
// `hook(false)` once it is taken back, so that a front end can pause what it
// draws there (the install spinner). One hook at a time; empty removes it.
void setTerminalHandoverHook(std::function<void(bool giving)> hook);

// Searches the directories of PATH for an executable regular file `name`.
// Empty and relative PATH entries are not searched.
std::optional<std::string> lookPath(std::string_view name);
// The same, passing over the directory `skip` (compared after cleaning).
std::optional<std::string> lookPathSkipping(std::string_view name, std::string_view skip);

// The absolute path of the running executable, or empty when unknown.
std::string executablePath();

}  // namespace jev::util::process
