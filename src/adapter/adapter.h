// The adapter: the one place where jev touches the host. Everything else
// holds it through `IAdapter`. Each operation's failure is an error whose
// message begins "adapter: <operation>: "; dotfile failures travel in the
// results instead (see ApplyDotfile).
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "catalog/tool.h"
#include "records/records.h"
#include "util/error.h"

namespace jev::adapter {

using catalog::Platform;

class IAdapter {
 public:
  virtual ~IAdapter() = default;
  // Adds `dir` to the user's shell start-up file once.
  virtual Status AddToPATH(const std::string& dir) = 0;
  // The start-up file AddToPATH appended the PATH block to since the last
  // call, or "" when it appended none; the call forgets it.
  virtual std::string TakeAddedPathFile() { return {}; }
  // Places one dotfile by its strategy; a failure is in the result's Err.
  virtual ApplyResult ApplyDotfile(const DotfileSpec& spec, const InstallOptions& opts) = 0;
  // Applies every spec in order, one result each; never stops early.
  virtual Result<std::vector<ApplyResult>> ApplyDotfiles(const std::vector<DotfileSpec>& specs,
                                                         const InstallOptions& opts) = 0;
  // Copies `path` to a dated backup beside it and returns the backup's path.
  virtual Result<std::string> BackupFile(const std::string& path) = 0;
  // Removes "jev-install-" entries of the temporary directory older than `maxAge`.
  virtual Status CleanStaleTempDirs(std::chrono::nanoseconds maxAge) = 0;
  // Creates each missing directory of `dirs` (used as given) with mode 0700.
  virtual Status CreateDataDirs(const std::vector<std::string>& dirs) = 0;
  virtual Status CreateSymlink(const std::string& target, const std::string& link) = 0;
  virtual Status ExtractArchive(const std::string& archive, const std::string& dest) = 0;
  // The data root.
  virtual std::string GetJEVRoot() const = 0;
  // A new private directory "jev-install-<toolID>-<random>" in the temporary directory.
  virtual Result<std::string> GetTempDir(const std::string& toolID) = 0;
  virtual Result<InstallResult> InstallBundle(const Bundle& bundle, const InstallOptions& opts) = 0;
  // Whether `dir` is on PATH, or the shell start-up file holds jev's PATH block.
  virtual bool IsInPATH(const std::string& dir) = 0;
  virtual catalog::Platform Platform() const = 0;
  // Runs `script` with the extra "NAME=value" entries in its environment.
  virtual Status RunScript(const std::string& script, const std::vector<std::string>& env) = 0;
};

// The host behaviour that does not depend on archive formats: everything but
// `ExtractArchive` and `InstallBundle`, which each platform's adapter adds.
// A test adapter derives from it (or from LinuxAdapter) and overrides what it
// fakes.
class BaseAdapter : public IAdapter {
 public:
  BaseAdapter(std::string jevRoot, catalog::Platform platform)
      : jevRoot_(std::move(jevRoot)), platform_(std::move(platform)) {}
  // With the data root chosen by `defaultJEVRoot()` now.
  explicit BaseAdapter(catalog::Platform platform) : BaseAdapter(defaultJEVRoot(), std::move(platform)) {}

  Status AddToPATH(const std::string& dir) override;
  std::string TakeAddedPathFile() override;
  ApplyResult ApplyDotfile(const DotfileSpec& spec, const InstallOptions& opts) override;
  Result<std::vector<ApplyResult>> ApplyDotfiles(const std::vector<DotfileSpec>& specs,
                                                 const InstallOptions& opts) override;
  Result<std::string> BackupFile(const std::string& path) override;
  Status CleanStaleTempDirs(std::chrono::nanoseconds maxAge) override;
  Status CreateDataDirs(const std::vector<std::string>& dirs) override;
  Status CreateSymlink(const std::string& target, const std::string& link) override;
  std::string GetJEVRoot() const override { return jevRoot_; }
  Result<std::string> GetTempDir(const std::string& toolID) override;
  bool IsInPATH(const std::string& dir) override;
  catalog::Platform Platform() const override { return platform_; }
  Status RunScript(const std::string& script, const std::vector<std::string>& env) override;

  // The shell start-up file that holds the PATH block, chosen by the last
  // element of $SHELL (zsh, bash, fish, else .profile), or "" when the home
  // directory is unknown.
  std::string shellRCFile() const;

  // The data root: JEV_HOME as given when set and not empty, else
  // $HOME/.jev, else ".jev".
  static std::string defaultJEVRoot();

  // Unpacks an archive into a directory (a platform's ExtractArchive).
  using ExtractFunc = std::function<Status(const std::string& archive, const std::string& dest)>;

