// The GitHub provider and the community fetch against a loopback HTTPS
// server standing in for the API and raw-content hosts.
#include <gtest/gtest.h>

#include <filesystem>

#include "search/fetch.h"
#include "search/github.h"
#include "support.h"

namespace jev::search {
namespace {

using test::EnvGuard;

TEST(GitHubAddressTest, OnlyPlainRepositoryAddresses) {
  EnvGuard web{"JEV_GITHUB_WEB_HOST", "github.com"};
  EnvGuard raw{"JEV_GITHUB_RAW_HOST", "raw.githubusercontent.com"};
  GitHubProvider p = GitHubProvider::withoutSearchClient();
  for (const std::string& ok : std::vector<std::string>{"https://github.com/owner/repo", "https://github.com/a/b_c-d",
                                                        "https://github.com/" + std::string(39, 'o') + "/r"}) {
    EXPECT_TRUE(p.ValidateRepoURL(ok)) << ok;
  }
  for (const std::string& bad : std::vector<std::string>{
           "https://github.com/owner/repo/", "https://github.com/owner/repo.git", "https://github.com/owner/repo?x=1",
           "http://github.com/owner/repo", "https://GitHub.com/owner/repo", "github.com/owner/repo",
           "https://github.com/" + std::string(40, 'o') + "/r", "https://github.com/-owner/repo",
           "https://github.com/owner-/repo", "https://github.com/owner/", "https://github.com/owner",
           "https://github.com/o/r#readme", "https://github.com/o/r/tree/main"}) {
    EXPECT_FALSE(p.ValidateRepoURL(bad)) << bad;
    EXPECT_EQ(p.RawFileURL(bad, "profile.yaml"), "") << bad;
  }
  EXPECT_EQ(p.RawFileURL("https://github.com/o/r", "profile.yaml"),
            "https://raw.githubusercontent.com/o/r/main/profile.yaml");
  EXPECT_EQ(p.ID(), "github");
}

TEST(GitHubSearchTest, QueryAndAddress) {
  EnvGuard api{"JEV_GITHUB_API_HOST", "api.github.com"};
  EXPECT_EQ(buildSearchQuery(std::nullopt), "topic:jev-profile");
  // 00:30 on March 1st at +02:00 is still February 28th in UTC.
  auto since =
      std::chrono::sys_days{std::chrono::year{2026} / 2 / 28} + std::chrono::hours(22) + std::chrono::minutes(30);
  EXPECT_EQ(buildSearchQuery(std::chrono::sys_seconds(since)), "topic:jev-profile+pushed:>2026-02-28");
  EXPECT_EQ(buildGitHubSearchURL("topic:jev-profile+pushed:>2026-02-28", 100, 2),
            "https://api.github.com/search/repositories?page=2&per_page=100&q=topic%3Ajev-profile%2Bpushed%3A%3E2026-"
            "02-28&sort=updated");
}

class LoopbackTest : public ::testing::Test {
 protected:
  test::TempDir t;
  std::string serve = t.mkdir("serve");
  test::HttpServer server{serve, true};
  std::string host = server.url("").substr(std::string("https://").size());
  EnvGuard ca{"JEV_CA_BUNDLE", serve + "/cert.pem"};
  EnvGuard api{"JEV_GITHUB_API_HOST", host};
  EnvGuard raw{"JEV_GITHUB_RAW_HOST", host};
  EnvGuard web{"JEV_GITHUB_WEB_HOST", "github.com"};

