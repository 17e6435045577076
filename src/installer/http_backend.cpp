/*
 * Fetches, caches and checks the archives that HTTP install methods name, and turns them into
 * bundles ready for extraction. PrepareBundle drives the path: it checks the path elements, locks
 * the version directory of the download cache, reuses a cached archive or fetches one from the
 * mirror or the URL, verifies it by SHA-256 and PGP, records it in the cache manifest and returns
 * a bundle whose Cleanup releases the lock. Downloads stream through a sink that writes an
 * AtomicFile, hashes each chunk and reports progress to the observer that ScopedProgressObserver
 * set for the current thread. Failed URL downloads are retried by withRetry with doubling pauses.
 */
#include "installer/http_backend.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <thread>
#include <utility>

#include "installer/download_cache.h"
#include "installer/mirror.h"
#include "util/data_root.h"
#include "util/fs.h"
#include "util/path.h"
#include "util/sha256.h"
#include "util/text.h"

namespace jev::installer {

using util::goQuote;

namespace {

// The shortest gap between progress log lines; a download larger than ten times this logs about
// every tenth of its size instead.
constexpr int64_t kProgressStep = 524288;  // 512 KiB

// The observer of this thread's downloads (ScopedProgressObserver).
thread_local ProgressObserver currentObserver;

}  // namespace

// Wrapped by every checkSHA256 failure, so downloadFailure and PrepareBundle can test for a
// mismatch with errorIs however deeply the message is wrapped.
const Error ErrSHA256Mismatch = Error::sentinel("SHA-256 mismatch");

// A SHA-256 mismatch anywhere in the chain wins; otherwise the innermost error's message is
// rewritten into a short reason for the user.
std::string downloadFailure(const Error& err) {
  if (errorIs(err, ErrSHA256Mismatch)) return "SHA-256 mismatch";
  // Only first causes are followed at each level; a second cause of a wrapped error is never
  // looked at.
  const Error* leaf = &err;
  while (!leaf->causes().empty()) leaf = &leaf->causes().front();
  std::string_view why = leaf->message();
  // The HTTP client's own sentences, up to their advice.
  for (auto [client, plain] :
       {std::pair{"cannot find the host ", "could not resolve "}, {"cannot connect to ", "could not connect to "}}) {
    if (!why.starts_with(client)) continue;
    std::string_view rest = why.substr(std::string_view(client).size());
    // The text after the client's prefix is kept up to its first "; ", so "cannot connect to
    // H:443; check the proxy" becomes "could not connect to H:443".
    return plain + std::string(rest.substr(0, rest.find("; ")));
  }
  // Matched case-insensitively, and the whole message is then replaced by the bare "timed out".
  if (util::asciiLower(std::string(why)).find("timed out") != std::string::npos) return "timed out";
  // The last ": status " in the message is used, and 9 is that marker's length, so "GET u: status
  // 404" gives "HTTP 404".
  if (size_t at = why.rfind(": status "); at != std::string_view::npos)
    return "HTTP " + std::string(why.substr(at + 9));
  // An unrecognised message passes through unchanged.
  return std::string(why);
}

bool isPlaceholderHash(const std::string& hash) { return hash == std::string(64, '0'); }

// The cache, mirror, recording and verification choices below all go through this test.
bool usableHash(const std::string& hash) { return !hash.empty() && !isPlaceholderHash(hash); }

// Only `expected` is lower-cased, so `digest` must already be lower-case hex for a match.
Status checkSHA256(const std::string& path, const std::string& digest, const std::string& expected) {
  if (util::asciiLower(expected) != digest) {
    return fail(Error::wrapping(
        fmt::format("http: SHA-256 mismatch for {}: expected {}, got {}", util::path::Base(path), expected, digest),
        {ErrSHA256Mismatch}));
  }
  return {};
}

// The file is hashed from disk; a failure to open it is reported without the path, any other
// hashing failure with it.
Status verifySHA256(const std::string& path, const std::string& expected) {
  auto digest = util::sha256File(path);
  if (!digest) {
    if (digest.error().message().starts_with("open ")) return fail(errorf("http: open for sha256: {}", digest.error()));
    return fail(errorf("http: hash {}: {}", path, digest.error()));
  }
  return checkSHA256(path, *digest, expected);
}

// Without a usable hash a cached file never counts here, even when present; cachedArchive decides
// that case on its own when offline.
bool cacheValid(const std::string& path, const std::string& expectedSHA256) {
  if (!usableHash(expectedSHA256) || !util::fileExists(path)) return false;
  return verifySHA256(path, expectedSHA256).has_value();
}

// Fallback order: the method's BinaryName, then the tool id when it is not blank, then "tool".
std::string binaryName(const Tool& tool, const InstallMethod& method) {
  if (!method.BinaryName.empty()) return method.BinaryName;
  if (!util::trimSpace(tool.ID).empty()) return tool.ID;
  return "tool";
}

// An empty LinkName falls back to the binary name, so a method naming neither links the tool id.
std::string linkName(const Tool& tool, const InstallMethod& method) {
  return method.LinkName.empty() ? binaryName(tool, method) : method.LinkName;
}

// The URL's last segment after trailing slashes are dropped: ".../v1/x.tar.gz/" gives "x.tar.gz",
// and a URL with no slash is returned whole; a query string is kept as part of the name.
std::string archiveName(const std::string& url) {
  std::string_view u = url;
  while (u.size() > 1 && u.back() == '/') u.remove_suffix(1);
  size_t slash = u.rfind('/');
  return std::string(slash == std::string_view::npos ? u : u.substr(slash + 1));
}

// Swaps `observer` in for this thread's downloads and keeps the one it replaced, which the
// destructor puts back, so nested scopes restore in order.
ScopedProgressObserver::ScopedProgressObserver(ProgressObserver observer)
    : previous_(std::exchange(currentObserver, std::move(observer))) {}

ScopedProgressObserver::~ScopedProgressObserver() { currentObserver = std::move(previous_); }

// `total` is the length the HTTP client reported, zero or less when unknown.
progressWriter::progressWriter(int64_t total, util::Logger& logger, ProgressObserver observer)
    : total_(total), startTime_(std::chrono::steady_clock::now()), logger_(logger), observer_(std::move(observer)) {}

// The observer, when set, hears every call; the log hears about every tenth of the total but never
// more often than every 512 KiB, plus once on completion. A 100 MiB download logs every 10 MiB, a
// 2 MiB one every 512 KiB.
void progressWriter::Write(size_t n) {
  written_ += static_cast<int64_t>(n);
  int64_t interval = total_ > 0 && total_ / 10 > kProgressStep ? total_ / 10 : kProgressStep;
  bool done = total_ > 0 && written_ >= total_;
  bool logDue = done || written_ - lastLog_ >= interval;
  if (!logDue && !observer_) return;
  // The 1 ms floor keeps the earliest calls from dividing by zero.
  double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - startTime_).count();
  double speed = static_cast<double>(written_) / std::max(elapsed, 0.001);
  if (observer_) observer_({.Bytes = written_, .Total = total_, .BytesPerSecond = speed});
  if (!logDue) return;
  lastLog_ = written_;
  // Bytes per second to KiB per second (one 1024th).
  double kbps = speed * 0.0009765625;
  // With an unknown total only the bytes so far and the speed are logged, with no percentage.
  if (total_ <= 0) {
    util::logf(logger_, "http: downloaded {} ({:.1f} KB/s)", util::formatBytes(written_), kbps);
    return;
  }
  std::string eta;
  // No ETA once done, or while no speed has been measured.
  if (speed > 0 && !done) eta = fmt::format(" ETA {:.0f}s", static_cast<double>(total_ - written_) / speed);
  util::logf(logger_, "http: {:.0f}% ({} / {}) {:.1f} KB/s{}",
             static_cast<double>(written_) * 100 / static_cast<double>(total_), util::formatBytes(written_),
             util::formatBytes(total_), kbps, eta);
}

