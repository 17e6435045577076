#include "util/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>
#include <thread>

#include "util/fs.h"
#include "util/path.h"
#include "util/process_internal.h"
#include "util/text.h"

extern char** environ;

namespace jev::util::process {

std::vector<std::string> environWith(const std::vector<std::pair<std::string, std::string>>& overrides) {
  std::vector<std::string> env;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
    std::string_view entry = *e;
    std::string_view name = entry.substr(0, entry.find('='));
    bool replaced = false;
    for (const auto& [key, value] : overrides) replaced = replaced || key == name;
    if (!replaced) env.emplace_back(entry);
  }
  for (const auto& [key, value] : overrides) env.push_back(key + "=" + value);
  return env;
}

static std::vector<char*> cstrings(const std::vector<std::string>& v) {
  std::vector<char*> out;
  out.reserve(v.size() + 1);
  for (const std::string& s : v) out.push_back(const_cast<char*>(s.c_str()));
  out.push_back(nullptr);
  return out;
}

ExitStatus exitStatusOf(int raw) {
  ExitStatus st;
  if (WIFSIGNALED(raw)) {
    st.signaled = true;
    st.signal = WTERMSIG(raw);
  } else {
    st.code = WEXITSTATUS(raw);
  }
  return st;
}

static Result<ExitStatus> waitFor(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return fail(Error::fromSyscall("wait", errno));
  }
  return exitStatusOf(status);
}

std::string describe(const ExitStatus& status) {
  if (!status.signaled) return "exit status " + std::to_string(status.code);
  std::string name = ::strsignal(status.signal);
  if (!name.empty()) name[0] = asciiLower(name[0]);
  return "signal: " + name;
}

namespace {

using Clock = std::chrono::steady_clock;

// How long the group has between SIGTERM and SIGKILL, in milliseconds.
std::atomic<int64_t> killGraceMs{2000};

// Both ends of a pipe, each closed once.
struct Pipe {
  UniqueFd read, write;
  static Result<Pipe> make() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return fail(Error::fromSyscall("pipe", errno));
    return Pipe{UniqueFd(fds[0]), UniqueFd(fds[1])};
  }
};

// The process groups of the children running now, each named by its
// leader, which stays uncollected while it is listed: its group id cannot
// be reused meanwhile, so a signal to the group reaches no stranger.
struct ChildGroups {
  std::mutex mu;
  std::condition_variable changed;
  std::set<pid_t> running;
  std::atomic<bool> closed = false;  // endChildren was called: no child starts
};

// Never destroyed: a thread may end the children while the process exits.
ChildGroups& childGroups() {
  static auto* groups = new ChildGroups;
  return *groups;
}

void unregisterChild(pid_t pid) {
  ChildGroups& g = childGroups();
  std::lock_guard lock(g.mu);
  g.running.erase(pid);
  g.changed.notify_all();
}

// How often a child's pipes are left to check whether the children are
// being ended: then a leader that has ended is not waited for beyond its
// pipes, which something outside its group may hold open.
constexpr auto kClosedCheck = std::chrono::milliseconds(200);

std::mutex hookMutex;
std::function<void(bool)> handoverHook;

void runHandoverHook(bool giving) {
  std::function<void(bool)> hook;
  {
    std::lock_guard lock(hookMutex);
    hook = handoverHook;
  }
  if (hook) hook(giving);
}

// The terminal lent to one child: the front end is told, the terminal's
// modes are kept (a child killed while it asked for a password leaves echo
// off), and the foreground comes back to this process's group. Meanwhile
// this thread holds SIGTTOU off: from the background, logging to the
// terminal (with `stty tostop`) or taking the foreground back would
// otherwise stop the whole process.
class TerminalLoan {
 public:
  explicit TerminalLoan(std::optional<int> tty) : tty_(tty) {
    if (!tty_) return;
    saved_ = ::tcgetattr(*tty_, &modes_) == 0;
    sigset_t ttou;
    sigemptyset(&ttou);
    sigaddset(&ttou, SIGTTOU);
    ::pthread_sigmask(SIG_BLOCK, &ttou, &mask_);
    runHandoverHook(true);
  }
  ~TerminalLoan() { takeBack(); }
  TerminalLoan(const TerminalLoan&) = delete;
  TerminalLoan& operator=(const TerminalLoan&) = delete;