  // Page `page` of the search: `count` items, and optionally a status and
  // the remaining quota.
  void page(int page, int count, const std::string& status = "", const std::string& remaining = "") {
    std::string items;
    for (int i = 0; i < count; ++i) {
      std::string name = "r" + std::to_string(page) + "-" + std::to_string(i);
      items += (i ? "," : "") + std::string(R"({"html_url":"https://github.com/o/)") + name + R"(","name":")" + name +
               R"(","description":null,"stargazers_count":)" + std::to_string(i) +
               R"(,"updated_at":"2026-01-01T00:00:00Z","owner":{"login":"o"},"topics":["x"]})";
    }
    std::string base = "api/page-" + std::to_string(page);
    t.write("serve/" + base + ".json", R"({"total_count":1,"items":[)" + items + "]}");
    if (!status.empty()) t.write("serve/" + base + ".status", status);
    if (!remaining.empty()) t.write("serve/" + base + ".remaining", remaining);
  }
  size_t searchRequests() {
    size_t n = 0;
    for (const std::string& r : server.requests()) n += r.starts_with("/search/repositories?");
    return n;
  }
};

TEST_F(LoopbackTest, SearchPagesUntilAShortPage) {
  page(1, 100);
  page(2, 40);
  GitHubProvider p;
  SearchResults r = p.Search(std::nullopt);
  ASSERT_FALSE(r.Err) << r.Err->message();
  ASSERT_EQ(r.Repos.size(), 140u);
  EXPECT_EQ(r.Repos[0].URL, "https://github.com/o/r1-0");
  EXPECT_EQ(r.Repos[0].Owner, "o");
  EXPECT_EQ(r.Repos[0].Description, "");
  EXPECT_EQ(r.Repos[139].Stars, 39);
  EXPECT_EQ(server.requests()[0], "/search/repositories?page=1&per_page=100&q=topic%3Ajev-profile&sort=updated");
  EXPECT_EQ(searchRequests(), 2u);
}

TEST_F(LoopbackTest, SearchStopsAfterThreeFullPages) {
  for (int i = 1; i <= 4; ++i) page(i, 100);
  GitHubProvider p;
  SearchResults r = p.Search(std::nullopt);
  EXPECT_FALSE(r.Err);
  EXPECT_EQ(r.Repos.size(), 300u);
  EXPECT_EQ(searchRequests(), 3u);
}

TEST_F(LoopbackTest, RateLimitsAndFailures) {
  GitHubProvider p;
  page(1, 100, "", "2");
  SearchResults low = p.Search(std::nullopt);
  EXPECT_EQ(low.Repos.size(), 100u) << "the page's items come back with the error";
  ASSERT_TRUE(low.Err);
  EXPECT_TRUE(errorIs(*low.Err, ErrRateLimited));
  EXPECT_EQ(low.Err->message(), "github API rate limit reached \xE2\x80\x94 try again later");

  page(1, 100, "", "02");  // a leading zero is not low
  page(2, 0, "500");
  SearchResults broken = p.Search(std::nullopt);
  EXPECT_EQ(broken.Repos.size(), 100u);
  ASSERT_TRUE(broken.Err);
  EXPECT_EQ(broken.Err->message(), "github search: HTTP 500");

  for (const char* status : {"403", "429"}) {
    page(1, 0, status);
    SearchResults limited = p.Search(std::nullopt);
    EXPECT_TRUE(limited.Repos.empty());
    ASSERT_TRUE(limited.Err);
    EXPECT_TRUE(errorIs(*limited.Err, ErrRateLimited)) << status;
  }

  std::filesystem::remove(serve + "/api/page-1.status");
  t.write("serve/api/page-1.json", R"({"items":[{"html_url":5}]})");
  SearchResults bad = p.Search(std::nullopt);
  ASSERT_TRUE(bad.Err);
  EXPECT_EQ(bad.Err->message(),
            "parse github response: json: response.items[0].html_url: expected a string, found a number");
}

TEST_F(LoopbackTest, ADeepAnswerIsRefused) {
  t.write("serve/api/page-1.json", R"({"items":[],"x":)" + std::string(200000, '[') + std::string(200000, ']') + "}");
  SearchResults r = GitHubProvider().Search(std::nullopt);
  ASSERT_TRUE(r.Err);
  EXPECT_EQ(r.Err->message(), "parse github response: json: nesting deeper than 512 levels at line 1");
}

TEST_F(LoopbackTest, ProfileDownloadsAreBounded) {
  std::string head = "id: demo\nname: Demo\n";
  std::string exact = head + "#" + std::string(kMaxProfileBytes - head.size() - 2, 'x') + "\n";
  ASSERT_EQ(exact.size(), kMaxProfileBytes);
  GitHubProvider p = GitHubProvider::withoutSearchClient();
  for (bool sized : {true, false}) {
    t.write("serve/site/o/r/main/profile.yaml", exact);
    if (!sized) t.write("serve/site/o/r/main/profile.yaml.unsized", "");
    auto ok = Fetch(p, "https://github.com/o/r", {});
    ASSERT_TRUE(ok) << ok.error().message();
    EXPECT_EQ(ok->ID, "demo");
    // One byte over, and far over (the body then arrives in chunks that
    // jump past the limit).
    for (size_t over : {size_t{1}, size_t{200000}}) {
      t.write("serve/site/o/r/main/profile.yaml", exact + std::string(over, 'x'));
      auto big = Fetch(p, "https://github.com/o/r", {});
      ASSERT_FALSE(big);
      EXPECT_EQ(big.error().message(),
                "fetch profile.yaml from \"https://github.com/o/r\": response exceeds 65536-byte limit")
          << "sized " << sized << ", " << over << " over";
    }
  }
  auto missing = Fetch(p, "https://github.com/o/none", {});
  EXPECT_EQ(missing.error().message(), "fetch profile.yaml from \"https://github.com/o/none\": not found (HTTP 404)");
  EXPECT_EQ(Fetch(p, "https://github.com/o/r.git", {}).error().message(),
            "invalid or unsupported repo URL: \"https://github.com/o/r.git\"");
}

TEST_F(LoopbackTest, RedirectsStayOnTheRawHost) {
  t.write("serve/site/o/r/main/profile.yaml", "id: demo\nname: Demo\n");
  std::string within = server.url("/redirect/2?to=" + server.url("/o/r/main/profile.yaml"));
  auto followed = fetchRaw(within, 100);
  ASSERT_TRUE(followed) << followed.error().message();
  EXPECT_EQ(*followed, "id: demo\nname: Demo\n");

  std::string port = host.substr(host.find(':'));
  auto blocked = fetchRaw(server.url("/redirect/1?to=https://localhost" + port + "/o/r/main/profile.yaml"), 100);
  ASSERT_FALSE(blocked);
  EXPECT_NE(blocked.error().message().find("redirect to unexpected host \"localhost" + port + "\" blocked"),
            std::string::npos)
      << blocked.error().message();
}

TEST_F(LoopbackTest, FetchCleansTheProfileAndChecksDotfiles) {
  t.write("serve/site/o/r/main/profile.yaml",
          "id: demo\nname: Demo Profile\ndescription: caf\xC3\xA9\nversion: \"1.2\"\nunknown: 1\n"
          "tools: [nmap, nmap, Bad, jq, unknown-tool]\n"
          "dotfiles: [/bashrc, bashrc, ./zsh//zshrc, ../etc/passwd, \"a b\", ., vim/..x]\n");
  t.write("serve/site/o/r/main/dotfiles/bashrc", "alias ll='ls -l'\n");
  t.write("serve/site/o/r/main/dotfiles/evil", "#!/bin/sh\nrm -rf ~\n");
  t.write("serve/site/o/r/main/dotfiles/accent", "# caf\xC3\xA9\n");
  GitHubProvider p = GitHubProvider::withoutSearchClient();
  auto b = Fetch(p, "https://github.com/o/r", {"nmap", "jq", "htop"});
  ASSERT_TRUE(b) << b.error().message();
  EXPECT_EQ(b->Description, "") << "not printable ASCII";
  EXPECT_EQ(b->Version, "1.2");
  EXPECT_EQ(b->Tools, (std::vector<std::string>{"nmap", "jq"}));
  EXPECT_EQ(b->Dotfiles, (std::vector<std::string>{"bashrc", "zsh/zshrc"}));
  EXPECT_EQ(b->SourceRepo, "https://github.com/o/r");

  auto ok = FetchDotfile(p, "https://github.com/o/r", " /bashrc ");
  ASSERT_TRUE(ok) << ok.error().message();
  EXPECT_EQ(*ok, "alias ll='ls -l'\n");
  EXPECT_EQ(FetchDotfile(p, "https://github.com/o/r", "evil").error().message(),
            "dotfile \"evil\" from \"https://github.com/o/r\" rejected: contains disallowed pattern \"#!/\"");
  EXPECT_EQ(FetchDotfile(p, "https://github.com/o/r", "accent").error().message(),
            "dotfile \"accent\" from \"https://github.com/o/r\" rejected: non-ASCII byte 0xC3 at offset 5 (only "
            "printable ASCII is accepted)");
  EXPECT_EQ(FetchDotfile(p, "https://github.com/o/r", "../profile.yaml").error().message(),
            "unsafe dotfile filename: \"../profile.yaml\"");
  EXPECT_EQ(FetchDotfile(p, "https://github.com/o/r/", "bashrc").error().message(),
            "invalid repo URL: \"https://github.com/o/r/\"");
}

// Offline, a provider fetches nothing: profiles, dotfiles and searches fail
// naming the address, and the server hears of none of them.
TEST_F(LoopbackTest, OfflineFetchesNothing) {
  t.write("serve/site/o/r/main/profile.yaml", "id: demo\nname: Demo\n");
  t.write("serve/site/o/r/main/dotfiles/bashrc", "alias ll='ls -l'\n");
  GitHubProvider p;
  p.SetOffline(true);
  auto bundle = Fetch(p, "https://github.com/o/r", {});
  ASSERT_FALSE(bundle);
  EXPECT_EQ(bundle.error().message(),
            "offline mode: " + p.RawFileURL("https://github.com/o/r", "profile.yaml") + " is not in the cache");
  auto dotfile = FetchDotfile(p, "https://github.com/o/r", "bashrc");
  ASSERT_FALSE(dotfile);
  EXPECT_EQ(dotfile.error().message(),
            "offline mode: " + p.RawFileURL("https://github.com/o/r", "dotfiles/bashrc") + " is not in the cache");
  SearchResults found = p.Search(std::nullopt);
  ASSERT_TRUE(found.Err);
  EXPECT_TRUE(found.Err->message().starts_with("offline mode: https://")) << found.Err->message();
  EXPECT_TRUE(server.requests().empty());
}

TEST(BundleTest, Validation) {
  struct Case {
    std::string yaml;
    std::string error;  // "" when valid
  } cases[] = {
      {"name: N\n", "missing required field 'id'"},
      {"id: " + std::string(64, 'a') + "\nname: N\n", ""},
      {"id: " + std::string(65, 'a') + "\nname: N\n",
       "'id' contains disallowed characters or format (got \"" + std::string(65, 'a') +
           "\"); only lowercase letters, digits, and hyphens are allowed"},
      {"id: a\nname: N\n", ""},
      {"id: -a\nname: N\n",
       "'id' contains disallowed characters or format (got \"-a\"); only lowercase letters, digits, and hyphens are "
       "allowed"},
      {"id: aB\nname: N\n",
       "'id' contains disallowed characters or format (got \"aB\"); only lowercase letters, digits, and hyphens are "
       "allowed"},
      {"id: a\n", "missing required field 'name'"},
      {"id: a\nname: N.1\n",
       "'name' contains disallowed characters (got \"N.1\"); only letters, digits, spaces, underscores, and hyphens "
       "are allowed"},
  };
  for (const Case& c : cases) {
    auto b = parseBundle(c.yaml);
    ASSERT_TRUE(b) << c.yaml;
    Status st = validateBundle(*b);
    if (c.error.empty()) {
      EXPECT_TRUE(st) << c.yaml << st.error().message();
    } else {
      ASSERT_FALSE(st) << c.yaml;
      EXPECT_EQ(st.error().message(), c.error);
    }
  }
  for (auto [version, kept] : {std::pair{"1.2", true}, {"1.2.3", true}, {"v1.2", false}, {"1.2.3.4", false}}) {
    ProfileBundle b{.ID = "a", .Name = "N", .Description = std::string(301, 'd'), .Version = version};
    ASSERT_TRUE(validateBundle(b));
    EXPECT_EQ(b.Version.empty(), !kept) << version;
    EXPECT_EQ(b.Description, "");
  }
  EXPECT_FALSE(parseBundle("id: [1]\n")) << "a value of the wrong kind";
}

// Fields of tens of thousands of characters are matched without recursion.
TEST(BundleTest, LongFieldsAreJudgedWithoutCrashing) {
  std::string longID(60000, 'a'), longPath;
  for (int i = 0; i < 20000; ++i) longPath += "a/b";
  ProfileBundle b{.ID = longID, .Name = "N"};
  Status st = validateBundle(b);
  ASSERT_FALSE(st);
  EXPECT_TRUE(st.error().message().starts_with("'id' contains disallowed characters or format"));
  b = ProfileBundle{.ID = "a", .Name = std::string(60000, 'N')};
  EXPECT_FALSE(validateBundle(b));
  b = ProfileBundle{.ID = "a",
                    .Name = "N",
                    .Description = std::string(60000, 'd'),
                    .Version = longPath,
                    .Tools = {longID, "ok", std::string(60000, '-')}};
  ASSERT_TRUE(validateBundle(b));
  EXPECT_EQ(b.Tools, std::vector<std::string>{"ok"});
  EXPECT_EQ(b.Description, "");
  EXPECT_EQ(b.Version, "");
  EXPECT_EQ(sanitizeFilename(longPath), longPath);
  EXPECT_EQ(sanitizeFilename(longPath + "$"), std::nullopt);
  EXPECT_FALSE(isValidOwner(std::string(60000, 'o')));
  EXPECT_FALSE(isValidRepoName(std::string(60000, 'r')));
}

TEST(BundleTest, SafeConfigs) {
  struct Case {
    std::string content;
    std::string reason;
  } cases[] = {
      {"export PATH=$HOME/bin:$PATH\n\tset -o vi\r\n", ""},
      {"CURL | sh", "contains disallowed pattern \"curl |\""},
      {"x=$(Wget -q -O- h)", "contains disallowed pattern \"$(wget\""},
      {"-----BEGIN OPENSSH PRIVATE KEY-----", "contains disallowed pattern \"-----begin\""},
      {"export GITHUB_TOKEN=abc", "contains disallowed pattern \"github_token=\""},
      {"token ghp_abcdef", "contains disallowed pattern \"ghp_\""},
      {"a\x1b[31m", "non-ASCII byte 0x1B at offset 1 (only printable ASCII is accepted)"},
      {"\xff", "content is not valid UTF-8"},
  };
  for (const Case& c : cases) {
    SafeVerdict v = isSafeConfig(c.content);
    EXPECT_EQ(v.ok, c.reason.empty()) << c.content;
    EXPECT_EQ(v.reason, c.reason) << c.content;
  }
}

}  // namespace
}  // namespace jev::search