namespace {

// An attempt's error inside a line that already starts with "http: ".
std::string_view withoutPrefix(const Error& err) {
  std::string_view text = err.message();
  if (text.starts_with("http: ")) text.remove_prefix(6);
  return text;
}

}  // namespace

// Returns at the first success; after failed attempt k, unless it is the last, it logs and sleeps
// 2^(k-1) seconds, so four attempts pause 1, 2 and 4 seconds. The final error wraps the last
// attempt's error.
Status withRetry(int maxAttempts, util::Logger& logger, const Sleeper& sleep, const std::function<Status()>& fn) {
  std::optional<Error> last;
  for (int k = 1; k <= maxAttempts; ++k) {
    Status st = fn();
    if (st) return {};
    last = st.error();
    if (k == maxAttempts) break;
    auto pause = std::chrono::seconds(1LL << (k - 1));
    util::logf(logger, "http: attempt {}/{} failed: {} \xE2\x80\x94 retrying in {}", k, maxAttempts,
               withoutPrefix(*last), util::formatDuration(pause));
    sleep(pause);
  }
  return fail(
      Error::wrapping(fmt::format("http: all {} attempts failed: {}", maxAttempts, withoutPrefix(*last)), {*last}));
}

// The download client uses the policy's timeout and the metadata client `metaTimeout`; withRetry's
// pauses go through sleep_, which really sleeps.
HTTPBackend::HTTPBackend(std::shared_ptr<util::Logger> logger, DownloadPolicy policy,
                         std::chrono::milliseconds metaTimeout)
    : logger_(std::move(logger)),
      policy_(std::move(policy)),
      client_(policy_.Timeout),
      metaClient_(metaTimeout),
      sleep_([](std::chrono::nanoseconds d) { std::this_thread::sleep_for(d); }) {}

