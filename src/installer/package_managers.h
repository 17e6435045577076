// Installing through the system's package managers (apt, Homebrew, pip,
// cargo): the package manager runs as a child with a time-out and its output
// logged line by line, and what it installed is packed into an ordinary
// gzip-compressed tar archive that the adapter installs like a download.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "installer/resolver.h"

namespace jev::installer {

// How long each package manager may run.
inline constexpr std::chrono::seconds kAptTimeout{300}, kBrewTimeout{300}, kPipTimeout{300}, kCargoTimeout{1800};

// apt and Homebrew install system-wide; the bundle holds a wrapper script
// that execs the system executable, and the version the package manager
// reports installed (SystemVersion; empty when its query fails).
// apt-get runs through sudo unless this process is root (`asRoot`, by
// default asked of the system). sudo gets the terminal's foreground to ask
// for a password when standard input is a terminal; without one it runs as
// `sudo -n`, which fails at once instead of waiting for an answer.
class AptBackend : public BatchingBackend {
 public:
  explicit AptBackend(std::shared_ptr<util::Logger> logger, std::chrono::milliseconds timeout = kAptTimeout,
                      std::optional<bool> asRoot = std::nullopt)
      : logger_(std::move(logger)), timeout_(timeout), asRoot_(asRoot) {}
  bool Available() override;
  Result<PreparedBundle> PrepareBundle(const Tool& tool, const ToolVersion& version, const InstallMethod& method,
                                       const std::string& jevRoot) override;
  MethodType Type() const override { return "apt"; }
  Result<std::string> batchPackage(const Tool& tool, const InstallMethod& method) const override;
  // `apt-get install -y <p1> <p2> ...`.
  Status installBatch(const std::vector<std::string>& packages) override;
  // Not root, and no sudo on PATH that either works without a password
  // (`sudo -n true`) or may ask for one on the terminal.
  bool LacksRoot() override;

 private:
  std::shared_ptr<util::Logger> logger_;
  std::chrono::milliseconds timeout_;
  std::optional<bool> asRoot_;
  std::set<std::string> batched_;  // installed by a batch run, not yet wrapped
  std::optional<bool> lacksRoot_;  // LacksRoot's answer, once asked

  bool probeLacksRoot() const;
};

class BrewBackend : public BatchingBackend {
 public:
  explicit BrewBackend(std::shared_ptr<util::Logger> logger, std::chrono::milliseconds timeout = kBrewTimeout)
      : logger_(std::move(logger)), timeout_(timeout) {}
  bool Available() override;
  Result<PreparedBundle> PrepareBundle(const Tool& tool, const ToolVersion& version, const InstallMethod& method,
                                       const std::string& jevRoot) override;
  MethodType Type() const override { return "brew"; }
  Result<std::string> batchPackage(const Tool& tool, const InstallMethod& method) const override;
  // `brew install <p1> <p2> ...`.
  Status installBatch(const std::vector<std::string>& packages) override;

 private:
  std::shared_ptr<util::Logger> logger_;
  std::chrono::milliseconds timeout_;
  std::set<std::string> batched_;
};

// pip and cargo install into the version directory; the bundle holds it.
// pip makes a virtual environment there (<version>/venv, its python3 a link
// to the system's interpreter, which the adapter accepts there alone) and
// links bin straight at the environment's script; without the venv module
// it falls back to `pip install --prefix` and a wrapper. The environment is
// built at the version's final path, as it only works where it was made.
inline constexpr const char* kVenvDir = "venv";
class PipBackend : public Backend {
 public:
  // `state` says whether a version is recorded (none: never).
  explicit PipBackend(std::shared_ptr<util::Logger> logger, std::chrono::milliseconds timeout = kPipTimeout,
                      std::shared_ptr<InstalledState> state = {})
      : logger_(std::move(logger)), timeout_(timeout), state_(std::move(state)) {}
  bool Available() override;
  Result<PreparedBundle> PrepareBundle(const Tool& tool, const ToolVersion& version, const InstallMethod& method,
                                       const std::string& jevRoot) override;
  MethodType Type() const override { return "pip"; }
  // "pip3" when it is on PATH, else "pip".
  std::string pipCmd() const;

