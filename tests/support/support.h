// Helpers shared by the tests: private temporary places, environment
// guards, and a runner for the built `jev` binary.
#pragma once

#include <chrono>
#include <cstdio>
#include <ctime>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "util/log.h"
#include "util/process.h"

namespace jev::test {

// A fresh directory, removed with everything in it at the end of its scope.
class TempDir {
 public:
  // Below $TMPDIR.
  TempDir();
  // Below `base`.
  explicit TempDir(const std::string& base);
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  // `rel` below the directory.
  std::string sub(const std::string& rel) const { return path_ + "/" + rel; }
  // Writes `content` to `rel` (parents created) and returns its path.
  std::string write(const std::string& rel, const std::string& content, int mode = 0644) const;
  std::string mkdir(const std::string& rel) const;

 private:
  std::string path_;
};

// Sets (or, with nullopt, unsets) an environment variable for its scope.
class EnvGuard {
 public:
  EnvGuard(const std::string& name, const std::optional<std::string>& value);
  ~EnvGuard();
  EnvGuard(const EnvGuard&) = delete;
  EnvGuard& operator=(const EnvGuard&) = delete;

 private:
  std::string name_;
  std::optional<std::string> old_;
};

// A timed-out child's group gets SIGKILL `grace` after SIGTERM, for the
// guard's scope.
class KillGraceGuard {
 public:
  explicit KillGraceGuard(std::chrono::milliseconds grace) : old_(util::process::setKillGrace(grace)) {}
  ~KillGraceGuard() { util::process::setKillGrace(old_); }
  KillGraceGuard(const KillGraceGuard&) = delete;
  KillGraceGuard& operator=(const KillGraceGuard&) = delete;

 private:
  std::chrono::milliseconds old_;
};

// Changes the working directory for its scope.
class CwdGuard {
 public:
  explicit CwdGuard(const std::string& dir);
  ~CwdGuard();
  CwdGuard(const CwdGuard&) = delete;
  CwdGuard& operator=(const CwdGuard&) = delete;

 private:
  std::string old_;
};

// Collects log lines (safe from several threads).
class LinesLogger : public util::Logger {
 public:
  void Log(util::Severity severity, std::string_view line) override;
  std::vector<std::string> lines();

 private:
  std::mutex mu_;
  std::vector<std::string> lines_;
};

std::string readFileOrEmpty(const std::string& path);

// The process's file-creation mask, read without changing it.
unsigned currentUmask();

// Everything written to `f` so far (it is flushed and read from the start).
std::string contentOf(std::FILE* f);

struct RunResult {
  int code = -1;  // exit status, or -1 when killed by a signal
  std::string out;
  std::string err;
};

// Path of the `jev` binary under test.
std::string jevBinary();

// Runs `program` with `args` and the current environment changed by `env`
// (a value of nullopt removes the variable).
RunResult run(const std::string& program, const std::vector<std::string>& args,
              const std::map<std::string, std::optional<std::string>>& env = {}, const std::string& input = "",
              const std::string& cwd = "");

// The environment of this process changed by `env`, as "NAME=value" texts.
std::vector<std::string> environFor(const std::map<std::string, std::optional<std::string>>& env);

// Starts `program` with its standard streams on /dev/null and returns its
// process id without waiting.
int spawnQuiet(const std::string& program, const std::vector<std::string>& args,
               const std::map<std::string, std::optional<std::string>>& env = {}, const std::string& cwd = "");

// Waits for process `pid`: its exit status, or -1 when a signal ended it.
int waitExit(int pid);

// Runs `program` on a new pseudo-terminal (its standard streams all on it)
// and returns everything it wrote there, as `out`; `input` is typed ahead.
RunResult runOnTerminal(const std::string& program, const std::vector<std::string>& args,
                        const std::map<std::string, std::optional<std::string>>& env = {}, const std::string& cwd = "",
                        const std::string& input = "");

// Runs git with `args` in `dir` (identity and configuration fixed, so the
// user's own never matter) and returns its output; throws on failure.
std::string git(const std::string& dir, const std::vector<std::string>& args);

// Makes `dir` a git repository whose first commit holds `files` (path ->
// content).
void makeGitRepo(const std::string& dir, const std::map<std::string, std::string>& files);

// The loopback HTTP(S) server of http_server.py, serving `root` (its files
// under /files/), stopped when destroyed. With `tls`, a self-signed
// certificate for 127.0.0.1 is made in `root` first (cert.pem).
class HttpServer {
 public:
  explicit HttpServer(const std::string& root, bool tls = false);
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  // "http(s)://127.0.0.1:<port>" followed by `path`.
  std::string url(const std::string& path) const;
  // The paths requested so far, in order.
  std::vector<std::string> requests() const;

 private:
  std::string root_;
  std::string base_;
  int pid_ = -1;
};

// `s` as it stands inside a JSON string (escaped, without the quotes).
std::string jsonEscaped(const std::string& s);

// Noon of the given local date, for util::FixedNow: the day the code sees
// is then the day the test expects.
std::time_t localNoon(int year, int month, int day);

}  // namespace jev::test