// Returns the archive's SHA-256 hex digest; the temp file is opened on the first sink call, which
// may carry an empty chunk with the length, so a request that fails before that creates no file.
Result<std::string> HTTPBackend::download(const std::string& url, const std::string& destPath) {
  auto hash = util::Sha256::New();
  if (!hash) return fail(errorf("http: {}", hash.error()));
  // Every use of a cached archive checks its SHA-256 first, so it needs no
  // flush to disk: after a crash a torn file is downloaded again.
  util::AtomicFile file(destPath, util::AtomicFile::Durability::CacheOnly);
  std::optional<progressWriter> progress;
  std::optional<Error> fileError;  // what went wrong on our side of the copy
  auto sink = [&](std::string_view chunk, int64_t length) -> Status {
    if (!progress) {
      if (auto st = file.open(0666); !st) {
        fileError = errorf("http: create temp file: {}", st.error());
        return fail(*fileError);
      }
      // The progress writer takes the length passed with that first call and the observer of this
      // thread at that moment.
      progress.emplace(length, *logger_, currentObserver);
    }
    if (chunk.empty()) return {};
    if (auto st = file.write(chunk); !st) {
      fileError = errorf("http: write {}: {}", destPath, st.error());
      return fail(*fileError);
    }
    hash->update(chunk);
    progress->Write(chunk.size());
    return {};
  };
  auto response = client_.Get(url, sink, kMaxDownloadBytes);
  // Checked first so the message names the file problem rather than the client's report of the
  // transfer the sink stopped.
  if (fileError) return fail(*fileError);
  if (!response) {
    // Once the body has started arriving, a client failure is reported as a failure to write
    // destPath.
    if (progress) return fail(errorf("http: write {}: {}", destPath, response.error()));
    return fail(errorf("http: download {}: {}", url, util::http::reasonOf(response.error())));
  }
  // Any status other than 200 fails, other 2xx included, and nothing is committed to destPath.
  if (response->Status != 200) return fail(errorf("http: download {}: status {}", url, response->Status));
  auto digest = hash->hexDigest();
  if (!digest) return fail(errorf("http: hash {}: {}", destPath, digest.error()));
  // The file is committed under destPath only after the whole body is written and its digest is in
  // hand.
  if (auto st = file.flush(); !st) return fail(errorf("http: close {}: {}", destPath, st.error()));
  if (auto st = file.commit(); !st) return fail(errorf("http: rename {}: {}", destPath, st.error()));
  return digest;
}