 private:
  // Creates <dir>/venv with the python3 on PATH and installs `pkg` with its
  // pip; false when no virtual environment could be made.
  Result<bool> installInVenv(const std::string& pkg, const std::string& dir);
  Status ensureVenvExecutable(const std::string& dir, const std::string& exe, const std::string& toolID);
  // The fallback: `pip install --prefix <dir>` and a wrapper when bin/ has
  // no script of the executable's name.
  Status installWithPrefix(const std::string& pkg, const std::string& dir, const std::string& exe,
                           const std::string& toolID);
  // Fails when the state records `toolID`@`version`: its directory is then
  // a finished install, never a leftover to clear.
  Status checkStillUnrecorded(const std::string& toolID, const std::string& version);

  std::shared_ptr<util::Logger> logger_;
  std::chrono::milliseconds timeout_;
  std::shared_ptr<InstalledState> state_;
};

class CargoBackend : public Backend {
 public:
  explicit CargoBackend(std::shared_ptr<util::Logger> logger, std::chrono::milliseconds timeout = kCargoTimeout)
      : logger_(std::move(logger)), timeout_(timeout) {}
  bool Available() override;
  Result<PreparedBundle> PrepareBundle(const Tool& tool, const ToolVersion& version, const InstallMethod& method,
                                       const std::string& jevRoot) override;
  MethodType Type() const override { return "cargo"; }

 private:
  std::shared_ptr<util::Logger> logger_;
  std::chrono::milliseconds timeout_;
};

// The package to install: the method's, else the tool id. Refused when it is
// empty or starts with "-" (it would be read as an option), and for apt also
// when it holds "/" or white space (a path would install a local package as
// root).
Result<std::string> packageName(const Tool& tool, const InstallMethod& method, const MethodType& type);

// The upstream part of a Debian version as dpkg-query prints it: the epoch
// ("1:") and the Debian revision ("-3+b1") removed, "1:2.6.1-3+b1" giving
// "2.6.1".
std::string upstreamVersion(std::string_view debianVersion);
// The version in `brew list --versions <pkg>`'s output ("jq 1.7.1"): its
// second word, or "" when there is none.
std::string brewListVersion(std::string_view listOutput);

// <jevRoot>/tools/<id>/<version>.
std::string versionDir(const std::string& jevRoot, const Tool& tool, const ToolVersion& version);

// The apt/Homebrew wrapper for the executable at `binPath`.
std::string execWrapper(const std::string& binPath);
// The pip fallback wrapper: every site-packages and dist-packages under the
// version directory's lib/ and local/lib/ on PYTHONPATH, then `script` run
// by python3, or the tool id run as a module when `script` is empty.
std::string pipWrapper(const std::string& versionDir, const std::string& toolID, const std::string& script = "");

// Writes the exec wrapper for `binPath` into <version dir>/bin and packs it.
Result<PreparedBundle> stageWrapperBundle(const Tool& tool, const ToolVersion& version, const InstallMethod& method,
                                          const std::string& jevRoot, const std::string& binPath,
                                          const MethodType& methodType);
// Packs `dir` into a bundle and removes it, packed or not.
Result<PreparedBundle> packageBundleFromDir(const Tool& tool, const ToolVersion& version, const InstallMethod& method,
                                            const std::string& dir, const MethodType& methodType);

struct PackedArchive {
  std::string path;
  std::function<void()> cleanup;  // removes the archive's temporary directory
};
// Packs the tree at `srcDir` (entries in byte order, links as link entries
// with their targets) into <tmp>/jev-archive-<id>-XXXXXX/<id>-<version>.tar.gz.
Result<PackedArchive> buildTarGz(const std::string& srcDir, const std::string& toolID, const std::string& version);

// The executable name of `method` (`binaryName`) when it is one safe path
// element; "<type>: invalid binary_name %q: must be a single path element"
// otherwise. Checked before a backend writes anything.
// Where a package manager put executable `name`: on PATH (never the data
// root's own bin, where jev's link may point at the very wrapper about to
// be replaced), else in an sbin directory, which a user's PATH often lacks
// though Debian installs tools such as john and hping3 there.
Result<std::string> findInstalled(const std::string& name, const std::string& jevRoot);

Result<std::string> checkedBinaryName(const Tool& tool, const InstallMethod& method, const MethodType& type);

// Runs `argv` with `env` (the process's own when empty) for at most
// `timeout`, each output line logged; "cannot run %q: it is not on PATH;
// ..." or "cannot start <path>: <why>" when it cannot start, "timed out after
// <d>" or the exit status when it fails, then ": " and the last lines it
// wrote to standard error (`reasonFromLines`). With
// `foreground`, the child gets the terminal for its run when there is one.
Status runWithLogger(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                     std::chrono::milliseconds timeout, util::Logger& logger, bool foreground = false);

}  // namespace jev::installer
