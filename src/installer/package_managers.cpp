#include "installer/package_managers.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>

#include "installer/http_backend.h"
#include "util/fs.h"
#include "util/path.h"
#include "util/process.h"
#include "util/shell_quote.h"
#include "util/text.h"

namespace jev::installer {

namespace {

// The executable after an install, never the data root's own bin: jev's
// link there may point at the very wrapper about to be replaced.
Result<std::string> findInstalled(const std::string& name, const std::string& jevRoot) {
  auto found = util::process::lookPathSkipping(name, util::path::Join({jevRoot, "bin"}));
  if (!found) return fail(Error("no executable " + name + " on PATH"));
  return *found;
}

// A script with mode 0755 whatever the creation mask.
Status writeScript(const std::string& path, const std::string& text) {
  if (auto st = util::writeFileSynced(path, text, 0755); !st) return st;
  if (::chmod(path.c_str(), 0755) != 0) return fail(Error::fromErrno("chmod", path, errno));
  return {};
}

// How apt or Homebrew is run.
struct SystemRun {
  MethodType type;
  std::vector<std::string> command;  // the package is added at the end
  std::chrono::milliseconds timeout;
  bool foreground = false;                        // may ask for a password on the terminal
  std::function<Error(Error)> explain = nullptr;  // a clearer cause for a failed run
};

// apt and Homebrew: install system-wide, then wrap the executable.
Result<PreparedBundle> systemInstall(const Tool& tool, const ToolVersion& version, const InstallMethod& method,
                                     const std::string& jevRoot, SystemRun run, util::Logger& logger) {
  const MethodType& type = run.type;
  auto pkg = packageName(tool, method, type);
  if (!pkg) return fail(errorf("{}: {}", type, pkg.error()));
  auto exe = checkedBinaryName(tool, method, type);
  if (!exe) return fail(exe.error());
  util::logf(logger, "{}: installing package {}", type, *pkg);
  run.command.push_back(*pkg);
  if (auto st = runWithLogger(run.command, {}, run.timeout, logger, run.foreground); !st) {
    return fail(errorf("{}: install {}: {}", type, *pkg, run.explain ? run.explain(st.error()) : st.error()));
  }
  auto path = findInstalled(*exe, jevRoot);
  if (!path) {
    return fail(errorf("{}: binary {} not found in PATH after install: {}", type, util::goQuote(*exe), path.error()));
  }
  util::logf(logger, "{}: {} installed at {}", type, *pkg, *path);
  return stageWrapperBundle(tool, version, method, jevRoot, *path, type);
}

// Whether sudo wants a password it cannot get: `sudo -n true` fails.
bool sudoNeedsPassword() {
  auto sudo = util::process::lookPath("sudo");
  if (!sudo) return false;
  auto out = util::process::runCaptured({.argv = {*sudo, "-n", "true"}, .timeout = std::chrono::seconds(30)});
  return out && !out->status.success();
}

}  // namespace

Result<std::string> checkedBinaryName(const Tool& tool, const InstallMethod& method, const MethodType& type) {
  std::string name = binaryName(tool, method);
  if (auto st = util::path::checkElement("binary_name", name); !st) return fail(errorf("{}: {}", type, st.error()));
  return name;
}

Result<std::string> packageName(const Tool& tool, const InstallMethod& method, const MethodType& type) {
  std::string pkg = method.Package.empty() ? tool.ID : method.Package;
  bool bad = pkg.empty() || pkg.starts_with("-");
  if (type == "apt") {
    bad = bad || pkg.find('/') != std::string::npos ||
          std::any_of(pkg.begin(), pkg.end(), [](char c) { return std::isspace(static_cast<unsigned char>(c)); });
  }
  if (bad) return fail(errorf("refusing package name {}", util::goQuote(pkg)));
  return pkg;
}

std::string versionDir(const std::string& jevRoot, const Tool& tool, const ToolVersion& version) {
  return util::path::Join({jevRoot, "tools", tool.ID, version.Version});
}

std::string execWrapper(const std::string& binPath) { return "#!/bin/sh\nexec " + util::shWord(binPath) + " \"$@\"\n"; }

std::string pipWrapper(const std::string& versionDir, const std::string& toolID) {
  return "#!/bin/sh\nexport PYTHONPATH=\"$(find " + util::shQuote(util::path::Join({versionDir, "lib"})) +
         " -type d -name site-packages 2>/dev/null | head -1):$PYTHONPATH\"\nexec python3 -m " + util::shWord(toolID) +
         " \"$@\"\n";
}

Status runWithLogger(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                     std::chrono::milliseconds timeout, util::Logger& logger, bool foreground) {
  std::vector<std::string> command = argv;
  if (!command.empty() && command[0].find('/') == std::string::npos) {
    auto found = util::process::lookPath(command[0]);
    if (!found)
      return fail(errorf("runWithLogger: start {}: {}", util::goQuote(command[0]),
                         Error("cannot start " + command[0] + ": not found on PATH")));
    command[0] = *found;
  }
  util::process::StreamedRun run{.argv = command,
                                 .env = env.empty() ? std::nullopt : std::optional(env),
                                 .timeout = timeout,
                                 .onLine = [&](std::string_view line) { logger.Printf(line); },
                                 .foreground = foreground};
  auto result = util::process::runStreamed(run);
  if (!result) return fail(errorf("runWithLogger: start {}: {}", util::goQuote(command[0]), result.error()));
  if (result->cutStreams > 0) {
    util::logf(logger, "{}: an output line over 1 MiB was cut; the rest of that stream was not logged",
               util::path::Base(command[0]));
  }
  if (result->timedOut) return fail(errorf("timed out after {}", util::formatDuration(timeout)));
  if (!result->status.success()) return fail(Error(util::process::describe(result->status)));
  return {};
}

Result<PreparedBundle> packageBundleFromDir(const Tool& tool, const ToolVersion& version, const InstallMethod& method,
                                            const std::string& dir, const MethodType& methodType) {
  auto packed = buildTarGz(dir, tool.ID, version.Version);
  (void)util::removeAll(dir);
  if (!packed) return fail(errorf("{}: build archive: {}", methodType, packed.error()));
  return PreparedBundle{.Bundle = {.ToolID = tool.ID,
                                   .ToolName = tool.Name,
                                   .Version = version.Version,
                                   .ArchivePath = packed->path,
                                   .Binaries = {binaryName(tool, method)},
                                   .Verified = true,
                                   .Method = methodType,
                                   .DataDirs = method.DataDirs},
                        .Cleanup = packed->cleanup};
}

Result<PreparedBundle> stageWrapperBundle(const Tool& tool, const ToolVersion& version, const InstallMethod& method,
                                          const std::string& jevRoot, const std::string& binPath,
                                          const MethodType& methodType) {
  auto exe = checkedBinaryName(tool, method, methodType);
  if (!exe) return fail(exe.error());
  std::string dir = versionDir(jevRoot, tool, version);
  if (auto st = util::mkdirAll(util::path::Join({dir, "bin"}), 0755); !st) {
    return fail(errorf("{}: create stage dir: {}", methodType, st.error()));
  }
  if (auto st = writeScript(util::path::Join({dir, "bin", *exe}), execWrapper(binPath)); !st) {
    (void)util::removeAll(dir);
    return fail(errorf("{}: write wrapper: {}", methodType, st.error()));
  }
  return packageBundleFromDir(tool, version, method, dir, methodType);
}

bool AptBackend::Available() { return util::process::lookPath("apt-get").has_value(); }

Result<PreparedBundle> AptBackend::PrepareBundle(const Tool& tool, const ToolVersion& version,
                                                 const InstallMethod& method, const std::string& jevRoot) {
  SystemRun run{.type = "apt", .command = {"apt-get", "install", "-y"}, .timeout = timeout_};
  if (asRoot_.value_or(::geteuid() == 0)) {
    // Already root (a container, CI): sudo is often not there, and not needed.
    util::logf(*logger_, "apt: running as root: apt-get without sudo");
  } else if (util::process::foregroundTerminal()) {
    run.command.insert(run.command.begin(), "sudo");
    run.foreground = true;
  } else {
    // Nobody could answer a password prompt: sudo fails at once instead.
    run.command.insert(run.command.begin(), {"sudo", "-n"});
    run.explain = [](Error err) {
      if (!sudoNeedsPassword()) return err;
      return errorf("sudo needs a password and there is no terminal to ask for it (run jev from a terminal): {}", err);
    };
  }
  return systemInstall(tool, version, method, jevRoot, std::move(run), *logger_);
}

bool BrewBackend::Available() { return util::process::lookPath("brew").has_value(); }

Result<PreparedBundle> BrewBackend::PrepareBundle(const Tool& tool, const ToolVersion& version,
                                                  const InstallMethod& method, const std::string& jevRoot) {
  // Homebrew may run sudo itself: it gets the terminal when there is one.
  return systemInstall(tool, version, method, jevRoot,
                       {.type = "brew", .command = {"brew", "install"}, .timeout = timeout_, .foreground = true},
                       *logger_);
}

std::string PipBackend::pipCmd() const { return util::process::lookPath("pip3") ? "pip3" : "pip"; }

bool PipBackend::Available() {
  return util::process::lookPath("pip3").has_value() || util::process::lookPath("pip").has_value();
}

Result<PreparedBundle> PipBackend::PrepareBundle(const Tool& tool, const ToolVersion& version,
                                                 const InstallMethod& method, const std::string& jevRoot) {
  auto pkg = packageName(tool, method, "pip");
  if (!pkg) return fail(errorf("pip: {}", pkg.error()));
  auto exe = checkedBinaryName(tool, method, "pip");
  if (!exe) return fail(exe.error());
  std::string dir = versionDir(jevRoot, tool, version);
  if (auto st = util::mkdirAll(util::path::Join({dir, "lib"}), 0755); !st) {
    return fail(errorf("pip: create install dir: {}", st.error()));
  }
  if (auto st = util::mkdirAll(util::path::Join({dir, "bin"}), 0755); !st) {
    return fail(errorf("pip: create bin dir: {}", st.error()));
  }
  util::logf(*logger_, "pip: installing {} into {}", *pkg, dir);
  std::vector<std::string> env = util::process::environWith({{"PYTHONUSERBASE", dir}});
  if (auto st = runWithLogger({pipCmd(), "install", "--prefix", dir, *pkg}, env, timeout_, *logger_); !st) {
    (void)util::removeAll(dir);
    return fail(errorf("pip: install {}: {}", *pkg, st.error()));
  }
  std::string script = util::path::Join({dir, "bin", *exe});
  if (!util::fileExists(script)) {
    util::logf(*logger_, "pip: binary {} not in bin/, creating wrapper script", *exe);
    if (auto st = writeScript(script, pipWrapper(dir, tool.ID)); !st) {
      (void)util::removeAll(dir);
      return fail(errorf("pip: write wrapper: {}", st.error()));
    }
  }
  return packageBundleFromDir(tool, version, method, dir, "pip");
}

bool CargoBackend::Available() { return util::process::lookPath("cargo").has_value(); }

Result<PreparedBundle> CargoBackend::PrepareBundle(const Tool& tool, const ToolVersion& version,
                                                   const InstallMethod& method, const std::string& jevRoot) {
  auto pkg = packageName(tool, method, "cargo");
  if (!pkg) return fail(errorf("cargo: {}", pkg.error()));
  auto binName = checkedBinaryName(tool, method, "cargo");
  if (!binName) return fail(binName.error());
  std::string dir = versionDir(jevRoot, tool, version);
  if (auto st = util::mkdirAll(dir, 0755); !st) return fail(errorf("cargo: create install dir: {}", st.error()));
  util::logf(*logger_, "cargo: installing {} into {} (this may take a while \xE2\x80\x94 compiling from source)", *pkg,
             dir);
  if (auto st = runWithLogger({"cargo", "install", "--root", dir, *pkg}, {}, timeout_, *logger_); !st) {
    (void)util::removeAll(dir);
    return fail(errorf("cargo: install {}: {}", *pkg, st.error()));
  }
  std::string exe = util::path::Join({dir, "bin", *binName});
  if (!util::fileExists(exe)) {
    (void)util::removeAll(dir);
    return fail(
        errorf("cargo: expected binary {} not found after install: {}", exe, Error::fromErrno("stat", exe, ENOENT)));
  }
  util::logf(*logger_, "cargo: {} compiled and installed", *pkg);
  return packageBundleFromDir(tool, version, method, dir, "cargo");
}

}  // namespace jev::installer
