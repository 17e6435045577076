#include "search/github.h"

#include <re2/re2.h>

#include <fmt/format.h>

#include "util/hosts.h"
#include "util/json.h"
#include "util/json_reader.h"
#include "util/text.h"

namespace jev::search {

const Error ErrRateLimited = Error::sentinel("github API rate limit reached \xE2\x80\x94 try again later");

namespace {

constexpr uint64_t kMaxSearchBody = 1 << 20;

// Keeps unreserved bytes, turns a space into '+' and percent-encodes every other byte in
// upper-case hex, so each byte of a multi-byte character gets its own escape. The ':' and '+' in
// buildSearchQuery's output are encoded too, as %3A and %2B.
std::string formEncode(std::string_view s) {
  std::string out;
  for (unsigned char c : s) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
      out += static_cast<char>(c);
    } else if (c == ' ') {
      out += '+';
    } else {
      out += fmt::format("%{:02X}", c);
    }
  }
  return out;
}

// The host part of an absolute address as written, port included.
std::string hostOf(std::string_view url) {
  size_t scheme = url.find("://");
  if (scheme == std::string_view::npos) return "";
  std::string_view rest = url.substr(scheme + 3);
  rest = rest.substr(0, rest.find_first_of("/?#"));
  if (size_t at = rest.rfind('@'); at != std::string_view::npos) rest.remove_prefix(at + 1);
  return std::string(rest);
}

// The reader's error is checked once, after every item's fields are read; a non-empty updated_at
// must be RFC 3339, and one bad item fails the whole page.
Result<std::vector<RepoMeta>> parseSearchResponse(std::string_view body) {
  auto doc = util::json::parse(body);
  if (!doc) return fail(doc.error());
  std::vector<RepoMeta> items;
  util::json::Reader r(*doc, "response");
  r.objects<RepoMeta>("items", items, [](util::json::Reader& item, RepoMeta& m) {
    item.text("html_url", m.URL).text("name", m.RepoName).text("description", m.Description);
    item.integer("stargazers_count", m.Stars).text("updated_at", m.UpdatedAt);
    item.object("owner", [&](util::json::Reader& owner) { owner.text("login", m.Owner); });
  });
  if (r.error()) return fail(Error(*r.error()));
  for (const RepoMeta& m : items) {
    if (!m.UpdatedAt.empty() && !util::isRFC3339(m.UpdatedAt)) {
      return fail(errorf("updated_at {}: not an RFC 3339 time", m.UpdatedAt));
    }
  }
  return items;
}

}  // namespace

bool isValidOwner(std::string_view owner) {
  // The first alternative needs 2 to 39 characters and neither starts nor ends with a hyphen; the
  // second covers a single character, which the first cannot match.
  static const RE2 pattern("[a-zA-Z0-9][a-zA-Z0-9-]{0,37}[a-zA-Z0-9]|[a-zA-Z0-9]");
  return RE2::FullMatch(owner, pattern);
}

bool isValidRepoName(std::string_view name) {
  // A dot is not in the set, so a name such as "name.js" fails.
  static const RE2 pattern("[a-zA-Z0-9_-]{1,100}");
  return RE2::FullMatch(name, pattern);
}

OwnerRepo parseGitHubURL(std::string_view rawURL) {
  std::string prefix = "https://" + util::hosts::githubWeb() + "/";
  // Only https on the exact web host matches; another scheme or host, or an explicit port, fails
  // here.
  if (!rawURL.starts_with(prefix)) return {};
  std::string_view rest = rawURL.substr(prefix.size());
  size_t slash = rest.find('/');
  // Needs a '/' with something after it: both "owner" and "owner/" give the empty pair.
  if (slash == std::string_view::npos || slash + 1 == rest.size()) return {};
  std::string_view owner = rest.substr(0, slash), repo = rest.substr(slash + 1);
  // A further path, query or fragment is refused, so tree and blob addresses and a trailing slash
  // all fail.
  if (repo.find_first_of("/?#") != std::string_view::npos) return {};
  if (!isValidOwner(owner) || !isValidRepoName(repo)) return {};
  return {std::string(owner), std::string(repo)};
}

std::string buildSearchQuery(Since since) {
  if (!since) return "topic:jev-profile";
  // The time is floored to whole days, so any moment within a UTC day gives that day's date.
  std::chrono::year_month_day day{std::chrono::floor<std::chrono::days>(*since)};
  return fmt::format("topic:jev-profile+pushed:>{:04}-{:02}-{:02}", int(day.year()), unsigned(day.month()),
                     unsigned(day.day()));
}

