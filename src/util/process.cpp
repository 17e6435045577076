#include "util/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "util/fs.h"
#include "util/path.h"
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

Result<ExitStatus> runAttached(const std::vector<std::string>& argv, const std::vector<std::string>& env) {
  if (argv.empty()) return fail(Error("exec: no command"));
  std::vector<char*> args = cstrings(argv);
  std::vector<char*> envp = cstrings(env);
  pid_t pid = 0;
  int rc = ::posix_spawn(&pid, argv[0].c_str(), nullptr, nullptr, args.data(), envp.data());
  if (rc != 0) return fail(Error::fromErrno("fork/exec", argv[0], rc));
  return waitFor(pid);
}

namespace {

// Both ends of a pipe, each closed once.
struct Pipe {
  UniqueFd read, write;
  static Result<Pipe> make() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return fail(Error::fromSyscall("pipe", errno));
    return Pipe{UniqueFd(fds[0]), UniqueFd(fds[1])};
  }
};

// Feeds `input` to `in` and drains `out` and `err` until all are done; each
// descriptor is closed as soon as its stream ends.
void pump(UniqueFd in, UniqueFd out, UniqueFd err, const std::string& input, std::string& outData,
          std::string& errData) {
  size_t written = 0;
  if (input.empty()) in.reset();
  char buf[65536];
  while (in || out || err) {
    pollfd fds[3];
    nfds_t n = 0;
    if (in) fds[n++] = {in.get(), POLLOUT, 0};
    if (out) fds[n++] = {out.get(), POLLIN, 0};
    if (err) fds[n++] = {err.get(), POLLIN, 0};
    if (::poll(fds, n, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    for (nfds_t k = 0; k < n; ++k) {
      if (fds[k].revents == 0) continue;
      int fd = fds[k].fd;
      if (fd == in.get()) {
        ssize_t w = ::write(fd, input.data() + written, input.size() - written);
        if (w > 0) written += static_cast<size_t>(w);
        if (w < 0 && errno != EINTR && errno != EAGAIN) written = input.size();  // the reader left
        if (written == input.size()) in.reset();
        continue;
      }
      ssize_t r = ::read(fd, buf, sizeof buf);
      UniqueFd& stream = fd == out.get() ? out : err;
      if (r > 0) {
        (&stream == &out ? outData : errData).append(buf, static_cast<size_t>(r));
      } else if (r == 0 || (errno != EINTR && errno != EAGAIN)) {
        stream.reset();
      }
    }
  }
}

}  // namespace

std::string describe(const ExitStatus& status) {
  if (!status.signaled) return "exit status " + std::to_string(status.code);
  std::string name = ::strsignal(status.signal);
  if (!name.empty()) name[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(name[0])));
  return "signal: " + name;
}

Result<Output> runCaptured(const RunOptions& opts) {
  if (opts.argv.empty()) return fail(Error("exec: no command"));
  auto in = Pipe::make();
  if (!in) return fail(in.error());
  auto out = Pipe::make();
  if (!out) return fail(out.error());
  auto err = Pipe::make();
  if (!err) return fail(err.error());
  posix_spawn_file_actions_t actions;
  if (int rc = posix_spawn_file_actions_init(&actions); rc != 0) return fail(Error::fromSyscall("posix_spawn", rc));
  int rc = posix_spawn_file_actions_adddup2(&actions, in->read.get(), 0);
  if (rc == 0) rc = posix_spawn_file_actions_adddup2(&actions, out->write.get(), 1);
  if (rc == 0) {
    rc = posix_spawn_file_actions_adddup2(&actions, (opts.combineOutput ? out : err)->write.get(), 2);
  }
  if (rc == 0 && !opts.cwd.empty()) rc = posix_spawn_file_actions_addchdir_np(&actions, opts.cwd.c_str());
  if (rc != 0) {
    posix_spawn_file_actions_destroy(&actions);
    return fail(Error::fromSyscall("posix_spawn", rc));
  }
  std::vector<char*> args = cstrings(opts.argv);
  std::vector<std::string> envCopy = opts.env ? *opts.env : environWith({});
  std::vector<char*> envp = cstrings(envCopy);
  pid_t pid = 0;
  rc = ::posix_spawn(&pid, opts.argv[0].c_str(), &actions, nullptr, args.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return fail(Error::fromErrno("fork/exec", opts.argv[0], rc));
  in->read.reset();
  out->write.reset();
  err->write.reset();
  // Our ends never block, so a child busy on one stream cannot stall the
  // others. A child that stops reading gives EPIPE, never SIGPIPE: the
  // program ignores that signal once at start-up (ignoreSIGPIPE).
  for (int fd : {in->write.get(), out->read.get(), err->read.get()}) {
    int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0) {
      Error cause = Error::fromSyscall("fcntl", errno);
      ::kill(pid, SIGKILL);
      (void)waitFor(pid);
      return fail(cause);
    }
  }
  Output result;
  pump(std::move(in->write), std::move(out->read), std::move(err->read), opts.stdinData, result.out, result.err);
  auto status = waitFor(pid);
  if (!status) return fail(status.error());
  result.status = *status;
  return result;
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
