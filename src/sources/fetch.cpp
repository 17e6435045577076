// Fetching a source: an archive and its signature over HTTP, a repository
// through `git` run as a child (never through a shell) with a time-out.
#include <fmt/format.h>

#include <algorithm>

#include "sources/internal.h"
#include "util/fs.h"
#include "util/http.h"
#include "util/process.h"
#include "util/text.h"

namespace jev::sources::detail {

namespace {

bool isLoopbackHost(std::string_view host) {
  if (host == "localhost" || host == "[::1]") return true;
  if (!host.starts_with("127.")) return false;
  return std::all_of(host.begin(), host.end(), [](char c) { return (c >= '0' && c <= '9') || c == '.'; });
}

// The host of an address after its scheme, port left off.
std::string_view hostOf(std::string_view rest) {
  std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
  if (authority.starts_with("[")) return authority.substr(0, authority.find(']') + 1);
  return authority.substr(0, authority.find(':'));
}

// Children of git ask nobody for a password and speak only the protocols
// a source may use.
std::vector<std::string> gitEnvironment(bool http) {
  return util::process::environWith({{"GIT_TERMINAL_PROMPT", "0"},
                                     {"GIT_ASKPASS", ""},
                                     {"SSH_ASKPASS", ""},
                                     {"GIT_ALLOW_PROTOCOL", http ? "https:ssh:file:http" : "https:ssh:file"},
                                     {"LC_ALL", "C"}});
}

Result<util::process::Output> runGit(std::vector<std::string> args, std::chrono::seconds timeout, bool http = false) {
  std::optional<std::string> git = util::process::lookPath("git");
  if (!git) return fail(Error("git not found in PATH"));
  std::string what = "git " + args.front();
  args.insert(args.begin(), *git);
  auto out = util::process::runCaptured({.argv = args, .env = gitEnvironment(http), .timeout = timeout});
  if (!out) return fail(errorf("{}: {}", what, out.error()));
  if (out->timedOut) return fail(errorf("{}: timed out after {}s", what, timeout.count()));
  return out;
}

Status gitOK(const Result<util::process::Output>& out) {
  if (!out) return fail(out.error());
  if (out->status.success()) return {};
  std::string why = util::process::reasonFromText(out->err);
  return fail(Error(why.empty() ? util::process::describe(out->status) : why));
}

}  // namespace

bool isSafeAddress(std::string_view url) {
  if (url.starts_with("https://")) return url.size() > 8;
  if (!url.starts_with("http://")) return false;
  std::string_view rest = url.substr(7);
  std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
  if (authority.find('@') != std::string_view::npos) return false;
  return isLoopbackHost(hostOf(rest));
}

Status download(const std::string& url, const std::string& dest, uint64_t maxBytes, std::chrono::seconds timeout) {
  util::AtomicFile out(dest, util::AtomicFile::Durability::CacheOnly);
  if (auto st = out.open(0644); !st) return st;
  util::http::Client client(timeout);
  // A redirect may lead only where a source's address may: loopback http
  // never hands the archive or its signature on to a plain-http host.
  util::http::RequestOptions options{.CheckRedirect = [](const std::string& target) -> Status {
    if (isSafeAddress(target)) return {};
    return fail(errorf("redirect to {} refused: a source may use only https (or loopback http) addresses",
                       util::goQuote(target)));
  }};
  auto got = client.Get(
      url, [&](std::string_view chunk, int64_t) { return out.write(chunk); }, maxBytes, options);
  if (!got) return fail(got.error());
  if (got->Status != 200) return fail(errorf("fetch {}: HTTP {}", url, got->Status));
  return out.commit();
}

Result<std::string> gitClone(const std::string& url, const std::string& dir, std::chrono::seconds timeout) {
  bool http = url.starts_with("http://");
  auto cloned = runGit({"clone", "--quiet", "--depth", "1", "--", url, dir}, timeout, http);
  if (auto st = gitOK(cloned); !st) return fail(errorf("git clone {}: {}", url, st.error()));
  auto head = runGit({"-C", dir, "rev-parse", "HEAD"}, timeout);
  if (auto st = gitOK(head); !st) return fail(errorf("git rev-parse: {}", st.error()));
  return std::string(util::trimSpace(head->out));
}

Result<bool> gitDescends(const std::string& dir, const std::string& older, const std::string& newer,
                         std::chrono::seconds timeout) {
  auto shallow = runGit({"-C", dir, "rev-parse", "--is-shallow-repository"}, timeout);
  if (auto st = gitOK(shallow); !st) return fail(errorf("git rev-parse: {}", st.error()));
  if (util::trimSpace(shallow->out) == "true") {
    auto deepened = runGit({"-C", dir, "fetch", "--quiet", "--unshallow", "origin"}, timeout, true);
    if (auto st = gitOK(deepened); !st) return fail(errorf("git fetch: {}", st.error()));
  }
  auto ancestor = runGit({"-C", dir, "merge-base", "--is-ancestor", older, newer}, timeout);
  if (!ancestor) return fail(ancestor.error());
  // 1: not an ancestor; 128: `older` is not in the history at all.
  return ancestor->status.success();
}

}  // namespace jev::sources::detail
