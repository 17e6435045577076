// Children whose output is logged line by line while they run, with a
// time-out that ends their whole process group.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <thread>

#include "util/fs.h"
#include "util/process.h"

extern char** environ;

namespace jev::util::process {

namespace {

using Clock = std::chrono::steady_clock;

// How long the group has between SIGTERM and SIGKILL.
constexpr auto kKillGrace = std::chrono::seconds(2);

// Reads one stream to its end (or until `stop`), handing on whole lines.
// Returns whether a line over `maxLine` cut the stream's lines short.
bool readLines(int fd, const StreamedRun& run, const std::atomic<bool>& stop) {
  std::string pending;
  bool cut = false;
  char buf[65536];
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    int ready = ::poll(&p, 1, 50);
    if (stop.load()) break;
    if (ready < 0 && errno != EINTR) break;
    if (ready <= 0) continue;
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) break;
    if (cut) continue;  // drained and dropped
    pending.append(buf, size_t(n));
    size_t start = 0;
    for (size_t nl; (nl = pending.find('\n', start)) != std::string::npos; start = nl + 1) {
      std::string_view line(pending.data() + start, nl - start);
      if (line.size() > run.maxLine) {
        cut = true;
        break;
      }
      if (line.ends_with('\r')) line.remove_suffix(1);
      if (run.onLine) run.onLine(line);
    }
    pending.erase(0, start);
    if (pending.size() > run.maxLine) cut = true;
    if (cut) pending.clear();
  }
  if (!cut && !pending.empty() && run.onLine) {
    std::string_view line = pending;
    if (line.ends_with('\r')) line.remove_suffix(1);
    run.onLine(line);
  }
  return cut;
}

// Waits for `pid` until `until`; whether it ended (its status in `raw`).
bool waitUntil(pid_t pid, int& raw, Clock::time_point until) {
  for (;;) {
    pid_t got = ::waitpid(pid, &raw, WNOHANG);
    if (got == pid) return true;
    if (got < 0 && errno != EINTR) return true;  // nothing left to wait for
    if (Clock::now() >= until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

}  // namespace

Result<StreamedResult> runStreamed(const StreamedRun& run) {
  if (run.argv.empty()) return fail(Error("exec: no command"));
  int outFds[2], errFds[2];
  if (::pipe2(outFds, O_CLOEXEC) != 0) return fail(Error::fromSyscall("pipe", errno));
  UniqueFd outRead(outFds[0]), outWrite(outFds[1]);
  if (::pipe2(errFds, O_CLOEXEC) != 0) return fail(Error::fromSyscall("pipe", errno));
  UniqueFd errRead(errFds[0]), errWrite(errFds[1]);

  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  if (int rc = posix_spawn_file_actions_init(&actions); rc != 0) return fail(Error::fromSyscall("posix_spawn", rc));
  if (int rc = posix_spawnattr_init(&attr); rc != 0) {
    posix_spawn_file_actions_destroy(&actions);
    return fail(Error::fromSyscall("posix_spawn", rc));
  }
  int rc = posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  if (rc == 0) rc = posix_spawn_file_actions_adddup2(&actions, outWrite.get(), 1);
  if (rc == 0) rc = posix_spawn_file_actions_adddup2(&actions, errWrite.get(), 2);
  if (rc == 0) rc = posix_spawnattr_setpgroup(&attr, 0);
  if (rc == 0) rc = posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
  pid_t pid = 0;
  if (rc == 0) {
    std::vector<std::string> env = run.env ? *run.env : environWith({});
    std::vector<char*> args, envp;
    for (const std::string& a : run.argv) args.push_back(const_cast<char*>(a.c_str()));
    for (const std::string& e : env) envp.push_back(const_cast<char*>(e.c_str()));
    args.push_back(nullptr);
    envp.push_back(nullptr);
    rc = ::posix_spawn(&pid, run.argv[0].c_str(), &actions, &attr, args.data(), envp.data());
    if (rc != 0) rc = -rc;  // a start failure, told apart below
  }
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (rc < 0) return fail(Error::fromErrno("fork/exec", run.argv[0], -rc));
  if (rc > 0) return fail(Error::fromSyscall("posix_spawn", rc));
  outWrite.reset();
  errWrite.reset();

  std::atomic<bool> stop = false;
  std::atomic<int> open = 2, cut = 0;
  auto reader = [&](int fd) {
    if (readLines(fd, run, stop)) ++cut;
    --open;
  };
  std::thread outThread(reader, outRead.get()), errThread(reader, errRead.get());

  StreamedResult result;
  auto deadline = run.timeout.count() > 0 ? Clock::now() + run.timeout : Clock::time_point::max();
  int raw = 0;
  bool ended = false;
  while (Clock::now() < deadline && !(ended && open.load() == 0)) {
    if (!ended) ended = waitUntil(pid, raw, std::min(deadline, Clock::now() + std::chrono::milliseconds(20)));
    if (ended && open.load() > 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  if (!ended || open.load() > 0) {
    // Out of time: the child, or something of its group still holding the
    // pipes, is ended, and the readers stop waiting for them.
    result.timedOut = true;
    ::kill(-pid, SIGTERM);
    if (!ended) ended = waitUntil(pid, raw, Clock::now() + kKillGrace);
    ::kill(-pid, SIGKILL);
    if (!ended) {
      while (::waitpid(pid, &raw, 0) < 0 && errno == EINTR) {
      }
    }
    stop = true;
  }
  outThread.join();
  errThread.join();
  result.status = exitStatusOf(raw);
  result.cutStreams = cut.load();
  return result;
}

}  // namespace jev::util::process
