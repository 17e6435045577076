/*
 * Installs tools through apt-get, brew, pip and cargo run as children, then packs the result into
 * a bundle of the tool's version directory. For apt and brew, PrepareBundle checks the package and
 * binary names, installs unless installBatch already did, finds the executable on PATH or in an
 * sbin folder, and stages a wrapper that execs it. For pip and cargo, the package is installed
 * into the version directory itself, and packageBundleFromDir archives that directory and deletes
 * it. The backends' batched_ sets link installBatch to later PrepareBundle calls. A pip bundle's
 * Cleanup holds the tool directory's lock until the caller runs or drops it.
 */
#include "installer/package_managers.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>

#include <fmt/ranges.h>

#include "installer/http_backend.h"
#include "util/data_root.h"
#include "util/fs.h"
#include "util/path.h"
#include "util/process.h"
#include "util/shell_quote.h"
#include "util/text.h"

namespace jev::installer {

Result<std::string> findInstalled(const std::string& name, const std::string& jevRoot) {
  // The data root's own bin is skipped, so a jev link to an old wrapper is never taken for the
  // system executable.
  auto found = util::process::lookPathSkipping(name, util::DataRoot(jevRoot).bin());
  if (found) return *found;
  // The sbin folders are tried in this order, and the first that holds a regular file executable
  // by this process wins: with john in both /usr/sbin and /sbin, "/usr/sbin/john" is returned.
  for (const char* dir : {"/usr/local/sbin", "/usr/sbin", "/sbin"}) {
    std::string path = util::path::Join({dir, name});
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0) return path;
  }
  return fail(Error("no executable " + name + " on PATH"));
}

