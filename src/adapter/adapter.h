// The adapter: the one place where jev touches the host. Everything else
// holds it through `IAdapter`.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "adapter/records.h"
#include "catalog/tool.h"
#include "util/error.h"

namespace jev::adapter {

using catalog::Platform;

class IAdapter {
 public:
  virtual ~IAdapter() = default;
  // Adds `dir` to the user's shell start-up file once.
  virtual Status AddToPATH(const std::string& dir) = 0;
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

// The host behaviour that does not depend on archive formats.
class BaseAdapter {
 public:
  BaseAdapter(std::string jevRoot, catalog::Platform platform)
      : jevRoot_(std::move(jevRoot)), platform_(std::move(platform)) {}

  Status AddToPATH(const std::string& dir);
  ApplyResult ApplyDotfile(const DotfileSpec& spec, const InstallOptions& opts);
  Result<std::vector<ApplyResult>> ApplyDotfiles(const std::vector<DotfileSpec>& specs, const InstallOptions& opts);
  Result<std::string> BackupFile(const std::string& path);
  Status CleanStaleTempDirs(std::chrono::nanoseconds maxAge);
  Status CreateDataDirs(const std::vector<std::string>& dirs);
  Status CreateSymlink(const std::string& target, const std::string& link);
  std::string GetJEVRoot() const { return jevRoot_; }
  Result<std::string> GetTempDir(const std::string& toolID);
  bool IsInPATH(const std::string& dir);
  catalog::Platform Platform() const { return platform_; }
  Status RunScript(const std::string& script, const std::vector<std::string>& env);

  // The shell start-up file that holds the PATH block, or "" when the home
  // directory is unknown.
  std::string shellRCFile() const;

 private:
  std::string jevRoot_;
  catalog::Platform platform_;
};

class LinuxAdapter : public IAdapter {
 public:
  explicit LinuxAdapter(BaseAdapter base) : base_(std::move(base)) {}

  Status AddToPATH(const std::string& dir) override { return base_.AddToPATH(dir); }
  ApplyResult ApplyDotfile(const DotfileSpec& spec, const InstallOptions& opts) override {
    return base_.ApplyDotfile(spec, opts);
  }
  Result<std::vector<ApplyResult>> ApplyDotfiles(const std::vector<DotfileSpec>& specs,
                                                 const InstallOptions& opts) override {
    return base_.ApplyDotfiles(specs, opts);
  }
  Result<std::string> BackupFile(const std::string& path) override { return base_.BackupFile(path); }
  Status CleanStaleTempDirs(std::chrono::nanoseconds maxAge) override { return base_.CleanStaleTempDirs(maxAge); }
  Status CreateDataDirs(const std::vector<std::string>& dirs) override { return base_.CreateDataDirs(dirs); }
  Status CreateSymlink(const std::string& target, const std::string& link) override {
    return base_.CreateSymlink(target, link);
  }
  Status ExtractArchive(const std::string& archive, const std::string& dest) override;
  std::string GetJEVRoot() const override { return base_.GetJEVRoot(); }
  Result<std::string> GetTempDir(const std::string& toolID) override { return base_.GetTempDir(toolID); }
  Result<InstallResult> InstallBundle(const Bundle& bundle, const InstallOptions& opts) override;
  bool IsInPATH(const std::string& dir) override { return base_.IsInPATH(dir); }
  catalog::Platform Platform() const override { return base_.Platform(); }
  Status RunScript(const std::string& script, const std::vector<std::string>& env) override {
    return base_.RunScript(script, env);
  }

  const BaseAdapter& base() const { return base_; }

 private:
  BaseAdapter base_;
};

// The adapter for the platform this program was built for, with the data
// root read from the environment now.
Result<std::unique_ptr<IAdapter>> NewAdapter();
// The platform key of an operating system and processor pair.
Result<catalog::Platform> detectPlatform(const std::string& goos, const std::string& goarch);
std::unique_ptr<IAdapter> newAdapter(const catalog::Platform& platform);
std::unique_ptr<LinuxAdapter> NewLinuxAdapter(const catalog::Platform& platform);
// JEV_HOME as given when set, else $HOME/.jev, else ".jev".
BaseAdapter newBaseAdapter(const catalog::Platform& platform);

// The user's home directory ($HOME), or an error when it is unset or empty.
Result<std::string> userHomeDir();
// The temporary directory: $TMPDIR, or /tmp when that is unset or empty.
std::string tempDir();
// Creates the directory that would hold `path`, with parents, mode 0755.
Status ensureParentDir(const std::string& path);

// The text that marks a block jev wrote into a shell start-up file.
inline constexpr const char* kPathMarkerPrefix = "# ===== JEV";

// The contents of the jev blocks in `text`, in order: the lines between a
// header (a line that begins with the marker prefix) and the next footer,
// without the final line break; a block left open runs to the end.
std::vector<std::string> markerBlockContents(std::string_view text);

// Whether the file at `path` can be read and holds a block whose content is a
// PATH line (as `pathLine` writes, for any directory).
bool holdsPathBlock(const std::string& path);

// Whether the file at `path` can be read and holds a block with exactly
// `content`.
bool holdsBlockWith(const std::string& path, std::string_view content);

// The block jev appends to a start-up file: a line break, a dated header,
// `content`, a footer.
std::string markerBlock(const std::string& content);

// The PATH line for start-up file `rcFile`, with `dir` quoted for its shell.
std::string pathLine(const std::string& rcFile, const std::string& dir);

// Copies `src` to `dst` (created 0644 or truncated; a link is written
// through) and flushes it to stable storage.
Status copyFile(const std::string& src, const std::string& dst);

// Today's local date as "YYYY-MM-DD" (`dashes`) or "YYYYMMDD".
std::string localDate(bool dashes);

}  // namespace jev::adapter
