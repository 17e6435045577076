/*
 * Maps http and https archive addresses onto files in a mirror, which is either an absolute folder
 * or a base address, and fills such a folder from the catalog. mirrorRelativePath turns an address
 * into "<lowercased host>/<path elements>" and refuses any address that cannot name one plain
 * file; mirrorLocation puts the mirror in front of that path. fetchVerified copies from an address
 * or a local file into an AtomicFile, hashing as it writes, and commits only when the SHA-256
 * matches. writeMirror passes each artifact that mirrorArtifacts collects to mirrorOne and counts
 * the outcomes.
 */
#include "installer/mirror.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <set>

#include "installer/http_backend.h"
#include "util/path.h"
#include "util/sha256.h"
#include "util/text.h"

namespace jev::installer {

namespace {

// Only these two schemes count as addresses: fetchVerified reads any other source as a local file,
// and mirrorRelativePath refuses it.
bool isAddress(std::string_view s) { return s.starts_with("http://") || s.starts_with("https://"); }

Error notMirrorable(const std::string& url, const char* why) {
  return errorf("not mirrorable: {}: {}", util::goQuote(url), why);
}

// Letters, digits, "-" and "." in labels that neither start nor end with
// "." or "-", then an optional ":<digits>".
bool plainHost(std::string_view host) {
  // The port starts at the first ":", so "h:" (empty port) and "h:1:2" (":" in the port) are both
  // refused.
  size_t colon = host.find(':');
  std::string_view name = host.substr(0, colon), port;
  if (colon != std::string_view::npos) {
    port = host.substr(colon + 1);
    if (port.empty() || port.find_first_not_of("0123456789") != std::string_view::npos) return false;
  }
  if (name.empty() || name.front() == '.' || name.front() == '-' || name.back() == '.' || name.back() == '-') {
    return false;
  }
  // Rejecting ".." also rejects empty labels such as "a..b".
  if (name.find("..") != std::string_view::npos) return false;
  return name.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-.") ==
         std::string_view::npos;
}

// Control characters, space, DEL, and the characters that begin an escape, a query or a fragment,
// plus backslash; any one of them makes the address unmirrorable.
bool oddChar(unsigned char c) { return c <= 0x20 || c == 0x7f || c == '%' || c == '\\' || c == '?' || c == '#'; }

}  // namespace

bool isFolderMirror(const std::string& mirror) { return util::path::IsAbs(mirror); }

Result<std::string> mirrorRelativePath(const std::string& url) {
  if (!isAddress(url)) return fail(notMirrorable(url, "not an http or https address"));
  // isAddress has already checked the scheme, so "://" is present and the slice after it is valid.
  std::string_view rest = std::string_view(url).substr(url.find("://") + 3);
  for (char c : rest) {
    if (oddChar(static_cast<unsigned char>(c))) {
      return fail(notMirrorable(url, "a query, fragment, escape or white space in the address"));
    }
  }
  size_t slash = rest.find('/');
  std::string_view host = rest.substr(0, slash);
  if (!plainHost(host)) return fail(notMirrorable(url, "the host is not a plain host name"));
  // The host is lowercased so "Example.COM" and "example.com" share one folder; a port stays in
  // the path, e.g. "h:8080/a.tgz".
  std::string out = util::asciiLower(host);
  std::string_view path = slash == std::string_view::npos ? std::string_view() : rest.substr(slash);
  bool any = false;
  for (const std::string& element : util::split(path, "/")) {
    if (element.empty() || element == ".") continue;
    if (element == "..") return fail(notMirrorable(url, "a \"..\" element in the path"));
    out += "/";
    out += element;
    any = true;
  }
  if (!any || path.ends_with("/")) return fail(notMirrorable(url, "no file name in the path"));
  return out;
}

Result<std::string> mirrorLocation(const std::string& mirror, const std::string& url) {
  auto rel = mirrorRelativePath(url);
  if (!rel) return fail(rel.error());
  if (isFolderMirror(mirror)) return util::path::Join({mirror, *rel});
  std::string_view base = mirror;
  while (base.ends_with("/")) base.remove_suffix(1);
  return std::string(base) + "/" + *rel;
}

namespace {

// Hands `source` to `each` chunk by chunk, an empty first chunk with its size.
Status copyLocal(const std::string& source, const std::function<Status(std::string_view, int64_t)>& each) {
  util::UniqueFd fd(::open(source.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return fail(Error::fromErrno("open", source, errno));
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return fail(Error::fromErrno("stat", source, errno));
  if (!S_ISREG(st.st_mode)) return fail(errorf("{} is not a regular file", source));
  // The first call passes an empty chunk, so the sink opens the destination even when the source
  // file is empty.
  if (auto s = each({}, st.st_size); !s) return s;
  std::string buf(1 << 20, '\0');
  for (;;) {
    ssize_t n = ::read(fd.get(), buf.data(), buf.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(Error::fromErrno("read", source, errno));
    if (n == 0) return {};
    if (auto s = each(std::string_view(buf.data(), static_cast<size_t>(n)), st.st_size); !s) return s;
  }
}

}  // namespace

Result<uint64_t> fetchVerified(util::http::Client& client, const std::string& source, const std::string& dest,
                               const std::string& expectedSHA256, util::AtomicFile::Durability durability,
                               const ChunkObserver& observer) {
  auto hash = util::Sha256::New();
  if (!hash) return fail(hash.error());
  util::AtomicFile file(dest, durability);
  bool opened = false;
  uint64_t bytes = 0;
  std::optional<Error> fileError;
  // The sink opens the file at the first chunk, so a request that fails before any data arrives
  // creates no file. Its own open and write errors are kept in fileError and reported instead of
  // the error the client returns.
  auto sink = [&](std::string_view chunk, int64_t total) -> Status {
    if (!opened) {
      if (auto st = file.open(0644); !st) return fail(*(fileError = st.error()));
      opened = true;
    }
    if (observer) observer(chunk, total);
    if (chunk.empty()) return {};
    if (auto st = file.write(chunk); !st) return fail(*(fileError = st.error()));
    hash->update(chunk);
    bytes += chunk.size();
    return {};
  };
  if (isAddress(source)) {
    auto response = client.Get(source, sink, kMaxDownloadBytes);
    // A sink failure also makes Get fail, so fileError is checked first to report the real cause.
    if (fileError) return fail(*fileError);
    if (!response) return fail(response.error());
    if (response->Status != 200) return fail(errorf("status {}", response->Status));
  } else if (auto st = copyLocal(source, sink); !st) {
    return fail(st.error());
  }
  // If the file was never opened, no chunk arrived, not even an empty one.
  if (!opened) return fail(errorf("{}: nothing read", source));
  auto digest = hash->hexDigest();
  if (!digest) return fail(digest.error());
  // The expected hash is lowercased before it is compared with the computed digest.
  if (*digest != util::asciiLower(expectedSHA256)) {
    return fail(errorf("SHA-256 mismatch: expected {}, got {}", expectedSHA256, *digest));
  }
  // On a mismatch the function returns before commit, so the AtomicFile is never committed.
  if (auto st = file.commit(); !st) return fail(st.error());
  return bytes;
}

std::vector<MirrorArtifact> mirrorArtifacts(const std::vector<const catalog::Tool*>& tools) {
  std::vector<MirrorArtifact> out;
  std::set<std::string> seen;
  // Entries are deduplicated by URL, and the SHA-256 from the first occurrence is kept. Empty URLs
  // are skipped.
  auto add = [&](const std::string& url, const std::string& sha) {
    if (!url.empty() && seen.insert(url).second) out.push_back({.URL = url, .SHA256 = sha});
  };
  for (const catalog::Tool* tool : tools) {
    for (const catalog::ToolVersion& v : tool->Versions) {
      for (const catalog::InstallMethod& m : v.InstallMethods) {
        // Only http methods are collected, but binaries are taken for every platform.
        if (m.Type == "http") add(m.URL, m.SHA256);
      }
      for (const auto& [platform, binary] : v.Binaries) add(binary.URL, binary.SHA256);
    }
  }
  return out;
}

namespace {

MirrorEvent mirrorOne(const std::string& dir, const MirrorArtifact& a, util::http::Client& client) {
  auto rel = mirrorRelativePath(a.URL);
  // An address that cannot be mapped is reported with the address itself as its Path.
  if (!rel) return {.Path = a.URL, .Kind = "fail", .Err = rel.error()};
  MirrorEvent ev{.Path = *rel};
  // Nothing is fetched without a usable hash, because the mirror holds only hash-checked bytes.
  if (!usableHash(a.SHA256)) {
    ev.Kind = "fail";
    ev.Err = Error("no SHA-256 in the catalog");
    return ev;
  }
  std::string dest = util::path::Join({dir, *rel});
  // A file that is already present and matches its hash is skipped without any network access.
  if (cacheValid(dest, a.SHA256)) {
    ev.Kind = "skip";
    return ev;
  }
  if (auto st = util::mkdirAll(util::path::Dir(dest), 0755); !st) {
    ev.Kind = "fail";
    ev.Err = st.error();
    return ev;
  }
  auto got = fetchVerified(client, a.URL, dest, a.SHA256);
  if (!got) {
    ev.Kind = "fail";
    ev.Err = got.error();
    return ev;
  }
  ev.Kind = "ok";
  ev.Bytes = *got;
  return ev;
}

}  // namespace

MirrorSummary writeMirror(const std::string& dir, const std::vector<MirrorArtifact>& artifacts,
                          util::http::Client& client, const std::function<void(const MirrorEvent&)>& onEvent) {
  MirrorSummary sum;
  for (const MirrorArtifact& a : artifacts) {
    // A failure does not stop the loop. Any Kind other than "ok" or "skip" counts as failed.
    MirrorEvent ev = mirrorOne(dir, a, client);
    if (ev.Kind == "ok") {
      ++sum.Files;
      sum.Bytes += ev.Bytes;
    } else if (ev.Kind == "skip") {
      ++sum.Skipped;
    } else {
      ++sum.Failed;
    }
    if (onEvent) onEvent(ev);
  }
  return sum;
}

}  // namespace jev::installer