// Like download but for metadata: metaClient_ with its own timeout, the kMaxMetaBytes cap,
// AtomicFile's default durability, no hash or progress, and "GET"/"fetchToFile" error texts.
Status HTTPBackend::fetchToFile(const std::string& url, const std::string& destPath) {
  util::AtomicFile file(destPath);
  bool opened = false;
  std::optional<Error> fileError;
  auto sink = [&](std::string_view chunk, int64_t) -> Status {
    if (!opened) {
      if (auto st = file.open(0666); !st) {
        fileError = errorf("fetchToFile: create {}: {}", goQuote(file.tempPath()), st.error());
        return fail(*fileError);
      }
      opened = true;
    }
    if (auto st = file.write(chunk); !st) {
      fileError = errorf("fetchToFile: write {}: {}", goQuote(destPath), st.error());
      return fail(*fileError);
    }
    return {};
  };
  auto response = metaClient_.Get(url, sink, kMaxMetaBytes);
  if (fileError) return fail(*fileError);
  if (!response) {
    if (opened) return fail(errorf("fetchToFile: write {}: {}", goQuote(destPath), response.error()));
    return fail(errorf("GET {}: {}", url, util::http::reasonOf(response.error())));
  }
  if (response->Status != 200) return fail(errorf("GET {}: status {}", url, response->Status));
  if (auto st = file.flush(); !st)
    return fail(errorf("fetchToFile: close {}: {}", goQuote(file.tempPath()), st.error()));
  return file.commit();
}

// SHA-256 is checked when a usable hash exists, reusing `digest` when given and rehashing the file
// otherwise, then PGP when both URLs are set. Returns whether either check ran; a missing hash
// only warns here because PrepareBundle has already applied RequireVerification through
// checkVerifiable.
Result<bool> HTTPBackend::verify(const InstallMethod& method, const std::string& archivePath,
                                 const std::string& cacheDir, const std::string& digest) {
  bool verified = false;
  std::string name = util::path::Base(archivePath);
  if (usableHash(method.SHA256)) {
    Status st =
        digest.empty() ? verifySHA256(archivePath, method.SHA256) : checkSHA256(archivePath, digest, method.SHA256);
    if (!st) return fail(st.error());
    util::logf(*logger_, "http: SHA-256 verified for {}", name);
    verified = true;
  } else {
    util::warnf(*logger_, "http: WARNING \xE2\x80\x94 no SHA-256 hash configured, skipping verification");
  }
  if (!method.PGPKeyURL.empty() && !method.PGPSigURL.empty()) {
    if (auto st = verifyPGP(archivePath, method.PGPKeyURL, method.PGPSigURL, cacheDir); !st) return fail(st.error());
    util::logf(*logger_, "http: PGP signature verified for {}", name);
    verified = true;
  }
  return verified;
}

// Refuses, before any cache lookup or download, a method with neither a usable hash nor both PGP
// URLs, but only when the policy requires verification.
Status HTTPBackend::checkVerifiable(const InstallMethod& method) {
  if (usableHash(method.SHA256) || (!method.PGPKeyURL.empty() && !method.PGPSigURL.empty())) return {};
  if (policy_.RequireVerification) {
    return fail(errorf(
        "no SHA-256 in the catalog for {}: set verify-checksums to false to install unverified downloads", method.URL));
  }
  return {};
}

