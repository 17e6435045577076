/*
 * Implements the shared test helpers: scope guards that undo a change to the file system,
 * environment, working directory or log capture, and ways to run child processes. run goes through
 * util::process::runCaptured, which captures the streams and applies a timeout. spawnQuiet and
 * runOnTerminal start children directly, with argument and environment arrays built before the
 * child exists, and git and makeGitRepo are built on run. All three runners turn their override
 * map into a full environment through environFor. HttpServer starts a Python script, learns its
 * port from the first line the script prints, and stops it on destruction.
 */
#include "support.h"

#include <fcntl.h>
#include <pty.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "util/json.h"
#include "util/process.h"
#include "util/text.h"

namespace fs = std::filesystem;

extern char** environ;

namespace jev::test {

TempDir::TempDir() : TempDir(util::getenvOr("TMPDIR", "/tmp")) {}

TempDir::TempDir(const std::string& base) {
  std::string templ = base + "/jev-test-XXXXXX";
  // mkdtemp fills in the X's in place, so templ must be a writable buffer, and it creates the
  // directory with mode 0700.
  if (::mkdtemp(templ.data()) == nullptr) throw std::runtime_error("mkdtemp failed in " + base);
  path_ = templ;
}

TempDir::~TempDir() {
  std::error_code ec;
  // Make everything removable first: tests leave read-only directories behind.
  for (auto it = fs::recursive_directory_iterator(path_, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    // Symlinks are not followed, so permissions change only inside the tree. Errors go to ec,
    // because a destructor must not throw.
    if (it->is_directory(ec) && !it->is_symlink(ec))
      fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
  }
  // remove_all needs write and search permission on every directory, which the loop above
  // restored.
  fs::remove_all(path_, ec);
}

std::string TempDir::write(const std::string& rel, const std::string& content, int mode) const {
  std::string p = sub(rel);
  fs::create_directories(fs::path(p).parent_path());
  // The content is written before the permissions are set, so a read-only mode cannot block the
  // write.
  std::ofstream(p, std::ios::binary | std::ios::trunc) << content;
  // permissions replaces every bit with `mode`, and the umask does not apply: 0400 gives exactly
  // r--------.
  fs::permissions(p, static_cast<fs::perms>(mode));
  return p;
}

std::string TempDir::mkdir(const std::string& rel) const {
  std::string p = sub(rel);
  fs::create_directories(p);
  return p;
}

EnvGuard::EnvGuard(const std::string& name, const std::optional<std::string>& value) : name_(name) {
  // An unset variable leaves old_ empty, which the destructor tells apart from a variable set to
  // the empty string.
  if (const char* old = std::getenv(name.c_str())) old_ = old;
  if (value) {
    ::setenv(name.c_str(), value->c_str(), 1);
  } else {
    ::unsetenv(name.c_str());
  }
}

EnvGuard::~EnvGuard() {
  if (old_) {
    ::setenv(name_.c_str(), old_->c_str(), 1);
  } else {
    ::unsetenv(name_.c_str());
  }
}

CwdGuard::CwdGuard(const std::string& dir) : old_(std::filesystem::current_path()) {
  std::filesystem::current_path(dir);
}

CwdGuard::~CwdGuard() {
  std::error_code ec;
  std::filesystem::current_path(old_, ec);
}

void LinesLogger::Log(util::Severity, std::string_view line) {
  // One mutex guards lines_ for both Log and lines, and lines hands back a copy taken under the
  // lock.
  std::lock_guard guard(mu_);
  lines_.emplace_back(line);
}

std::vector<std::string> LinesLogger::lines() {
  std::lock_guard guard(mu_);
  return lines_;
}

HttpServer::HttpServer(const std::string& root, bool tls) : root_(root) {
  std::vector<std::string> argv = {"/usr/bin/env", "python3", JEV_TEST_SUPPORT_DIR "/http_server.py", root};
  if (tls) {
    // This makes a one-day key and self-signed certificate in root, whose subject and IP
    // alternative name are both 127.0.0.1.
    auto made = util::process::runCaptured(
        {.argv = {"/usr/bin/openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "1", "-subj",
                  "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1", "-keyout", root + "/key.pem", "-out",
                  root + "/cert.pem"},
         .combineOutput = true,
         .timeout = std::chrono::minutes(1)});
    if (!made || !made->status.success()) throw std::runtime_error("openssl req failed");
    argv.push_back(root + "/cert.pem");
    argv.push_back(root + "/key.pem");
  }
  int out[2];
  // O_CLOEXEC keeps the pipe out of other children; the dup2 below gives the server a copy on
  // stdout without that flag.
  if (::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  std::vector<char*> args;
  for (std::string& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  pid_t pid = 0;
  // posix_spawn takes a path and does not search PATH, hence /usr/bin/env to find python3.
  int rc = ::posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  if (rc != 0) {
    ::close(out[0]);
    throw std::runtime_error("cannot start the test server");
  }
  pid_ = pid;
  // The parent has closed its write end, so if the server exits early, the read below ends at end
  // of file instead of blocking.
  std::string line;
  char c;
  while (::read(out[0], &c, 1) == 1 && c != '\n') line += c;
  ::close(out[0]);
  if (!line.starts_with("PORT ")) throw std::runtime_error("the test server did not start: " + line);
  base_ = std::string(tls ? "https" : "http") + "://127.0.0.1:" + line.substr(5);
}

HttpServer::~HttpServer() {
  if (pid_ > 0) {
    ::kill(pid_, SIGTERM);
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }
}

std::string HttpServer::url(const std::string& path) const { return base_ + path; }

std::vector<std::string> HttpServer::requests() const {
  std::vector<std::string> out;
  // Each line of requests.log in root is one entry, and a missing file gives an empty list.
  std::istringstream in(readFileOrEmpty(root_ + "/requests.log"));
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

unsigned currentUmask() {
  std::string status = readFileOrEmpty("/proc/self/status");
  // /proc is read because umask() can only report the mask by replacing it.
  size_t at = status.find("\nUmask:\t");
  if (at == std::string::npos) return 022;
  // at points at the newline, so at + 8 skips "\nUmask:\t". The digits "0022" parse in base 8 as
  // 18, which is 022; when the field is missing, 022 is assumed.
  return static_cast<unsigned>(std::stoul(status.substr(at + 8, 4), nullptr, 8));
}

std::string readFileOrEmpty(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::string contentOf(std::FILE* f) {
  std::fflush(f);
  std::rewind(f);
  std::string text;
  char buf[4096];
  while (size_t n = std::fread(buf, 1, sizeof buf, f)) text.append(buf, n);
  return text;
}

std::string jevBinary() { return JEV_BINARY_PATH; }

std::vector<std::string> environFor(const std::map<std::string, std::optional<std::string>>& env) {
  std::vector<std::pair<std::string, std::string>> overrides;
  for (const auto& [k, v] : env) {
    // Only set values go to environWith; removals are applied afterwards to the full list.
    if (v) overrides.emplace_back(k, *v);
  }
  std::vector<std::string> full = util::process::environWith(overrides);
  // An entry is dropped when its name, the text before the first '=', maps to nullopt. With {"A":
  // "1", "B": nullopt}, A=1 is added or replaced and any B=... is removed.
  std::erase_if(full, [&](const std::string& entry) {
    std::string name = entry.substr(0, entry.find('='));
    auto it = env.find(name);
    return it != env.end() && !it->second;
  });
  return full;
}

RunResult run(const std::string& program, const std::vector<std::string>& args,
              const std::map<std::string, std::optional<std::string>>& env, const std::string& input,
              const std::string& cwd) {
  util::process::RunOptions opts{.timeout = std::chrono::minutes(10)};
  opts.argv.push_back(program);
  opts.argv.insert(opts.argv.end(), args.begin(), args.end());
  opts.env = environFor(env);
  opts.stdinData = input;
  opts.cwd = cwd;
  auto out = util::process::runCaptured(opts);
  // Failing to run at all throws; a nonzero exit comes back in code.
  if (!out) throw std::runtime_error(out.error().message());
  RunResult r;
  r.code = out->status.signaled ? -1 : out->status.code;
  r.out = std::move(out->out);
  r.err = std::move(out->err);
  return r;
}

namespace {

// A program's argument and environment lists as execve takes them, made
// before any fork.
class ExecArgs {
 public:
  ExecArgs(const std::string& program, const std::vector<std::string>& args,
           const std::map<std::string, std::optional<std::string>>& env)
      : argv_{program}, envv_(environFor(env)) {
    // argp_ and envp_ point into argv_ and envv_, which never change after this, so the pointers
    // stay valid for the object's life and the child only reads them.
    argv_.insert(argv_.end(), args.begin(), args.end());
    for (std::string& a : argv_) argp_.push_back(a.data());
    for (std::string& e : envv_) envp_.push_back(e.data());
    argp_.push_back(nullptr);
    envp_.push_back(nullptr);
  }
  char* const* argv() { return argp_.data(); }
  char* const* envp() { return envp_.data(); }

 private:
  std::vector<std::string> argv_, envv_;
  std::vector<char*> argp_, envp_;
};

}  // namespace

int spawnQuiet(const std::string& program, const std::vector<std::string>& args,
               const std::map<std::string, std::optional<std::string>>& env, const std::string& cwd) {
  ExecArgs exec(program, args, env);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The child's three standard streams go to /dev/null, so it neither reads the test's input nor
  // writes into its output.
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  // An empty cwd keeps the parent's working directory.
  if (!cwd.empty()) posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
  pid_t pid = -1;
  int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, exec.argv(), exec.envp());
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) throw std::runtime_error("posix_spawn " + program + " failed");
  return pid;
}

int waitExit(int pid) {
  int status = 0;
  // The wait is retried when a signal interrupts it.
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

RunResult runOnTerminal(const std::string& program, const std::vector<std::string>& args,
                        const std::map<std::string, std::optional<std::string>>& env, const std::string& cwd,
                        const std::string& input) {
  ExecArgs exec(program, args, env);
  int master = -1;
  pid_t pid = ::forkpty(&master, nullptr, nullptr, nullptr);
  if (pid < 0) throw std::runtime_error("forkpty failed");
  if (pid == 0) {
    // Separate exit codes, 126 for a failed chdir and 127 for a failed execve, tell the test which
    // step failed.
    if (!cwd.empty() && ::chdir(cwd.c_str()) != 0) ::_exit(126);
    ::execve(program.c_str(), exec.argv(), exec.envp());
    ::_exit(127);
  }
  RunResult r;
  // Typed ahead: the terminal keeps it until the program reads (and echoes it).
  if (!input.empty() && ::write(master, input.data(), input.size()) != static_cast<ssize_t>(input.size())) {
    throw std::runtime_error("write to the terminal failed");
  }
  char buf[4096];
  for (;;) {
    // The output is drained before waiting, so a full terminal buffer never blocks the child.
    ssize_t n = ::read(master, buf, sizeof buf);
    if (n > 0) {
      r.out.append(buf, size_t(n));
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      break;  // EIO once the child and its terminal are gone
    }
  }
  ::close(master);
  // The child is reaped only after the read loop has collected all its output.
  r.code = waitExit(pid);
  return r;
}

std::string git(const std::string& dir, const std::vector<std::string>& args) {
  // -C runs git in dir, and each -c fixes the identity, the default branch or commit signing.
  std::vector<std::string> full = {"-C", dir,
                                   "-c", "user.name=jev test",
                                   "-c", "user.email=test@jev.invalid",
                                   "-c", "init.defaultBranch=main",
                                   "-c", "commit.gpgsign=false"};
  full.insert(full.end(), args.begin(), args.end());
  // GIT_CONFIG_NOSYSTEM also skips the system-wide configuration file.
  RunResult r = run("/usr/bin/git", full, {{"GIT_CONFIG_NOSYSTEM", "1"}});
  if (r.code != 0) throw std::runtime_error("git failed: " + r.err + r.out);
  return r.out;
}

void makeGitRepo(const std::string& dir, const std::map<std::string, std::string>& files) {
  fs::create_directories(dir);
  git(dir, {"init", "-q"});
  for (const auto& [rel, content] : files) {
    fs::create_directories(fs::path(dir + "/" + rel).parent_path());
    // Files are written between init and add -A, so the single commit holds exactly these files.
    std::ofstream(dir + "/" + rel, std::ios::binary) << content;
  }
  git(dir, {"add", "-A"});
  git(dir, {"commit", "-q", "-m", "first"});
}

std::string jsonEscaped(const std::string& s) {
  std::string quoted;
  util::json::appendQuoted(quoted, s);
  // Drops the first and last characters, the quotes appendQuoted puts around the text. For input
  // a"b the result is a\"b.
  return quoted.substr(1, quoted.size() - 2);
}

std::time_t localNoon(int year, int month, int day) {
  std::tm parts{};
  parts.tm_year = year - 1900;
  parts.tm_mon = month - 1;
  parts.tm_mday = day;
  parts.tm_hour = 12;
  // -1 lets mktime decide whether daylight saving time is in force, and noon keeps the date the
  // same even when the offset moves by an hour.
  parts.tm_isdst = -1;
  return std::mktime(&parts);
}

}  // namespace jev::test