namespace {

// A script with mode 0755 whatever the creation mask.
Status writeScript(const std::string& path, const std::string& text) {
  // The 0755 given at creation is still reduced by the creation mask (a umask of 077 leaves 0700),
  // so chmod sets the mode again.
  if (auto st = util::writeFileSynced(path, text, 0755); !st) return st;
  if (::chmod(path.c_str(), 0755) != 0) return fail(Error::fromErrno("chmod", path, errno));
  return {};
}

// How apt or Homebrew is run.
struct SystemRun {
  // Also the prefix of every log line and error for this run.
  MethodType type;
  std::vector<std::string> command;  // the package is added at the end
  std::chrono::milliseconds timeout;
  // Passed through to runWithLogger, where it hands the terminal to the child when there is one.
  bool foreground = false;                        // may ask for a password on the terminal
  std::function<Error(Error)> explain = nullptr;  // a clearer cause for a failed run
  // The query for the installed version (the package is added at the end)
  // and how its output gives the version.
  std::vector<std::string> versionQuery{};
  // Called without a null check in querySystemVersion, so every SystemRun that reaches
  // systemInstall needs one; aptRun and brewRun both set it.
  std::function<std::string(std::string_view)> parseVersion = nullptr;
};

// What the package manager reports installed, or "" when it cannot say: the
// install succeeded all the same.
std::string querySystemVersion(const SystemRun& run, const std::string& pkg, util::Logger& logger) {
  // A copy, so the package is appended without touching run: for apt this runs `dpkg-query -W
  // -f=${Version}\n <pkg>`.
  std::vector<std::string> argv = run.versionQuery;
  argv.push_back(pkg);
  auto program = util::process::lookPath(argv[0]);
  if (!program) {
    util::logf(logger, "{}: no {} on PATH: installed version unknown", run.type, argv[0]);
    return "";
  }
  argv[0] = *program;
  // This has its own 30-second limit, separate from the install's timeout.
  auto out = util::process::runCaptured({.argv = argv, .timeout = std::chrono::seconds(30)});
  // Every failure here gives "" and a log line, never an error, so a working install is not undone
  // by a failed version query.
  if (!out || out->timedOut || !out->status.success()) {
    util::logf(logger, "{}: {} failed: installed version unknown", run.type, util::path::Base(argv[0]));
    return "";
  }
  std::string version = run.parseVersion(out->out);
  util::logf(logger, "{}: {} reports version {}", run.type, pkg, version.empty() ? "(none)" : version);
  return version;
}

// apt and Homebrew: install system-wide (unless a batch run did), then wrap
// the executable.
Result<PreparedBundle> systemInstall(const Tool& tool, const ToolVersion& version, const InstallMethod& method,
                                     const std::string& jevRoot, SystemRun run, std::set<std::string>& batched,
                                     util::Logger& logger) {
  // run is taken by value, so pushing the package onto run.command below does not touch the
  // caller's SystemRun.
  const MethodType& type = run.type;
  auto pkg = packageName(tool, method, type);
  if (!pkg) return fail(errorf("{}: {}", type, pkg.error()));
  auto exe = checkedBinaryName(tool, method, type);
  if (!exe) return fail(exe.error());
  // A package from a batch run is used once: erase removes it, so a later call for the same
  // package runs the package manager again.
  if (batched.erase(*pkg) > 0) {
    util::logf(logger, "{}: package {} was installed by the run for several packages", type, *pkg);
  } else {
    util::logf(logger, "{}: installing package {}", type, *pkg);
    run.command.push_back(*pkg);
    if (auto st = runWithLogger(run.command, {}, run.timeout, logger, run.foreground); !st) {
      // Only the apt run without a terminal sets explain; otherwise the run's own error is kept.
      return fail(errorf("{}: install {}: {}", type, *pkg, run.explain ? run.explain(st.error()) : st.error()));
    }
  }
  // This runs in both branches, so a batched package still has to show its executable.
  auto path = findInstalled(*exe, jevRoot);
  if (!path) {
    return fail(errorf("{}: binary {} not found in PATH after install: {}", type, util::goQuote(*exe), path.error()));
  }
  util::logf(logger, "{}: {} installed at {}", type, *pkg, *path);
  auto staged = stageWrapperBundle(tool, version, method, jevRoot, *path, type);
  // The version is queried only when staging worked; an empty answer leaves SystemVersion "" and
  // does not fail the bundle.
  if (staged) staged->Bundle.SystemVersion = querySystemVersion(run, *pkg, logger);
  return staged;
}

// Whether sudo wants a password it cannot get: `sudo -n true` fails.
bool sudoNeedsPassword() {
  auto sudo = util::process::lookPath("sudo");
  // With no sudo, or when `sudo -n true` cannot be run at all, the answer is false. Only a run
  // that starts and does not succeed gives true.
  if (!sudo) return false;
  auto out = util::process::runCaptured({.argv = {*sudo, "-n", "true"}, .timeout = std::chrono::seconds(30)});
  return out && !out->status.success();
}

// One run for all of `packages`; on success each is noted in `batched`.
Status batchInstall(SystemRun run, const std::vector<std::string>& packages, std::set<std::string>& batched,
                    util::Logger& logger) {
  util::logf(logger, "{}: installing {} packages in one run: {}", run.type, packages.size(), fmt::join(packages, " "));
  // The packages go after the fixed arguments: `sudo -n apt-get install -y jq nmap`.
  run.command.insert(run.command.end(), packages.begin(), packages.end());
  if (auto st = runWithLogger(run.command, {}, run.timeout, logger, run.foreground); !st) {
    return fail(run.explain ? run.explain(st.error()) : st.error());
  }
  // They are noted only on success. After a failed batch nothing is recorded, and each package is
  // installed again by its own PrepareBundle.
  batched.insert(packages.begin(), packages.end());
  return {};
}

SystemRun aptRun(std::chrono::milliseconds timeout, std::optional<bool> asRoot, util::Logger& logger) {
  SystemRun run{.type = "apt",
                .command = {"apt-get", "install", "-y"},
                .timeout = timeout,
                .versionQuery = {"dpkg-query", "-W", "-f=${Version}\\n"},
                .parseVersion = upstreamVersion};
  // asRoot, when given, replaces the effective-uid test, so tests can pick either branch.
  if (asRoot.value_or(::geteuid() == 0)) {
    // Already root (a container, CI): sudo is often not there, and not needed.
    util::logf(logger, "apt: running as root: apt-get without sudo");
  } else if (util::process::foregroundTerminal()) {
    // The result is `sudo apt-get install -y <pkg>`. Without the foreground flag, sudo could not
    // read a password from the terminal.
    run.command.insert(run.command.begin(), "sudo");
    run.foreground = true;
  } else {
    // Nobody could answer a password prompt: sudo fails at once instead.
    run.command.insert(run.command.begin(), {"sudo", "-n"});
    // This runs only after a failed install. If `sudo -n true` then succeeds, the failure was
    // apt-get's own and its error is returned unchanged.
    run.explain = [](Error err) {
      if (!sudoNeedsPassword()) return err;
      return errorf("sudo needs a password and there is no terminal to ask for it (run jev from a terminal): {}", err);
    };
  }
  return run;
}

// Homebrew may run sudo itself: it gets the terminal when there is one.
SystemRun brewRun(std::chrono::milliseconds timeout) {
  // There is no explain, so a brew failure is reported as runWithLogger gives it.
  return {.type = "brew",
          .command = {"brew", "install"},
          .timeout = timeout,
          .foreground = true,
          .versionQuery = {"brew", "list", "--versions"},
          .parseVersion = brewListVersion};
}

}  // namespace