// Returns the path to reuse, an empty string meaning fetch, or an error when offline and nothing
// usable is cached; online, only a file whose hash matches is reused.
Result<std::string> HTTPBackend::cachedArchive(const InstallMethod& method, const std::string& archivePath) {
  bool hit = cacheValid(archivePath, method.SHA256);
  // Offline, an archive no hash can check is still the one to use: its
  // signature, or the user's choice to install unverified downloads, decides.
  if (!hit && policy_.Offline) {
    // An empty result sends PrepareBundle to fetchArchive, which tries the mirror first.
    if (mirrorServes(method)) return std::string();
    // Offline, a hashed method whose cached file failed the check, or any method with no file,
    // cannot be installed; a file with no hash to check is taken as it is.
    if (usableHash(method.SHA256) || !util::fileExists(archivePath)) return fail(offlineNotCached(method.URL));
    hit = true;
  }
  // Offline, a signed method also needs publisher.asc and archive.sig already beside the archive,
  // or it fails naming the missing one's URL.
  if (hit && policy_.Offline && !method.PGPKeyURL.empty() && !method.PGPSigURL.empty()) {
    std::string dir = util::path::Dir(archivePath);
    for (const auto& [file, url] : {std::pair{"publisher.asc", method.PGPKeyURL}, {"archive.sig", method.PGPSigURL}}) {
      if (!util::fileExists(util::path::Join({dir, file}))) return fail(offlineNotCached(url));
    }
  }
  if (!hit) return std::string();
  // Used now: the cache's pruning goes by modification time, oldest first.
  (void)::utimensat(AT_FDCWD, archivePath.c_str(), nullptr, 0);
  return archivePath;
}

// The mirror is used only for methods with a usable hash, which fromMirror passes on to
// fetchVerified.
bool HTTPBackend::mirrorServes(const InstallMethod& method) const {
  return !policy_.Mirror.empty() && usableHash(method.SHA256);
}

Result<std::string> HTTPBackend::fromMirror(const InstallMethod& method, const std::string& archivePath) {
  auto location = mirrorLocation(policy_.Mirror, method.URL);
  if (!location) return fail(location.error());
  util::logf(*logger_, "http: downloading {} from the mirror {}", method.URL, *location);
  std::optional<progressWriter> progress;
  // Progress only: the writer is made on the first call, with the total passed then and this
  // thread's observer.
  auto observe = [&](std::string_view chunk, int64_t total) {
    if (!progress) progress.emplace(total, *logger_, currentObserver);
    if (!chunk.empty()) progress->Write(chunk.size());
  };
  auto got =
      fetchVerified(client_, *location, archivePath, method.SHA256, util::AtomicFile::Durability::CacheOnly, observe);
  if (!got) return fail(errorf("{}: {}", *location, got.error()));
  // The catalog hash, lower-cased, is returned as the digest, so verify compares against it
  // instead of rehashing the file.
  return util::asciiLower(method.SHA256);
}

// Returns the new archive's digest; online, a mirror failure is logged and the catalog URL is
// tried instead, with four attempts.
Result<std::string> HTTPBackend::fetchArchive(const InstallMethod& method, const std::string& archivePath) {
  if (mirrorServes(method)) {
    auto mirrored = fromMirror(method, archivePath);
    if (mirrored) return mirrored;
    // Offline, the mirror is the one place allowed besides the cache.
    if (policy_.Offline)
      return fail(errorf("{}, and the mirror failed: {}", offlineNotCached(method.URL), mirrored.error()));
    util::logf(*logger_, "http: mirror: {}: using {}", mirrored.error(), method.URL);
  }
  util::logf(*logger_, "http: downloading {}", method.URL);
  std::string digest;
  // Each attempt downloads from the start into the same path; `digest` holds the hash of the
  // attempt that succeeded.
  auto fetched = withRetry(4, *logger_, sleep_, [&]() -> Status {
    auto got = download(method.URL, archivePath);
    if (!got) return fail(got.error());
    digest = std::move(*got);
    return {};
  });
  if (!fetched) return fail(fetched.error());
  return digest;
}

// The format the method names, else the one its archive's name ends in.
static Result<std::string> archiveFormat(const InstallMethod& method, const std::string& name) {
  // An explicit Format wins, then the name's ending; failing both, the error lists every known
  // format, comma-separated.
  if (!method.Format.empty()) return method.Format;
  std::string format = catalog::archiveFormatOf(name);
  if (!format.empty()) return format;
  std::string known;
  for (const std::string& f : catalog::archiveFormats()) known += (known.empty() ? "" : ", ") + f;
  return fail(errorf("http: cannot tell the archive format of {} from its name: the method needs a format ({})",
                     method.URL, known));
}