  std::optional<int> fd() const { return tty_; }

  void takeBack() {
    if (!tty_) return;
    (void)::tcsetpgrp(*tty_, ::getpgrp());
    if (saved_) (void)::tcsetattr(*tty_, TCSANOW, &modes_);
    ::pthread_sigmask(SIG_SETMASK, &mask_, nullptr);
    tty_.reset();
    runHandoverHook(false);
  }

 private:
  std::optional<int> tty_;
  bool saved_ = false;
  termios modes_{};
  sigset_t mask_{};  // this thread's signal mask before the loan
};

// posix_spawn's two records, destroyed once.
struct SpawnPlan {
  posix_spawn_file_actions_t actions{};
  posix_spawnattr_t attr{};
  int rc = 0;
  SpawnPlan() {
    rc = posix_spawn_file_actions_init(&actions);
    if (rc == 0 && (rc = posix_spawnattr_init(&attr)) != 0) posix_spawn_file_actions_destroy(&actions);
  }
  ~SpawnPlan() {
    if (rc == 0) {
      posix_spawn_file_actions_destroy(&actions);
      posix_spawnattr_destroy(&attr);
    }
  }
  SpawnPlan(const SpawnPlan&) = delete;
  SpawnPlan& operator=(const SpawnPlan&) = delete;
};

// The child starts with no signal blocked and SIGPIPE at its default action
// (this process ignores it), SIGINT too when `interrupt`, plus the
// attributes in `flags`.
Status defaultSignals(posix_spawnattr_t& attr, short flags, bool interrupt = false) {
  sigset_t none, pipe;
  sigemptyset(&none);
  sigemptyset(&pipe);
  sigaddset(&pipe, SIGPIPE);
  if (interrupt) sigaddset(&pipe, SIGINT);
  int rc = posix_spawnattr_setsigmask(&attr, &none);
  if (rc == 0) rc = posix_spawnattr_setsigdefault(&attr, &pipe);
  if (rc == 0)
    rc = posix_spawnattr_setflags(&attr, static_cast<short>(flags | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF));
  if (rc != 0) return fail(Error::fromSyscall("posix_spawn", rc));
  return {};
}

// The child leads a new process group (with the terminal's foreground when
// `tty` is given), its signals as `defaultSignals` leaves them.
Status planChild(SpawnPlan& plan, const detail::ChildRun& run, int in, int out, int err, std::optional<int> tty) {
  auto& a = plan.actions;
  // First, while `tty` (standard input, as a rule) is still the terminal.
  int rc = tty ? posix_spawn_file_actions_addtcsetpgrp_np(&a, *tty) : 0;
  if (rc == 0) {
    rc = in >= 0 ? posix_spawn_file_actions_adddup2(&a, in, 0)
                 : posix_spawn_file_actions_addopen(&a, 0, "/dev/null", O_RDONLY, 0);
  }
  if (rc == 0) rc = posix_spawn_file_actions_adddup2(&a, out, 1);
  if (rc == 0) rc = posix_spawn_file_actions_adddup2(&a, err, 2);
  if (rc == 0 && !run.cwd.empty()) rc = posix_spawn_file_actions_addchdir_np(&a, std::string(run.cwd).c_str());
  if (rc == 0) rc = posix_spawnattr_setpgroup(&plan.attr, 0);
  if (rc != 0) return fail(Error::fromSyscall("posix_spawn", rc));
  return defaultSignals(plan.attr, POSIX_SPAWN_SETPGROUP, run.defaultInterrupt);
}