std::string upstreamVersion(std::string_view debianVersion) {
  // Worked example: "1:2.6.1-3+b1\n" trims to "1:2.6.1-3+b1". Dropping up to the first ':' gives
  // "2.6.1-3+b1", and cutting at the last '-' gives "2.6.1". A version with no ':' or '-' goes
  // through unchanged, and empty input gives "".
  std::string_view v = util::trimSpace(debianVersion);
  // One line per installed architecture: they share the version.
  v = util::trimSpace(v.substr(0, v.find('\n')));
  if (size_t colon = v.find(':'); colon != std::string_view::npos) v.remove_prefix(colon + 1);
  // The last '-' is used, because upstream versions may hold dashes themselves: "1.2-rc1-4" gives
  // "1.2-rc1".
  if (size_t dash = v.rfind('-'); dash != std::string_view::npos) v = v.substr(0, dash);
  // A repacked upstream tarball ("7.93+dfsg1") is still upstream's 7.93.
  for (std::string_view mark : {"+dfsg", "~dfsg", "+ds", "~ds", "+repack", "~repack"}) {
    // at > 0 keeps a version that would be emptied: "+dfsg" alone stays as it is. "7.93+dfsg1-2"
    // becomes "7.93+dfsg1" at the dash and then "7.93".
    if (size_t at = v.find(mark); at != std::string_view::npos && at > 0) v = v.substr(0, at);
  }
  return std::string(v);
}

std::string brewListVersion(std::string_view listOutput) {
  // The output is split on white space; "jq 1.7.1" gives "1.7.1". Any words after the second are
  // ignored, and a lone name gives "".
  std::vector<std::string> words = util::fields(listOutput);
  return words.size() >= 2 ? words[1] : "";
}

Result<std::string> checkedBinaryName(const Tool& tool, const InstallMethod& method, const MethodType& type) {
  std::string name = binaryName(tool, method);
  if (auto st = util::path::checkElement("binary_name", name); !st) return fail(errorf("{}: {}", type, st.error()));
  return name;
}

