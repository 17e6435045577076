// The http backend: a release archive downloaded into the per-version cache
// (reused while its SHA-256 matches), retried with growing pauses, verified,
// and handed over as a bundle; the user's settings (DownloadPolicy) decide
// the time-out, the cache, whether the network may be used and whether an
// unverifiable download is refused.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "installer/resolver.h"
#include "util/http.h"
#include "util/log.h"

namespace jev::installer {

// The largest archive a download accepts (the catalog's size is not used:
// catalogs may carry stale sizes), and the largest key or signature.
inline constexpr uint64_t kMaxDownloadBytes = 16ULL << 30;  // 16 GiB
inline constexpr uint64_t kMaxMetaBytes = 1 << 20;          // 1 MiB

// Sleeps; tests pass one that only records the pauses.
using Sleeper = std::function<void(std::chrono::nanoseconds)>;

class HTTPBackend : public Backend {
 public:
  explicit HTTPBackend(std::shared_ptr<util::Logger> logger, DownloadPolicy policy = {},
                       std::chrono::milliseconds metaTimeout = std::chrono::seconds(30));

  bool Available() override { return true; }
  MethodType Type() const override { return "http"; }
  // Downloads (or reuses) the method's archive under
  // <cache>/<id>/<version>/<archive name>, verifies it, and returns a bundle
  // pointing at it. Ids, versions and archive names that are not single path
  // elements are refused before anything is written; so is a method that
  // cannot be verified while the policy requires it ("no SHA-256 in the
  // catalog for <url>: ..."). With a mirror, a method with a SHA-256 is
  // fetched from it first. Offline, only a cached archive or the mirror is
  // used ("offline mode: <url> is not in the cache[, and the mirror failed:
  // ...]").
  Result<PreparedBundle> PrepareBundle(const Tool& tool, const ToolVersion& version, const InstallMethod& method,
                                       const std::string& jevRoot) override;

  // Fetches `url` into `destPath` (through a unique temporary file beside
  // it, renamed over it only when complete), logging progress lines; the
  // SHA-256 of the bytes written, taken on the way so the file is not read
  // again to check it.
  Result<std::string> download(const std::string& url, const std::string& destPath);
  // The same for small files (keys, signatures): no progress, no retries,
  // at most kMaxMetaBytes.
  Status fetchToFile(const std::string& url, const std::string& destPath);

  // Checks the detached signature over the archive with the publisher's
  // key (fetched into the cache once, as "publisher.asc") and the
  // signature (fetched every time, as "archive.sig"; offline, the cached
  // one).
  Status verifyPGP(const std::string& archivePath, const std::string& keyURL, const std::string& sigURL,
                   const std::string& cacheDir);

  void setSleeper(Sleeper sleeper) { sleep_ = std::move(sleeper); }

 private:
  // `digest` is the archive's SHA-256 when already known.
  Result<bool> verify(const InstallMethod& method, const std::string& archivePath, const std::string& cacheDir,
                      const std::string& digest);

  // The cached archive to use, "" to download it; fails offline when
  // there is none.
  Result<std::string> cachedArchive(const InstallMethod& method, const std::string& archivePath);
  // Whether the policy's mirror may serve `method`: only bytes a SHA-256
  // checks come from a mirror.
  bool mirrorServes(const InstallMethod& method) const;
  // The archive from the mirror, its hash checked before it is kept; the
  // archive's SHA-256.
  Result<std::string> fromMirror(const InstallMethod& method, const std::string& archivePath);
  // The archive from the mirror, else (unless offline) from its address with
  // retries; the archive's SHA-256.
  Result<std::string> fetchArchive(const InstallMethod& method, const std::string& archivePath);
  // Fails when the policy requires verification and `method` has no means.
  Status checkVerifiable(const InstallMethod& method);

  std::shared_ptr<util::Logger> logger_;
  DownloadPolicy policy_;
  util::http::Client client_;
  util::http::Client metaClient_;
  Sleeper sleep_;
};

// Runs `fn` up to `maxAttempts` times, pausing 1 s, 2 s, 4 s, ... between
// failures (logged); "http: all %d attempts failed: <last error>".
Status withRetry(int maxAttempts, util::Logger& logger, const Sleeper& sleep, const std::function<Status()>& fn);

// How far a download has come.
struct DownloadProgress {
  int64_t Bytes = 0;
  int64_t Total = 0;  // 0 or less when the server gave no length
  double BytesPerSecond = 0;
};

// Told of every chunk a download writes, on the downloading thread.
using ProgressObserver = std::function<void(const DownloadProgress&)>;

// Sends the progress of the downloads made on this thread to `observer`
// while it lives (an empty one to nobody), then restores the one before. A
// front end sets it around an install without any signature carrying it, and
// parallel installs on other threads keep their own.
class ScopedProgressObserver {
 public:
  explicit ScopedProgressObserver(ProgressObserver observer);
  ~ScopedProgressObserver();
  ScopedProgressObserver(const ScopedProgressObserver&) = delete;
  ScopedProgressObserver& operator=(const ScopedProgressObserver&) = delete;

 private:
  ProgressObserver previous_;
};

// Logs download progress: about ten lines for a known length, one per
// 512 KiB otherwise; `observer` (may be empty) hears of every chunk.
class progressWriter {
 public:
  progressWriter(int64_t total, util::Logger& logger, ProgressObserver observer = {});
  void Write(size_t n);

 private:
  int64_t written_ = 0;
  int64_t total_;
  std::chrono::steady_clock::time_point startTime_;
  util::Logger& logger_;
  ProgressObserver observer_;
  int64_t lastLog_ = 0;
};

// Wrapped by every SHA-256 mismatch of a download.
extern const Error ErrSHA256Mismatch;

// Why a download failed, in a few plain words for the user: "could not
// resolve <host>", "could not connect to <host>:<port>", "timed out",
// "HTTP 404", "SHA-256 mismatch", else the innermost cause's text.
std::string downloadFailure(const Error& err);

// Sixty-four "0" characters: the catalog's way of saying "no hash".
bool isPlaceholderHash(const std::string& hash);
// Whether `hash` can check a download: not empty and not the placeholder.
bool usableHash(const std::string& hash);
// Whether `path` exists and matches a usable `expectedSHA256`.
bool cacheValid(const std::string& path, const std::string& expectedSHA256);
// The method's executable name, else the tool id, else "tool".
std::string binaryName(const Tool& tool, const InstallMethod& method);
// The name of the executable's link in the data root's bin: the method's
// link_name, else its executable name (Debian's fdfind linked as fd).
std::string linkName(const Tool& tool, const InstallMethod& method);
// The last path element of an address (a query string included).
std::string archiveName(const std::string& url);
// Compares the file's SHA-256 with `expected`, ignoring case.
Status verifySHA256(const std::string& path, const std::string& expected);
// The same for a digest already taken of the file.
Status checkSHA256(const std::string& path, const std::string& digest, const std::string& expected);

}  // namespace jev::installer
