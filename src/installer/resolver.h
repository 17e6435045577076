// Turning one catalog version into a bundle the adapter can install: the
// backends (one per install method type) and the resolver that picks among
// a version's methods by priority and falls back from one to the next.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "catalog/tool.h"
#include "installer/installed_state.h"
#include "records/records.h"
#include "util/error.h"
#include "util/log.h"

namespace jev::installer {

using catalog::InstallMethod;
using catalog::MethodType;
using catalog::Platform;
using catalog::Tool;
using catalog::ToolVersion;

// A bundle ready for the adapter, and what to run once its archive is no
// longer needed (may be empty).
struct PreparedBundle {
  adapter::Bundle Bundle{};
  std::function<void()> Cleanup{};
};

// One way of obtaining a tool.
class Backend {
 public:
  virtual ~Backend() = default;
  // Whether the backend's prerequisites (its external command) are here.
  virtual bool Available() = 0;
  // Prepares the bundle for `method` of `version`; a failing backend leaves
  // nothing of its own behind.
  virtual Result<PreparedBundle> PrepareBundle(const Tool& tool, const ToolVersion& version,
                                               const InstallMethod& method, const std::string& jevRoot) = 0;
  // The method type the backend serves.
  virtual MethodType Type() const = 0;
  // Whether installing needs root that this process cannot get (it is not
  // root, and has no sudo it may use); such a method is not run.
  virtual bool LacksRoot() { return false; }
};

// Told, on the installing thread, the lines a user should see without the
// log: why one method was given up for the next.
using NoticeObserver = std::function<void(const std::string& line)>;

// Sends the notices of the installs made on this thread to `observer` while
// it lives, then restores the one before (as ScopedProgressObserver does).
class ScopedNoticeObserver {
 public:
  explicit ScopedNoticeObserver(NoticeObserver observer);
  ~ScopedNoticeObserver();
  ScopedNoticeObserver(const ScopedNoticeObserver&) = delete;
  ScopedNoticeObserver& operator=(const ScopedNoticeObserver&) = delete;

 private:
  NoticeObserver previous_;
};

// A backend whose package manager installs several packages in one run
// (one password prompt, one dpkg run).
class BatchingBackend : public Backend {
 public:
  // The package `method` names for this backend, or an error when it would
  // refuse it.
  virtual Result<std::string> batchPackage(const Tool& tool, const InstallMethod& method) const = 0;
  // Installs `packages` in one run. After success, PrepareBundle finds each
  // of them installed and only wraps it; a failure changes nothing, so each
  // package then gets a run of its own.
  virtual Status installBatch(const std::vector<std::string>& packages) = 0;
};

// A version about to be installed.
struct BatchItem {
  const catalog::Tool* Tool = nullptr;
  const ToolVersion* Version = nullptr;
};

// What the user's settings allow downloads and package managers to do.
struct DownloadPolicy {
  // No network at all: downloads come only from the cache, and no package
  // manager runs.
  bool Offline = false;
  std::chrono::milliseconds Timeout{std::chrono::seconds(300)};  // each archive download as a whole
  std::string CacheDir{};                                        // the downloads' cache; empty: <jevRoot>/cache
  // A download whose method has neither a usable SHA-256 nor a signature
  // is refused before it starts (else it installs unverified, with a
  // warning).
  bool RequireVerification = true;
  // Downloads are first fetched from "<mirror>/<host>/<path>" (an http(s)
  // address, or a folder); a miss falls back to the address itself, except
  // offline. Empty: no mirror.
  std::string Mirror{};
};

// "offline mode: <url> is not in the cache".
Error offlineNotCached(const std::string& url);

struct ResolverConfig {
  catalog::Platform Platform{};
  bool Bubble = false;  // only bubble-compatible methods are tried
  std::string JEVRoot{};
  std::shared_ptr<util::Logger> Logger{};  // the standard log when empty
  DownloadPolicy Policy{};
  // What is recorded as installed; without it every version counts as
  // unrecorded.
  std::shared_ptr<InstalledState> State{};
};

// The rank of each method type; a lower rank is tried first, 99 for a type
// not in the table.
int methodPriority(const MethodType& type);

// `methods` reordered by rank with the exchange sort the resolver has always
// used: for each position i, each later j whose rank is strictly lower is
// swapped into i. Methods of equal rank keep file order only when no swap
// passes over them (brew, brew, http gives http, the second brew, the first).
std::vector<InstallMethod> sortByPriority(const std::vector<InstallMethod>& methods);

// Whether `name` is an executable on PATH, as a shell would find it.
bool commandExists(const std::string& name);

class Resolver {
 public:
  // A resolver with the HTTP and the four package-manager backends, the
  // HTTP one following `cfg.Policy`.
  static std::unique_ptr<Resolver> NewResolver(ResolverConfig cfg);
  // A resolver with no backends (tests register fakes).
  explicit Resolver(ResolverConfig cfg);

  // Files `backend` under its type, replacing any other of that type.
  void Register(std::unique_ptr<Backend> backend);

  // Tries the version's methods for `platform` (bubble-compatible ones only
  // in a bubble; else the version's binary for the platform) in priority
  // order and returns the first bundle a backend prepares. Offline, only
  // http methods are tried ("offline mode: <type> is not run" otherwise).
  // When a download fails and another method follows, one line, logged and
  // sent to the notice observer, says why: "<id>: download failed (<why>);
  // installing the apt package instead". Fails as
  // "installer: no install method available for <id>@<version> on
  // <platform> (bubble=<bool>)"; in a bubble whose only methods for the
  // platform are system packages, "<id>: only a system package (apt) is
  // available, and <root> is a throw-away data root (under /tmp, or a
  // bubble), where jev installs no system packages"; when every method
  // needs root this process cannot get, at once, "<id>: only a system
  // package (apt) is available and installing it needs root; no download
  // method exists for <platform>"; else "installer: all methods failed for
  // <id>@<version> on <platform>:\n<one reason line per method tried>".
  Result<PreparedBundle> PrepareBundle(const Tool& tool, const ToolVersion& version, const Platform& platform);

  // Installs, for each batching backend, in one run the packages of the
  // `items` whose first method to be tried (as PrepareBundle would try it)
  // is that backend's, when there are two or more. Nothing offline. A failed
  // run is logged and leaves each package to its own PrepareBundle.
  void installBatch(const std::vector<BatchItem>& items, const Platform& platform);

  util::Logger& logger() const { return *logger_; }

 private:
  // The methods to try, in order, or the error that says why there are none.
  Result<std::vector<InstallMethod>> candidates(const Tool& tool, const ToolVersion& version, const Platform& platform);
  // Why `method` is passed over without running, or "" when it is run.
  std::string skipReason(const InstallMethod& method);
  // Logs `line` and tells this thread's notice observer.
  void notice(const std::string& line);

  std::map<MethodType, std::unique_ptr<Backend>> backends_;
  catalog::Platform platform_;
  bool bubble_;
  std::string jevRoot_;
  std::shared_ptr<util::Logger> logger_;
  DownloadPolicy policy_;
};

// The process-wide standard log as a shared logger (never deleted).
std::shared_ptr<util::Logger> standardLogger();

}  // namespace jev::installer
