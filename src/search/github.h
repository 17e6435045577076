// Community repositories on GitHub: recognising their addresses, the
// addresses of raw files in them, and searching the API for them.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/error.h"
#include "util/http.h"

namespace jev::search {

// One repository found by a search.
struct RepoMeta {
  std::string URL{};
  std::string Owner{};
  std::string RepoName{};
  std::string Description{};
  int64_t Stars = 0;
  std::string UpdatedAt{};  // RFC 3339
};

// What a search reports when the API's quota is spent; compare with errorIs.
extern const Error ErrRateLimited;

// A lower bound for a search; none means no bound.
using Since = std::optional<std::chrono::sys_seconds>;

// What a search found, and the error that stopped it early, if any: both
// can be set at once.
struct SearchResults {
  std::vector<RepoMeta> Repos{};
  std::optional<Error> Err{};
};

class Provider {
 public:
  virtual ~Provider() = default;
  virtual std::string ID() const = 0;
  // The address of `path` in the repository; "" for an address not accepted.
  virtual std::string RawFileURL(const std::string& repoURL, const std::string& path) const = 0;
  virtual SearchResults Search(Since since) = 0;
  virtual bool ValidateRepoURL(const std::string& url) const = 0;

  // Offline, nothing is fetched: every fetch fails as "offline mode: <url>
  // is not in the cache".
  void SetOffline(bool offline) { offline_ = offline; }
  bool Offline() const { return offline_; }

 private:
  bool offline_ = false;
};

class GitHubProvider : public Provider {
 public:
  // With a client for the search API (30 s per request).
  GitHubProvider();
  // Only the address rules, as `inspect` needs; Search then fails.
  static GitHubProvider withoutSearchClient() { return GitHubProvider(false); }

  std::string ID() const override { return "github"; }
  std::string RawFileURL(const std::string& repoURL, const std::string& path) const override;
  // Up to three pages of 100, stopping early at a short page; partial
  // results come back with the error that stopped them.
  SearchResults Search(Since since) override;
  bool ValidateRepoURL(const std::string& url) const override;

  struct Page {
    std::vector<RepoMeta> items{};
    bool hasMore = false;
    bool rateLimited = false;
  };
  Result<Page> searchPage(const std::string& q, int perPage, int page);

 private:
  explicit GitHubProvider(bool withClient);
  std::optional<util::http::Client> client_;
};

struct OwnerRepo {
  std::string owner;
  std::string repo;
};
// Owner and repository of "https://<web host>/<owner>/<repo>" exactly; both
// empty for anything else.
OwnerRepo parseGitHubURL(std::string_view rawURL);
bool isValidOwner(std::string_view owner);
bool isValidRepoName(std::string_view name);

// "topic:jev-profile", with "+pushed:>YYYY-MM-DD" (the UTC date) for a bound.
std::string buildSearchQuery(Since since);
// The API address, its parameters sorted and form-encoded.
std::string buildGitHubSearchURL(const std::string& q, int perPage, int page);
// The header lines of a search request.
std::vector<std::string> searchRequestHeaders();

// The client for raw files: 10 s per request, redirects only within the
// raw-content host ("redirect to unexpected host %q blocked" otherwise).
util::http::Client& fetchClient();
util::http::RequestOptions fetchOptions(std::vector<std::string> headers);

}  // namespace jev::search