// Starts the child and lists its group while `endChildren` cannot run, so
// that no child escapes it; refused once it has run.
Result<pid_t> spawnChild(const detail::ChildRun& run, int in, int out, int err, std::optional<int> tty) {
  ChildGroups& g = childGroups();
  std::lock_guard lock(g.mu);
  if (g.closed) return fail(Error("cannot start " + run.argv[0] + ": jev is shutting down"));
  SpawnPlan plan;
  if (plan.rc != 0) return fail(Error::fromSyscall("posix_spawn", plan.rc));
  if (auto st = planChild(plan, run, in, out, err, tty); !st) return fail(st.error());
  std::vector<char*> args = cstrings(run.argv);
  std::vector<std::string> envCopy = run.env ? *run.env : environWith({});
  std::vector<char*> envp = cstrings(envCopy);
  pid_t pid = 0;
  int rc = ::posix_spawn(&pid, run.argv[0].c_str(), &plan.actions, &plan.attr, args.data(), envp.data());
  if (rc != 0) return fail(Error::fromErrno("cannot start", run.argv[0], rc));
  g.running.insert(pid);
  return pid;
}

// Whether `pid` has ended, without collecting it: until it is collected its
// group id cannot be reused, so signals to the group reach no stranger.
bool hasEnded(pid_t pid) {
  for (;;) {
    siginfo_t info{};
    info.si_pid = 0;
    if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0) return info.si_pid == pid;
    if (errno != EINTR) return true;  // nothing to wait for: collecting it says why
  }
}

// Whether `pid` ended before `deadline`. Looked at often at first: a child
// whose streams just ended is usually ending too.
bool endsBy(pid_t pid, Clock::time_point deadline) {
  Clock::duration pause = std::chrono::milliseconds(1);
  for (;;) {
    if (hasEnded(pid)) return true;
    auto now = Clock::now();
    if (now >= deadline) return false;
    std::this_thread::sleep_for(std::min<Clock::duration>(deadline - now, pause));
    pause = std::min<Clock::duration>(pause * 2, std::chrono::milliseconds(10));
  }
}

// SIGTERM to the whole group (SIGCONT too: a stopped member acts on nothing
// else), a short grace for the child, then SIGKILL for whatever is left.
void endGroup(pid_t pid) {
  ::kill(-pid, SIGTERM);
  ::kill(-pid, SIGCONT);
  (void)endsBy(pid, Clock::now() + std::chrono::milliseconds(killGraceMs.load()));
  ::kill(-pid, SIGKILL);
  ::kill(pid, SIGKILL);  // in case it moved to a group of its own
}

int millisUntil(Clock::time_point deadline) {
  auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return static_cast<int>(std::clamp<decltype(left)>(left, 0, INT_MAX));
}

Status makeNonBlocking(std::initializer_list<int> fds) {
  for (int fd : fds) {
    if (fd < 0) continue;
    int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0) return fail(Error::fromSyscall("fcntl", errno));
  }
  return {};
}

// Feeds `input` to `in` and hands on what `out` and `err` deliver until all
// three are done; false when `deadline` came first. Each descriptor is
// closed as soon as its stream ends; ours never block, so a child busy on one
// stream cannot stall the others. A child that stops reading gives EPIPE,
// never SIGPIPE (ignoreSIGPIPE).
bool pump(UniqueFd& in, UniqueFd& out, UniqueFd& err, const detail::ChildRun& run, pid_t pid,
          Clock::time_point deadline) {
  size_t written = 0;
  char buf[65536];
  UniqueFd* streams[3] = {&in, &out, &err};
  while (in || out || err) {
    int wait = millisUntil(deadline);
    if (wait == 0) return false;
    if (childGroups().closed) {
      if (hasEnded(pid)) return true;
      wait = std::min(wait, int(kClosedCheck.count()));
    }
    pollfd fds[3];
    int which[3];
    nfds_t n = 0;
    for (int s = 0; s < 3; ++s) {
      if (*streams[s]) {
        which[n] = s;
        fds[n++] = {streams[s]->get(), static_cast<short>(s == 0 ? POLLOUT : POLLIN), 0};
      }
    }
    int ready = ::poll(fds, n, wait);
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) return true;  // not readable: the wait for the child's end keeps the time-out
    for (nfds_t k = 0; k < n; ++k) {
      if (fds[k].revents == 0) continue;
      UniqueFd& fd = *streams[which[k]];
      if (which[k] == 0) {
        ssize_t w = ::write(fd.get(), run.input.data() + written, run.input.size() - written);
        if (w > 0) written += static_cast<size_t>(w);
        if (w < 0 && errno != EINTR && errno != EAGAIN) written = run.input.size();  // the reader left
        if (written == run.input.size()) fd.reset();
        continue;
      }
      ssize_t r = ::read(fd.get(), buf, sizeof buf);
      if (r > 0) {
        if (run.onData) run.onData(which[k], std::string_view(buf, static_cast<size_t>(r)));
      } else if (r == 0 || (errno != EINTR && errno != EAGAIN)) {
        fd.reset();
      }
    }
  }
  return true;
}

}  // namespace