Result<std::string> packageName(const Tool& tool, const InstallMethod& method, const MethodType& type) {
  std::string pkg = method.Package.empty() ? tool.ID : method.Package;
  // A leading "-" would be read as an option; "--reinstall" is refused for every type.
  bool bad = pkg.empty() || pkg.starts_with("-");
  // Only apt refuses "/" and white space, so "./x.deb" fails here. For brew, pip and cargo such
  // names pass.
  if (type == "apt") {
    bad = bad || pkg.find('/') != std::string::npos ||
          std::any_of(pkg.begin(), pkg.end(), [](char c) { return std::isspace(static_cast<unsigned char>(c)); });
  }
  if (bad) return fail(errorf("refusing package name {}", util::goQuote(pkg)));
  return pkg;
}

std::string versionDir(const std::string& jevRoot, const Tool& tool, const ToolVersion& version) {
  return util::DataRoot(jevRoot).versionDir(tool.ID, version.Version);
}

// exec replaces the shell, so the tool gets the shell's process, signals and exit status. "$@"
// passes every argument as it was given.
std::string execWrapper(const std::string& binPath) { return "#!/bin/sh\nexec " + util::shWord(binPath) + " \"$@\"\n"; }

std::string pipWrapper(const std::string& versionDir, const std::string& toolID, const std::string& script) {
  std::string dir = util::shQuote(versionDir);
  std::string text = "#!/bin/sh\nfor d in";
  for (const char* under : {"/lib", "/local/lib"}) {
    for (const char* kind : {"site-packages", "dist-packages"}) text += " " + dir + under + "/python3*/" + kind;
  }
  // A glob that matches nothing stays literal and fails the -d test. Each match is put in front of
  // PYTHONPATH, and ${PYTHONPATH:+...} adds the ':' only when PYTHONPATH was set and not empty.
  text += "; do\n  [ -d \"$d\" ] && PYTHONPATH=\"$d${PYTHONPATH:+:$PYTHONPATH}\"\ndone\nexport PYTHONPATH\n";
  if (!script.empty()) return text + "exec python3 " + util::shWord(script) + " \"$@\"\n";
  return text + "exec python3 -m " + util::shWord(toolID) + " \"$@\"\n";
}

Status runWithLogger(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                     std::chrono::milliseconds timeout, util::Logger& logger, bool foreground) {
  std::vector<std::string> command = argv;
  // Only a bare name is looked up, so a missing program gets the "not on PATH" error before any
  // start. A name with a '/' is run as given.
  if (!command.empty() && command[0].find('/') == std::string::npos) {
    auto found = util::process::lookPath(command[0]);
    if (!found)
      return fail(errorf("cannot run {}: it is not on PATH; install it or add its directory to PATH",
                         util::goQuote(command[0])));
    command[0] = *found;
  }
  util::process::StreamedRun run{.argv = command,
                                 .env = env.empty() ? std::nullopt : std::optional(env),
                                 .timeout = timeout,
                                 .onLine = [&](std::string_view line) { logger.Printf(line); },
                                 .foreground = foreground};
  auto result = util::process::runStreamed(run);
  if (!result) return fail(result.error());  // "cannot start <program>: <why>"
  if (result->cutStreams > 0) {
    util::logf(logger, "{}: an output line over 1 MiB was cut; the rest of that stream was not logged",
               util::path::Base(command[0]));
  }
  // The child's last lines of standard error say why, where the exit status cannot.
  std::string why = util::process::reasonFromLines(result->errTail);
  if (!why.empty()) why = ": " + why;
  // A timeout is checked first, so a killed child is reported as timed out rather than by its exit
  // status.
  if (result->timedOut) return fail(errorf("timed out after {}{}", util::formatDuration(timeout), why));
  if (!result->status.success()) return fail(Error(util::process::describe(result->status) + why));
  return {};
}