std::string buildGitHubSearchURL(const std::string& q, int perPage, int page) {
  // Parameters are written in name order; only q needs encoding, the others are integers.
  return fmt::format("https://{}/search/repositories?page={}&per_page={}&q={}&sort=updated", util::hosts::githubAPI(),
                     page, perPage, formEncode(q));
}

std::vector<std::string> searchRequestHeaders() {
  return {"Accept: application/vnd.github+json", "X-GitHub-Api-Version: 2022-11-28",
          "User-Agent: jev-search-index/1.0"};
}

GitHubProvider::GitHubProvider() : GitHubProvider(true) {}

GitHubProvider::GitHubProvider(bool withClient) {
  // Without a client, searchPage fails at once with "build request: no HTTP client".
  if (withClient) client_.emplace(std::chrono::seconds(30));
}

bool GitHubProvider::ValidateRepoURL(const std::string& url) const {
  OwnerRepo r = parseGitHubURL(url);
  return !r.owner.empty() && !r.repo.empty();
}

std::string GitHubProvider::RawFileURL(const std::string& repoURL, const std::string& path) const {
  OwnerRepo r = parseGitHubURL(repoURL);
  // An address parseGitHubURL refuses gives "", which Provider callers read as not accepted; the
  // path is appended as given and always read from the main branch.
  if (r.owner.empty()) return "";
  return "https://" + util::hosts::githubRaw() + "/" + r.owner + "/" + r.repo + "/main/" + path;
}

Result<GitHubProvider::Page> GitHubProvider::searchPage(const std::string& q, int perPage, int page) {
  if (!client_) return fail(Error("build request: no HTTP client"));
  std::string body;
  // Chunks are gathered into `body`; kMaxSearchBody is passed to the client as the byte cap.
  auto response = client_->Get(buildGitHubSearchURL(q, perPage, page),
                               [&](std::string_view chunk, int64_t) -> Status {
                                 body.append(chunk);
                                 return {};
                               },
                               kMaxSearchBody, {.Headers = searchRequestHeaders()});
  if (!response) return fail(errorf("github search: {}", response.error()));
  auto remaining = response->Headers.find("x-ratelimit-remaining");
  // A remaining quota of 0, 1 or 2 marks a successful page as rate-limited, so Search keeps its
  // items but makes no further request.
  bool low = remaining != response->Headers.end() &&
             (remaining->second == "0" || remaining->second == "1" || remaining->second == "2");
  // 403 and 429 give an empty page flagged rate-limited rather than an error; Search turns that
  // flag into ErrRateLimited.
  if (response->Status == 403 || response->Status == 429) return Page{.rateLimited = true};
  if (response->Status != 200) return fail(errorf("github search: HTTP {}", response->Status));
  auto items = parseSearchResponse(body);
  if (!items) return fail(errorf("parse github response: {}", items.error()));
  // A page shorter than perPage ends the walk; a full one suggests there may be another.
  bool more = static_cast<int>(items->size()) >= perPage;
  return Page{.items = std::move(*items), .hasMore = more, .rateLimited = low};
}

SearchResults GitHubProvider::Search(Since since) {
  std::string q = buildSearchQuery(since);
  SearchResults results;
  // Offline, no request is made; the error names the first-page address in the form Provider
  // documents.
  if (Offline()) {
    results.Err = errorf("offline mode: {} is not in the cache", buildGitHubSearchURL(q, 100, 1));
    return results;
  }
  // At most three pages of 100, so one search returns at most 300 repositories.
  for (int page = 1; page <= 3; ++page) {
    auto got = searchPage(q, 100, page);
    if (!got) {
      results.Err = got.error();
      return results;
    }
    // Items are appended before the rate-limit check, so a page whose quota ran low still
    // contributes its results alongside ErrRateLimited.
    results.Repos.insert(results.Repos.end(), got->items.begin(), got->items.end());
    if (got->rateLimited) {
      results.Err = ErrRateLimited;
      return results;
    }
    if (!got->hasMore) break;
  }
  return results;
}

util::http::Client& fetchClient() {
  // A function-local static: built once on first call, with initialisation made thread-safe by the
  // language, and shared by every caller.
  static util::http::Client client(std::chrono::seconds(10));
  return client;
}

util::http::RequestOptions fetchOptions(std::vector<std::string> headers) {
  return {.Headers = std::move(headers),
          .CheckRedirect = [](const std::string& target) -> Status {
            // Each redirect target's host, port included, must equal the raw-content host exactly;
            // any other host, or the same host with a port, is blocked and quoted in the message.
            std::string host = hostOf(target);
            if (host != util::hosts::githubRaw()) {
              return fail(errorf("redirect to unexpected host {} blocked", util::goQuote(host)));
            }
            return {};
          },
          // Only the request's time-out bounds redirects within the host.
          .MaxRedirects = 1000};
}

}  // namespace jev::search
