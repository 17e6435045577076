/*
 * Tests how the Resolver picks an install backend for a tool version: methods are filtered by
 * platform and bubble compatibility, ordered by priority, and handed one at a time to registered
 * backends until one succeeds. FakeBackend stands in for real backends and appends "type url root"
 * for each call to a vector the test owns, so each test can check which backends ran and with
 * what. Other tests cover the priority order itself, the fallback to a version's per-platform
 * binary, the default backends, commandExists and offline policy.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>

#include "installer/resolver.h"
#include "support.h"

namespace jev::installer {
namespace {

using test::LinesLogger;

// A backend that answers as told and records the methods it was asked for.
class FakeBackend : public Backend {
 public:
  // calls is not owned; it must outlive the backend, which holds here because it points at a
  // fixture field or at a local declared before the Resolver.
  FakeBackend(MethodType type, bool available, std::optional<std::string> failure, std::vector<std::string>* calls)
      : type_(std::move(type)), available_(available), failure_(std::move(failure)), calls_(calls) {}
  bool Available() override { return available_; }
  Result<PreparedBundle> PrepareBundle(const Tool& tool, const ToolVersion& version, const InstallMethod& method,
                                       const std::string& jevRoot) override {
    calls_->push_back(type_ + " " + method.URL + " " + jevRoot);
    // The call is recorded before a set failure is returned, so failed attempts still show in
    // calls.
    if (failure_) return fail(Error(*failure_));
    return PreparedBundle{.Bundle = {.ToolID = tool.ID, .Version = version.Version, .Method = type_}, .Cleanup = [] {}};
  }
  MethodType Type() const override { return type_; }

 private:
  MethodType type_;
  bool available_;
  std::optional<std::string> failure_;
  std::vector<std::string>* calls_;
};

// The defaults make a method usable on linux-amd64 and not bubble-compatible; url doubles as a
// label the tests read back.
InstallMethod method(const char* type, const char* url = "", std::vector<std::string> platforms = {"linux-amd64"},
                     bool bubble = false) {
  return InstallMethod{.Type = type, .Platforms = std::move(platforms), .BubbleCompat = bubble, .URL = url};
}

class ResolverTest : public ::testing::Test {
 protected:
  // The configured root is /root, which is why every recorded call ends in /root.
  std::unique_ptr<Resolver> make(bool bubble = false) {
    return std::make_unique<Resolver>(
        ResolverConfig{.Platform = "linux-amd64", .Bubble = bubble, .JEVRoot = "/root", .Logger = logger});
  }
  void add(Resolver& r, const char* type, bool available, std::optional<std::string> failure = std::nullopt) {
    r.Register(std::make_unique<FakeBackend>(type, available, std::move(failure), &calls));
  }
  std::shared_ptr<LinesLogger> logger = std::make_shared<LinesLogger>();
  std::vector<std::string> calls;
  Tool tool{.ID = "binwalk", .Name = "Binwalk"};
};

// sortByPriority returns a copy ordered http, brew, apt, pip, cargo, with unknown types last at
// 99. Equal priorities need not keep input order: in the first case brew1 and brew2 come out
// reversed, while in the third the two http methods keep theirs.
TEST(SortByPriorityTest, TheExchangeSortsOrder) {
  auto labels = [](const std::vector<InstallMethod>& ms) {
    std::vector<std::string> out;
    for (const InstallMethod& m : ms) out.push_back(m.Type + m.URL);
    return out;
  };
  struct Case {
    std::vector<InstallMethod> in;
    std::vector<std::string> want;
  } cases[] = {
      {{method("brew", "1"), method("brew", "2"), method("http")}, {"http", "brew2", "brew1"}},
      {{method("cargo"), method("pip"), method("apt"), method("brew"), method("http")},
       {"http", "brew", "apt", "pip", "cargo"}},
      {{method("snap"), method("http", "a"), method("http", "b")}, {"httpa", "httpb", "snap"}},
      {{method("apt", "a"), method("http"), method("apt", "b")}, {"http", "apta", "aptb"}},
      {{}, {}},
  };
  for (const Case& c : cases) {
    std::vector<InstallMethod> given = c.in;
    EXPECT_EQ(labels(sortByPriority(given)), c.want);
    EXPECT_EQ(labels(given), labels(c.in)) << "the list given is not changed";
  }
  EXPECT_EQ(methodPriority("apt"), 3);
  EXPECT_EQ(methodPriority("nix"), 99);
}

// pip is listed first, but http has the better priority and succeeds, so pip is never called.
TEST_F(ResolverTest, FirstSuccessInPriorityOrderStopsTheLoop) {
  auto r = make();
  add(*r, "http", true);
  add(*r, "pip", true);
  ToolVersion v{.Version = "2.3.4", .InstallMethods = {method("pip", "p"), method("http", "h")}};
  auto got = r->PrepareBundle(tool, v, "linux-amd64");
  ASSERT_TRUE(got) << got.error().message();
  EXPECT_EQ(got->Bundle.Method, "http");
  EXPECT_TRUE(got->Cleanup);
  EXPECT_EQ(calls, (std::vector<std::string>{"http h /root"}));
  EXPECT_EQ(logger->lines(), (std::vector<std::string>{"installer: using http backend for binwalk@2.3.4"}));
}

// http's error reaches only the log, once as a backend failure and once as a line naming the pip
// fallback; the result is pip's success.
TEST_F(ResolverTest, FallsBackAndKeepsEarlierFailuresInTheLogOnly) {
  auto r = make();
  add(*r, "http", true, "download failed");
  add(*r, "pip", true);
  ToolVersion v{.Version = "2.3.4", .InstallMethods = {method("pip", "p"), method("http", "h")}};
  auto got = r->PrepareBundle(tool, v, "linux-amd64");
  ASSERT_TRUE(got) << got.error().message();
  EXPECT_EQ(got->Bundle.Method, "pip");
  EXPECT_EQ(logger->lines(), (std::vector<std::string>{
                                 "installer: using http backend for binwalk@2.3.4",
                                 "installer: http backend failed for binwalk@2.3.4: download failed",
                                 "binwalk: download failed (download failed); installing the pip package instead",
                                 "installer: using pip backend for binwalk@2.3.4",
                             }));
}

// Every way a method can fail gives its own reason line, in the order tried.
TEST_F(ResolverTest, AllMethodsFailedNamesEveryReason) {
  auto r = make();
  add(*r, "http", true, "http: download https://x/a.tgz: status 404");
  add(*r, "brew", false);
  add(*r, "pip", true, "pip: install failed");
  ToolVersion v{.Version = "1.0",
                .InstallMethods = {method("pip"), method("snap"), method("brew"), method("http", "1"),
                                   method("http", "2"), method("cargo")}};
  auto got = r->PrepareBundle(tool, v, "linux-amd64");
  ASSERT_FALSE(got);
  // Reasons follow priority, not listing order: each http method gives its own line, brew reports
  // missing prerequisites without being called, and cargo and snap have no backend.
  EXPECT_EQ(got.error().message(),
            "installer: all methods failed for binwalk@1.0 on linux-amd64:\n"
            "  http: http: download https://x/a.tgz: status 404\n"
            "  http: http: download https://x/a.tgz: status 404\n"
            "  brew: prerequisites not installed\n"
            "  pip: pip: install failed\n"
            "  cargo: no backend registered\n"
            "  snap: no backend registered");
  EXPECT_TRUE(got.error().causes().empty()) << "the reasons are text only";
  // Only the two http attempts and pip reach a backend.
  EXPECT_EQ(calls.size(), 3u);
  auto lines = logger->lines();
  EXPECT_NE(std::find(lines.begin(), lines.end(), "installer: backend brew not available, trying next"), lines.end());
}

// The sole method targets darwin-arm64, so nothing survives filtering, and being bubble-compatible
// does not help; the message shows the bubble setting either way.
TEST_F(ResolverTest, NoMethodForThePlatform) {
  for (bool bubble : {false, true}) {
    auto r = make(bubble);
    add(*r, "http", true);
    ToolVersion v{.Version = "1.0", .InstallMethods = {method("http", "", {"darwin-arm64"}, true)}};
    auto got = r->PrepareBundle(tool, v, "linux-amd64");
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().message(), std::string("installer: no install method available for binwalk@1.0 on "
                                                 "linux-amd64 (bubble=") +
                                         (bubble ? "true" : "false") + ")");
  }
}

// A bubble tries only bubble-compatible methods; with none, the version's
// binary for the platform is the one candidate, bubble or not.
TEST_F(ResolverTest, BubbleFilteringAndTheBinariesFallback) {
  ToolVersion v{.Version = "1.0",
                .Binaries = {{"linux-amd64", {.URL = "https://x/bin.tgz", .SHA256 = "ab", .Size = 7}}},
                .InstallMethods = {method("pip", "p")}};
  // In a bubble the non-bubble pip method is filtered out, so the binary is tried through the http
  // backend with the binary's URL.
  auto bubble = make(true);
  add(*bubble, "pip", true);
  add(*bubble, "http", true);
  ASSERT_TRUE(bubble->PrepareBundle(tool, v, "linux-amd64"));
  EXPECT_EQ(calls, (std::vector<std::string>{"http https://x/bin.tgz /root"}));

  calls.clear();
  // Outside a bubble the pip method is kept and the binary is never tried.
  auto normal = make(false);
  add(*normal, "pip", true);
  add(*normal, "http", true);
  ASSERT_TRUE(normal->PrepareBundle(tool, v, "linux-amd64"));
  EXPECT_EQ(calls, (std::vector<std::string>{"pip p /root"})) << "methods win over binaries";

  calls.clear();
  // Once a bubble-compatible method exists, the bubble resolver uses it instead of the binary.
  v.InstallMethods.push_back(method("pip", "bubbly", {"linux-amd64"}, true));
  ASSERT_TRUE(bubble->PrepareBundle(tool, v, "linux-amd64"));
  EXPECT_EQ(calls, (std::vector<std::string>{"pip bubbly /root"}));
}

// The platform passed in decides, not the configured one.
TEST_F(ResolverTest, ThePlatformArgumentWins) {
  // The resolver is configured for linux-amd64, yet asking for linux-arm64 selects the arm method.
  auto r = make();
  add(*r, "http", true);
  ToolVersion v{.Version = "1.0",
                .InstallMethods = {method("http", "amd", {"linux-amd64"}), method("http", "arm", {"linux-arm64"})}};
  ASSERT_TRUE(r->PrepareBundle(tool, v, "linux-arm64"));
  EXPECT_EQ(calls, (std::vector<std::string>{"http arm /root"}));
}

// Every type has a backend; a package manager that is not on PATH is
// passed over.
TEST_F(ResolverTest, TheDefaultBackends) {
  test::TempDir empty;
  // An empty PATH means no package manager can be found.
  test::EnvGuard path("PATH", empty.path());
  auto r = Resolver::NewResolver({.Platform = "linux-amd64", .JEVRoot = "/root", .Logger = logger});
  ToolVersion v{.Version = "1.0",
                .InstallMethods = {method("cargo"), method("pip"), method("apt"), method("brew"), method("http")}};
  auto got = r->PrepareBundle(tool, v, "linux-amd64");
  ASSERT_FALSE(got);
  // http does run but fails because the method has no URL; the other four report missing
  // prerequisites.
  EXPECT_EQ(got.error().message(),
            "installer: all methods failed for binwalk@1.0 on linux-amd64:\n"
            "  http: http: no URL specified for binwalk@1.0\n  brew: prerequisites not installed\n"
            "  apt: prerequisites not installed\n  pip: prerequisites not installed\n"
            "  cargo: prerequisites not installed");
}

// Only executable files count: tool (0755) is found, plain (0644) is not, and cargo is absent
// because PATH holds only the temporary bin.
TEST(CommandExistsTest, LooksOnPath) {
  test::TempDir t;
  t.write("bin/tool", "#!/bin/sh\n", 0755);
  t.write("bin/plain", "", 0644);
  test::EnvGuard path("PATH", t.sub("bin"));
  EXPECT_TRUE(commandExists("tool"));
  EXPECT_FALSE(commandExists("plain"));
  EXPECT_FALSE(commandExists("cargo"));
}

}  // namespace
}  // namespace jev::installer

namespace jev::installer {
namespace {

// Offline, no package manager runs: only http methods reach their backend,
// which then has only the cache to offer.
TEST(ResolverOfflineTest, PackageManagersAreNotRunOffline) {
  auto logger = std::make_shared<LinesLogger>();
  std::vector<std::string> calls;
  Resolver r(
      ResolverConfig{.Platform = "linux-amd64", .JEVRoot = "/root", .Logger = logger, .Policy = {.Offline = true}});
  for (const char* type : {"http", "apt", "brew", "pip", "cargo"}) {
    r.Register(std::make_unique<FakeBackend>(type, true, std::string("offline mode: u is not in the cache"), &calls));
  }
  Tool tool{.ID = "binwalk"};
  ToolVersion version{
      .Version = "1",
      .InstallMethods = {method("cargo"), method("apt"), method("http", "u"), method("pip"), method("brew")}};
  auto got = r.PrepareBundle(tool, version, "linux-amd64");
  ASSERT_FALSE(got);
  // Every fake would fail with a cache message, but only the http backend is called; the others
  // report that they are not run, without reaching their fakes.
  EXPECT_EQ(calls, (std::vector<std::string>{"http u /root"}));
  EXPECT_EQ(got.error().message(),
            "installer: all methods failed for binwalk@1 on linux-amd64:\n"
            "  http: offline mode: u is not in the cache\n"
            "  brew: offline mode: brew is not run\n"
            "  apt: offline mode: apt is not run\n"
            "  pip: offline mode: pip is not run\n"
            "  cargo: offline mode: cargo is not run");
}

}  // namespace
}  // namespace jev::installer