Result<PreparedBundle> packageBundleFromDir(const Tool& tool, const ToolVersion& version, const InstallMethod& method,
                                            const std::string& dir, const MethodType& methodType) {
  // dir is removed whether packing worked or not, so after this call only the archive holds the
  // tree.
  auto packed = buildTarGz(dir, tool.ID, version.Version);
  (void)util::removeAll(dir);
  if (!packed) return fail(errorf("{}: build archive: {}", methodType, packed.error()));
  // Every bundle made here has Verified set to true. Cleanup removes the archive's temporary
  // directory and is left for the caller to run.
  return PreparedBundle{.Bundle = {.ToolID = tool.ID,
                                   .ToolName = tool.Name,
                                   .Version = version.Version,
                                   .ArchivePath = packed->path,
                                   .Binaries = {binaryName(tool, method)},
                                   .LinkNames = {linkName(tool, method)},
                                   .Verified = true,
                                   .Method = methodType,
                                   .DataDirs = method.DataDirs},
                        .Cleanup = packed->cleanup};
}

Result<PreparedBundle> stageWrapperBundle(const Tool& tool, const ToolVersion& version, const InstallMethod& method,
                                          const std::string& jevRoot, const std::string& binPath,
                                          const MethodType& methodType) {
  // This is checked here again because stageWrapperBundle is public and may be reached without
  // systemInstall's check.
  auto exe = checkedBinaryName(tool, method, methodType);
  if (!exe) return fail(exe.error());
  std::string dir = versionDir(jevRoot, tool, version);
  if (auto st = util::mkdirAll(util::path::Join({dir, "bin"}), 0755); !st) {
    return fail(errorf("{}: create stage dir: {}", methodType, st.error()));
  }
  // On a failed write the half-made version directory is removed; a failed mkdirAll above leaves
  // whatever it made.
  if (auto st = writeScript(util::path::Join({dir, "bin", *exe}), execWrapper(binPath)); !st) {
    (void)util::removeAll(dir);
    return fail(errorf("{}: write wrapper: {}", methodType, st.error()));
  }
  return packageBundleFromDir(tool, version, method, dir, methodType);
}

bool AptBackend::Available() { return util::process::lookPath("apt-get").has_value(); }

bool AptBackend::LacksRoot() {
  // Asked once per process: the resolver asks for every tool of a profile.
  if (!lacksRoot_) lacksRoot_ = probeLacksRoot();
  return *lacksRoot_;
}

bool AptBackend::probeLacksRoot() const {
  // The order matters. Root never lacks root. No sudo always does. A terminal counts as enough
  // because sudo can ask there. Only then is `sudo -n true` tried, where a failed start, a timeout
  // or a failure all mean lacking root.
  if (asRoot_.value_or(::geteuid() == 0)) return false;
  auto sudo = util::process::lookPath("sudo");
  if (!sudo) return true;
  if (util::process::foregroundTerminal()) return false;
  auto out = util::process::runCaptured({.argv = {*sudo, "-n", "true"}, .timeout = std::chrono::seconds(30)});
  return !out || out->timedOut || !out->status.success();
}

Result<PreparedBundle> AptBackend::PrepareBundle(const Tool& tool, const ToolVersion& version,
                                                 const InstallMethod& method, const std::string& jevRoot) {
  // aptRun is built fresh on each call, so the root and terminal checks are made again per tool.
  // batched_ is shared with installBatch.
  return systemInstall(tool, version, method, jevRoot, aptRun(timeout_, asRoot_, *logger_), batched_, *logger_);
}

Result<std::string> AptBackend::batchPackage(const Tool& tool, const InstallMethod& method) const {
  // The binary name is checked first, so a tool that PrepareBundle would refuse is never put in a
  // batch run.
  auto exe = checkedBinaryName(tool, method, "apt");
  if (!exe) return fail(exe.error());
  return packageName(tool, method, "apt");
}

Status AptBackend::installBatch(const std::vector<std::string>& packages) {
  return batchInstall(aptRun(timeout_, asRoot_, *logger_), packages, batched_, *logger_);
}

bool BrewBackend::Available() { return util::process::lookPath("brew").has_value(); }