Result<ExitStatus> runAttached(const std::vector<std::string>& argv, const std::vector<std::string>& env) {
  if (argv.empty()) return fail(Error("no program to run"));
  SpawnPlan plan;
  if (plan.rc != 0) return fail(Error::fromSyscall("posix_spawn", plan.rc));
  if (auto st = defaultSignals(plan.attr, 0); !st) return fail(st.error());
  std::vector<char*> args = cstrings(argv);
  std::vector<char*> envp = cstrings(env);
  pid_t pid = 0;
  int rc = ::posix_spawn(&pid, argv[0].c_str(), nullptr, &plan.attr, args.data(), envp.data());
  if (rc != 0) return fail(Error::fromErrno("cannot start", argv[0], rc));
  return waitFor(pid);
}

namespace detail {

Result<ChildEnd> runChild(const ChildRun& run) {
  if (run.argv.empty()) return fail(Error("no program to run"));
  std::optional<Pipe> in, err;
  if (!run.input.empty()) {
    auto made = Pipe::make();
    if (!made) return fail(made.error());
    in = std::move(*made);
  }
  auto out = Pipe::make();
  if (!out) return fail(out.error());
  if (!run.combine) {
    auto made = Pipe::make();
    if (!made) return fail(made.error());
    err = std::move(*made);
  }
  TerminalLoan loan(run.foreground ? foregroundTerminal() : std::nullopt);
  int errWrite = err ? err->write.get() : out->write.get();
  auto pid = spawnChild(run, in ? in->read.get() : -1, out->write.get(), errWrite, loan.fd());
  if (!pid) return fail(pid.error());
  UniqueFd inWrite = in ? std::move(in->write) : UniqueFd(), outRead = std::move(out->read),
           errRead = err ? std::move(err->read) : UniqueFd();
  in.reset();
  out->write.reset();
  err.reset();
  auto nonBlocking = makeNonBlocking({inWrite.get(), outRead.get(), errRead.get()});
  auto deadline = Clock::now() + run.timeout;
  // A child whose streams cannot be made non-blocking is ended at once.
  bool inTime = nonBlocking && pump(inWrite, outRead, errRead, run, *pid, deadline) && endsBy(*pid, deadline);
  if (!inTime) endGroup(*pid);
  loan.takeBack();
  unregisterChild(*pid);
  auto status = waitFor(*pid);
  if (!nonBlocking) return fail(nonBlocking.error());
  if (!status) return fail(status.error());
  return ChildEnd{.status = *status, .timedOut = !inTime};
}

void reopenChildren() { childGroups().closed = false; }

}  // namespace detail

Result<std::unique_ptr<PipedChild>> PipedChild::start(const std::vector<std::string>& argv,
                                                      const std::optional<std::vector<std::string>>& env) {
  if (argv.empty()) return fail(Error("no program to run"));
  std::vector<std::string> args = argv;
  if (args[0].find('/') == std::string::npos) {
    auto found = lookPath(args[0]);
    if (!found) return fail(Error("cannot start " + args[0] + ": not found on PATH"));
    args[0] = *found;
  }
  auto in = Pipe::make();
  if (!in) return fail(in.error());
  auto out = Pipe::make();
  if (!out) return fail(out.error());
  auto err = Pipe::make();
  if (!err) return fail(err.error());
  detail::ChildRun run{.argv = args, .env = env, .cwd = {}, .input = {}, .defaultInterrupt = true};
  auto pid = spawnChild(run, in->read.get(), out->write.get(), err->write.get(), std::nullopt);
  if (!pid) return fail(pid.error());
  return std::unique_ptr<PipedChild>(
      new PipedChild(*pid, std::move(in->write), std::move(out->read), std::move(err->read)));
}