// The order is kept throughout: checks come before the lock, the lock before the cache lookup, and
// verification before recording, so a failed check deletes the archive and records nothing.
Result<PreparedBundle> HTTPBackend::PrepareBundle(const Tool& tool, const ToolVersion& version,
                                                  const InstallMethod& method, const std::string& jevRoot) {
  if (method.URL.empty()) return fail(errorf("http: no URL specified for {}@{}", tool.ID, version.Version));
  std::string name = archiveName(method.URL);
  // Each of these becomes a path element under the cache, so each must pass checkElement before
  // any path is joined.
  for (auto [what, value] : {std::pair{"tool id", tool.ID}, {"version", version.Version}, {"archive name", name}}) {
    if (auto st = util::path::checkElement(what, value); !st) return fail(errorf("http: {}", st.error()));
  }
  if (auto st = checkVerifiable(method); !st) return fail(st.error());
  // An empty CacheDir in the policy means the data root's own cache.
  std::string cache = policy_.CacheDir.empty() ? util::DataRoot(jevRoot).cache() : policy_.CacheDir;
  std::string cacheDir = util::path::Join({cache, tool.ID, version.Version});
  // Held until the bundle's cleanup, after extraction: no pruning, by this
  // process or another, removes the archive meanwhile.
  auto inUse = useArchiveDir(cacheDir);
  // On failure the lock was never taken, so nothing needs releasing.
  if (!inUse) return fail(errorf("http: create cache dir: {}", inUse.error()));
  std::string archivePath = util::path::Join({cacheDir, name});
  std::string digest;  // of the archive just downloaded
  auto cached = cachedArchive(method, archivePath);
  if (!cached) return fail(cached.error());
  // A non-empty path is a cache hit; only a fetch sets `digest`.
  if (!cached->empty()) {
    util::logf(*logger_, "http: using cached {}", archivePath);
  } else if (auto fetched = fetchArchive(method, archivePath); !fetched) {
    return fail(fetched.error());
  } else {
    digest = std::move(*fetched);
  }
  auto verified = verify(method, archivePath, cacheDir, digest);
  if (!verified) {
    // For the warning's "received" value a cached file is hashed now, giving an empty string if
    // that fails too.
    if (digest.empty()) digest = util::sha256File(archivePath).value_or("");
    (void)util::removeAll(archivePath);
    // Corrupted or tampered with: the user hears of it even when another
    // method then installs the tool.
    if (errorIs(verified.error(), ErrSHA256Mismatch)) {
      util::warnf(
          *logger_,
          "http: WARNING \xE2\x80\x94 SHA-256 mismatch for {}: expected {}, received {}; the download was deleted",
          method.URL, method.SHA256, digest);
    }
    return fail(verified.error());
  }
  auto format = archiveFormat(method, name);
  if (!format) return fail(format.error());
  // Pruning removes only what is recorded: what jev downloaded, or what its
  // hash shows to be the archive jev would have downloaded there.
  if (!digest.empty() || usableHash(method.SHA256)) {
    // A recording failure only logs: the install goes on, and the archive simply stays outside
    // pruning.
    if (auto st = recordDownload(cache, tool.ID, version.Version, name); !st)
      util::logf(*logger_, "http: {} (the archive will not be pruned)", st.error());
  }
  // The descriptor moves into a shared_ptr, so every copy of the Cleanup lambda shares one lock,
  // and resetting it lets pruning remove the directory's archives again.
  auto held = std::make_shared<util::UniqueFd>(std::move(*inUse));
  // Verified tells whether a SHA-256 or PGP check ran; false is possible only when the policy does
  // not require verification.
  return PreparedBundle{.Bundle = {.ToolID = tool.ID,
                                   .ToolName = tool.Name,
                                   .Version = version.Version,
                                   .ArchivePath = archivePath,
                                   .Format = *format,
                                   .BinPath = method.BinPath,
                                   .Binaries = {binaryName(tool, method)},
                                   .LinkNames = {linkName(tool, method)},
                                   .SHA256 = method.SHA256,
                                   .Verified = *verified,
                                   .Method = "http",
                                   .DataDirs = method.DataDirs},
                        .Cleanup = [held]() { held->reset(); }};
}

}  // namespace jev::installer