Result<PreparedBundle> BrewBackend::PrepareBundle(const Tool& tool, const ToolVersion& version,
                                                  const InstallMethod& method, const std::string& jevRoot) {
  return systemInstall(tool, version, method, jevRoot, brewRun(timeout_), batched_, *logger_);
}

Result<std::string> BrewBackend::batchPackage(const Tool& tool, const InstallMethod& method) const {
  auto exe = checkedBinaryName(tool, method, "brew");
  if (!exe) return fail(exe.error());
  return packageName(tool, method, "brew");
}

Status BrewBackend::installBatch(const std::vector<std::string>& packages) {
  return batchInstall(brewRun(timeout_), packages, batched_, *logger_);
}

// The bare name is returned; runWithLogger resolves it on PATH when it runs.
std::string PipBackend::pipCmd() const { return util::process::lookPath("pip3") ? "pip3" : "pip"; }

bool PipBackend::Available() {
  // python3 alone counts, because installInVenv needs only python3 and uses the environment's own
  // pip.
  return util::process::lookPath("pip3").has_value() || util::process::lookPath("pip").has_value() ||
         util::process::lookPath("python3").has_value();
}

namespace {

// Held from the build until the install is recorded or given up: a pip tool
// is built at its final path (a virtual environment names its own location
// in its scripts), so two installs of the tool must not build there at once.
Result<std::shared_ptr<util::UniqueFd>> lockToolDir(const std::string& toolDir) {
  if (auto st = util::mkdirAll(toolDir, 0700); !st) return fail(errorf("pip: create tool dir: {}", st.error()));
  // The directory is opened only to hold the flock. The lock lasts until every copy of this
  // shared_ptr is gone and the descriptor is closed.
  auto fd = std::make_shared<util::UniqueFd>(::open(toolDir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!*fd) return fail(errorf("pip: {}", Error::fromErrno("open", toolDir, errno)));
  // LOCK_NB makes a second jev fail at once instead of waiting for the first to finish.
  if (::flock(fd->get(), LOCK_EX | LOCK_NB) != 0) {
    return fail(
        errorf("pip: another jev is installing {} right now; try again when it is done", util::path::Base(toolDir)));
  }
  return fd;
}

}  // namespace

Status PipBackend::checkStillUnrecorded(const std::string& toolID, const std::string& version) {
  // With no state, nothing counts as recorded, and the leftover directory is always cleared.
  if (!state_) return {};
  auto recorded = state_->IsRecorded(toolID, version);
  if (!recorded) return fail(errorf("pip: check installed state: {}", recorded.error()));
  if (*recorded) return fail(errorf("pip: {}@{} was installed by another jev meanwhile", toolID, version));
  return {};
}

Result<bool> PipBackend::installInVenv(const std::string& pkg, const std::string& dir) {
  auto python = util::process::lookPath("python3");
  // A missing python3 is not an error here: false sends PrepareBundle to the --prefix fallback.
  if (!python) {
    util::logf(*logger_, "pip: no python3 on PATH for a virtual environment; installing with --prefix");
    return false;
  }
  std::string venv = util::path::Join({dir, kVenvDir});
  if (auto st = runWithLogger({*python, "-m", "venv", venv}, {}, timeout_, *logger_); !st) {
    util::logf(*logger_, "pip: python3 -m venv failed ({}); installing with --prefix", st.error());
    (void)util::removeAll(venv);
    return false;
  }
  util::logf(*logger_, "pip: installing {} into the virtual environment {}", pkg, venv);
  std::string venvPip = util::path::Join({venv, "bin", "pip"});
  if (auto st = runWithLogger({venvPip, "install", pkg}, {}, timeout_, *logger_); !st) {
    return fail(errorf("pip: install {}: {}", pkg, st.error()));
  }
  return true;
}

Status PipBackend::installWithPrefix(const std::string& pkg, const std::string& dir, const std::string& exe,
                                     const std::string& toolID) {
  // lib and bin are made before pip runs.
  for (const char* sub : {"lib", "bin"}) {
    if (auto st = util::mkdirAll(util::path::Join({dir, sub}), 0755); !st) {
      return fail(errorf("pip: create {} dir: {}", sub, st.error()));
    }
  }
  util::logf(*logger_, "pip: installing {} into {}", pkg, dir);
  // PYTHONUSERBASE is set to the same directory as --prefix, added to this process's environment.
  std::vector<std::string> env = util::process::environWith({{"PYTHONUSERBASE", dir}});
  if (auto st = runWithLogger({pipCmd(), "install", "--prefix", dir, pkg}, env, timeout_, *logger_); !st) {
    return fail(errorf("pip: install {}: {}", pkg, st.error()));
  }
  // pip's own script names the system's python, which does not look in the
  // prefix: it moves to libexec/ and the wrapper runs it with the prefix's
  // packages on PYTHONPATH. Debian's pip puts it under local/bin instead.
  std::string script = util::path::Join({dir, "bin", exe});
  std::string found = util::path::Join({dir, "local", "bin", exe});
  // If bin/<exe> exists, it moves to libexec/<exe> and the wrapper takes its place. Otherwise
  // found stays local/bin/<exe>, and the wrapper runs it only if that file exists; with neither,
  // the wrapper runs the tool id as a module.
  if (util::fileExists(script)) {
    found = util::path::Join({dir, "libexec", exe});
    if (auto st = util::mkdirAll(util::path::Dir(found), 0755); !st) return fail(errorf("pip: {}", st.error()));
    if (auto st = util::renameSynced(script, found); !st) return fail(errorf("pip: {}", st.error()));
    util::logf(*logger_, "pip: binary {} moved to libexec/, creating wrapper script", exe);
  } else {
    util::logf(*logger_, "pip: binary {} not in bin/, creating wrapper script", exe);
  }
  if (auto st = writeScript(script, pipWrapper(dir, toolID, util::fileExists(found) ? found : "")); !st) {
    return fail(errorf("pip: write wrapper: {}", st.error()));
  }
  return {};
}

// A package without a script of the executable's name runs as a module of
// the tool's name, with the environment's own interpreter.
Status PipBackend::ensureVenvExecutable(const std::string& dir, const std::string& exe, const std::string& toolID) {
  // The script is written inside venv/bin and runs the environment's python3 by its absolute path,
  // not the python3 on PATH.
  std::string venvBin = util::path::Join({dir, kVenvDir, "bin"});
  std::string script = util::path::Join({venvBin, exe});
  if (util::fileExists(script)) return {};
  util::logf(*logger_, "pip: binary {} not in {}, creating wrapper script", exe, venvBin);
  std::string text = "#!/bin/sh\nexec " + util::shWord(util::path::Join({venvBin, "python3"})) + " -m " +
                     util::shWord(toolID) + " \"$@\"\n";
  if (auto st = writeScript(script, text); !st) return fail(errorf("pip: write wrapper: {}", st.error()));
  return {};
}

Result<PreparedBundle> PipBackend::PrepareBundle(const Tool& tool, const ToolVersion& version,
                                                 const InstallMethod& method, const std::string& jevRoot) {
  auto pkg = packageName(tool, method, "pip");
  if (!pkg) return fail(errorf("pip: {}", pkg.error()));
  auto exe = checkedBinaryName(tool, method, "pip");
  if (!exe) return fail(exe.error());
  // Built at the very path the adapter promotes the version to, so that the
  // virtual environment's scripts name the place they will run from.
  std::string dir = versionDir(util::path::Abs(jevRoot), tool, version);
  // The lock is on <jevRoot>/tools/<id>, the parent, so installs of any two versions of one tool
  // also wait for each other.
  auto lock = lockToolDir(util::path::Dir(dir));
  if (!lock) return fail(lock.error());
  // The engine found the version not installed, but before this lock was
  // ours: another jev may have finished installing it since. Unrecorded,
  // what is there is the leftover of an install that never finished.
  if (auto st = checkStillUnrecorded(tool.ID, version.Version); !st) return fail(st.error());
  // This removal happens only after the lock and the state check, so it never deletes another
  // jev's finished install.
  if (auto st = util::removeAll(dir); !st) return fail(errorf("pip: remove leftover install: {}", st.error()));
  if (auto st = util::mkdirAll(dir, 0755); !st) return fail(errorf("pip: create install dir: {}", st.error()));
  // The lambda returns true for a venv build and false for a --prefix build. That decides
  // BinSubdir below.
  auto built = [&]() -> Result<bool> {
    auto venv = installInVenv(*pkg, dir);
    if (!venv) return venv;
    if (*venv) {
      if (auto st = ensureVenvExecutable(dir, *exe, tool.ID); !st) return fail(st.error());
      return true;
    }
    if (auto st = installWithPrefix(*pkg, dir, *exe, tool.ID); !st) return fail(st.error());
    return false;
  }();
  if (!built) {
    (void)util::removeAll(dir);
    return fail(built.error());
  }
  auto prepared = packageBundleFromDir(tool, version, method, dir, "pip");
  if (!prepared) return prepared;
  // Only venv builds point bin at venv/bin. A --prefix build keeps the default bin, where
  // installWithPrefix wrote the wrapper.
  if (*built) prepared->Bundle.BinSubdir = util::path::Join({kVenvDir, "bin"});
  // The lock copy moves into Cleanup, so it outlives this function until the caller runs Cleanup
  // or drops it. mutable lets reset release the captured copy.
  prepared->Cleanup = [archive = prepared->Cleanup, held = *lock]() mutable {
    if (archive) archive();
    held.reset();
  };
  return prepared;
}

bool CargoBackend::Available() { return util::process::lookPath("cargo").has_value(); }

Result<PreparedBundle> CargoBackend::PrepareBundle(const Tool& tool, const ToolVersion& version,
                                                   const InstallMethod& method, const std::string& jevRoot) {
  auto pkg = packageName(tool, method, "cargo");
  if (!pkg) return fail(errorf("cargo: {}", pkg.error()));
  auto binName = checkedBinaryName(tool, method, "cargo");
  if (!binName) return fail(binName.error());
  // Unlike pip, the path is not made absolute, because cargo's output needs no fixed location.
  std::string dir = versionDir(jevRoot, tool, version);
  if (auto st = util::mkdirAll(dir, 0755); !st) return fail(errorf("cargo: create install dir: {}", st.error()));
  util::logf(*logger_, "cargo: installing {} into {} (this may take a while \xE2\x80\x94 compiling from source)", *pkg,
             dir);
  // --root makes cargo put the executable in <dir>/bin, which the check below looks for.
  if (auto st = runWithLogger({"cargo", "install", "--root", dir, *pkg}, {}, timeout_, *logger_); !st) {
    (void)util::removeAll(dir);
    return fail(errorf("cargo: install {}: {}", *pkg, st.error()));
  }
  std::string exe = util::path::Join({dir, "bin", *binName});
  // A successful cargo run without the expected binary still fails. The message ends with an
  // ENOENT error built for that path.
  if (!util::fileExists(exe)) {
    (void)util::removeAll(dir);
    return fail(
        errorf("cargo: expected binary {} not found after install: {}", exe, Error::fromErrno("stat", exe, ENOENT)));
  }
  util::logf(*logger_, "cargo: {} compiled and installed", *pkg);
  // The whole --root tree is packed, so everything cargo wrote under it goes into the bundle.
  return packageBundleFromDir(tool, version, method, dir, "cargo");
}

}  // namespace jev::installer