PipedChild::~PipedChild() {
  closeInput();
  std::lock_guard lock(mu_);
  if (status_) return;
  endGroup(pid_);
  (void)collect();
}

Result<ExitStatus> PipedChild::collect() {
  if (!status_) {
    unregisterChild(pid_);
    status_ = waitFor(pid_);
  }
  return *status_;
}

Result<ExitStatus> PipedChild::wait() {
  // Waited for without collecting: the group stays the child's, for
  // `signalGroup` and `endChildren`, until it is unlisted.
  for (;;) {
    siginfo_t info{};
    if (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOWAIT) == 0 || errno != EINTR) break;
  }
  std::lock_guard lock(mu_);
  return collect();
}

bool PipedChild::signalGroup(int sig) {
  std::lock_guard lock(mu_);
  if (status_) return false;
  ::kill(-pid_, sig);
  return true;
}

std::chrono::milliseconds setKillGrace(std::chrono::milliseconds grace) {
  return std::chrono::milliseconds(killGraceMs.exchange(grace.count()));
}

void endChildren(std::chrono::milliseconds grace) {
  ChildGroups& g = childGroups();
  std::unique_lock lock(g.mu);
  g.closed = true;
  for (pid_t pid : g.running) {
    ::kill(-pid, SIGTERM);
    ::kill(-pid, SIGCONT);
  }
  if (g.changed.wait_for(lock, grace, [&] { return g.running.empty(); })) return;
  for (pid_t pid : g.running) {
    ::kill(-pid, SIGKILL);
    ::kill(pid, SIGKILL);  // in case it moved to a group of its own
  }
}

Result<Output> runCaptured(const RunOptions& opts) {
  Output result;
  auto end = detail::runChild(
      {.argv = opts.argv,
       .env = opts.env,
       .cwd = opts.cwd,
       .input = opts.stdinData,
       .combine = opts.combineOutput,
       .foreground = opts.foreground,
       .timeout = opts.timeout.value,
       .onData = [&](int stream, std::string_view bytes) { (stream == 1 ? result.out : result.err).append(bytes); }});
  if (!end) return fail(end.error());
  result.status = end->status;
  result.timedOut = end->timedOut;
  return result;
}

std::optional<int> foregroundTerminal() {
  if (::isatty(STDIN_FILENO) != 1) return std::nullopt;
  pid_t foreground = ::tcgetpgrp(STDIN_FILENO);
  if (foreground < 0 || foreground != ::getpgrp()) return std::nullopt;
  return STDIN_FILENO;
}

void setTerminalHandoverHook(std::function<void(bool giving)> hook) {
  std::lock_guard lock(hookMutex);
  handoverHook = std::move(hook);
}

void ignoreSIGPIPE() {
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  ::sigaction(SIGPIPE, &ignore, nullptr);
}

static bool isExecutableFile(const std::string& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 0111) != 0;
}

std::optional<std::string> lookPath(std::string_view name) { return lookPathSkipping(name, ""); }

std::optional<std::string> lookPathSkipping(std::string_view name, std::string_view skip) {
  if (name.find('/') != std::string_view::npos) {
    std::string p(name);
    return isExecutableFile(p) ? std::optional(p) : std::nullopt;
  }
  std::string skipped = skip.empty() ? "" : path::Clean(skip);
  for (const std::string& dir : split(getenvOr("PATH"), ":")) {
    if (!path::IsAbs(dir) || (!skipped.empty() && path::Clean(dir) == skipped)) continue;
    std::string candidate = path::Join({dir, name});
    if (isExecutableFile(candidate)) return candidate;
  }
  return std::nullopt;
}

std::string executablePath() { return readLink("/proc/self/exe").value_or(""); }

}  // namespace jev::util::process