  // Installs `bundle` under tools/<id>/<version>: refuses ids, versions and
  // executable names that are not single path elements, and a script or
  // executable directory outside the installation; unpacks into a private
  // ".jev-staging-" sibling with `extractFn`, checks that every link stays
  // inside it, flushes it, swaps it in with one rename (removing an older
  // copy), links the executables into bin (absolute targets), runs the
  // install script, applies dotfiles, creates data directories and puts bin
  // on PATH. Each executable is found by locateExecutables; one that is not a
  // regular, executable file inside the installation fails the install.
  // Until the swap, a failure removes the staging directory and leaves any
  // older copy. Errors begin "adapter: InstallBundle: ".
  Result<InstallResult> installBundle(const Bundle& bundle, const InstallOptions& opts, const ExtractFunc& extractFn);
  // The dry run: the log lines of what would be done, and the result.
  Result<InstallResult> dryRunInstallResult(const Bundle& bundle, const std::string& finalDir,
                                            const std::string& jevBin);
  Result<std::string> prepareStagingDir(const std::string& finalDir);
  Status promoteStagingDir(const std::string& stagingDir, const std::string& finalDir);
  // Links bin/<name> to finalDir/<target> for each name of the bundle and
  // its target (a path inside the installation, as locateExecutables found).
  Result<std::vector<std::string>> createBundleSymlinks(const Bundle& bundle, const std::vector<std::string>& targets,
                                                        const std::string& finalDir, const std::string& jevBin);
  // Adds `dir` to the start-up file unless IsInPATH; a failure is only logged.
  void maybeAddPath(const std::string& dir);

 private:
  std::string jevRoot_;
  catalog::Platform platform_;
  std::mutex addedMu_;  // guards addedPathFile_
  std::string addedPathFile_;
};

// The adapter for Linux hosts: archives are tars (gzip, bzip2, xz or zstd
// compressed), zips, and single executables (raw, or gzip, xz or zstd
// compressed).
class LinuxAdapter : public BaseAdapter {
 public:
  using BaseAdapter::BaseAdapter;

  // Unpacks by the archive's suffix, every entry confined to `dest`: names
  // that leave it fail, links whose target leaves it fail, nothing is ever
  // written through a link, only files, directories and (tar) links are
  // made, without setuid/setgid/sticky bits. At most kMaxExtractedEntries
  // entries and extractionLimit(archive size) bytes; names read as UTF-8.
  // A single compressed file (".gz", ".xz", ".zst") becomes the file of its
  // name without the suffix, mode 0755.
  Status ExtractArchive(const std::string& archive, const std::string& dest) override;
  // The same with the format given (one of catalog::archiveFormats; empty:
  // by the suffix); a single-file format becomes `single` (a relative path
  // below `dest`), mode 0755.
  Status ExtractArchiveAs(const std::string& archive, const std::string& dest, const std::string& format,
                          const std::string& single);
  // installBundle with ExtractArchiveAs: the bundle's format, its single
  // file at <bin dir>/<first binary>.
  Result<InstallResult> InstallBundle(const Bundle& bundle, const InstallOptions& opts) override;
};

// What a download is, for writing its catalog entry: its format (by its
// name's suffix, else by its first bytes; empty when neither tells) and,
// for a tar or a zip, the executable files it holds, in archive order.
struct DownloadShape {
  std::string Format{};
  std::vector<std::string> Executables{};
};
Result<DownloadShape> describeDownload(const std::string& path);

// The executable subdirectory of a bundle: BinSubdir, or "bin".
std::string resolveBinDir(const Bundle& bundle);
// The name of executable `i`'s link in the data root's bin: its LinkNames
// entry when there is a non-empty one, else the executable's own name.
std::string linkNameOf(const Bundle& bundle, size_t i);

// The adapter for the platform this program was built for, with the data
// root read from the environment now (every call reads it again).
Result<std::unique_ptr<IAdapter>> NewAdapter();
// The platform key of an operating system and processor pair:
// "adapter: unsupported platform: <os>/<arch>" for any other pair.
Result<catalog::Platform> detectPlatform(const std::string& goos, const std::string& goarch);
// The adapter for a platform key (every key gets a LinuxAdapter).
std::unique_ptr<IAdapter> newAdapter(const catalog::Platform& platform);
std::unique_ptr<LinuxAdapter> NewLinuxAdapter(const catalog::Platform& platform);

// The user's home directory ($HOME), or an error when it is unset or empty.
Result<std::string> userHomeDir();
// The shell start-up file that holds the PATH block, chosen by the last
// element of $SHELL (zsh, bash, fish, else .profile), or "" when the home
// directory is unknown.
std::string shellStartupFile();
// Whether the file at `path` can be read and holds a block whose content is a
// PATH line (as `pathLine` writes, for any directory).
bool holdsPathBlock(const std::string& path);
// The PATH line for start-up file `rcFile`, with `dir` quoted for its shell
// ("set -x PATH '<dir>' $PATH" for the fish file, else
// "export PATH='<dir>':$PATH").
std::string pathLine(const std::string& rcFile, const std::string& dir);
// The temporary directory: $TMPDIR, or /tmp when that is unset or empty.
std::string tempDir();

// The file `jev bubble` leaves in a bubble root, so a bubble is known
// wherever the temporary directory lies.
inline constexpr std::string_view kBubbleMarker = ".jev-bubble";
// Whether a data root belongs to a throw-away bubble: it lies under "/tmp/",
// holds the bubble marker, or this process runs inside a bubble shell
// (JEV_BUBBLE=1). A bubble never touches the user's start-up files.
bool isBubbleRoot(const std::string& jevRoot);
// Creates the directory that would hold `path`, with parents, mode 0755:
// "adapter: ensureParentDir %q: <cause>".
Status ensureParentDir(const std::string& path);

}  // namespace jev::adapter
